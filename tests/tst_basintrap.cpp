// SPDX-License-Identifier: GPL-3.0-or-later
#include "basintrap.h"
#include "basintrap_p.h"
#include "cycleproof.h"
#include "escapetime.h"

#include <QTest>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using CycleProof::Orbit;
using CycleProof::Rounding;

namespace {

// Arithmetic far finer than the loop's, to find the exact polynomials' values that the trap's
// bounds are about: IEEE quadruple precision, 113 bits.
#if defined(__x86_64__) || defined(__i386__)
__extension__ typedef __float128 Wide;
#else
typedef long double Wide; // quadruple on the other 64-bit targets the tree builds for
#endif

struct WideComplex
{
    Wide re;
    Wide im;
};

WideComplex wideOf(const BasinComplex &x)
{
    return { Wide(x.re), Wide(x.im) };
}

WideComplex operator*(const WideComplex &x, const WideComplex &y)
{
    return { x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re };
}
WideComplex operator+(const WideComplex &x, const WideComplex &y)
{
    return { x.re + y.re, x.im + y.im };
}
WideComplex operator-(const WideComplex &x, const WideComplex &y)
{
    return { x.re - y.re, x.im - y.im };
}
Wide squaredModulus(const WideComplex &x)
{
    return x.re * x.re + x.im * x.im;
}
WideComplex divided(const WideComplex &x, const WideComplex &y)
{
    const Wide q = squaredModulus(y);
    return { (x.re * y.re + x.im * y.im) / q, (x.im * y.re - x.re * y.im) / q };
}

WideComplex evaluate(const BasinPolynomial &poly, const WideComplex &u)
{
    WideComplex h = wideOf(poly.back());
    for (std::size_t k = poly.size() - 1; k-- > 0;)
        h = h * u + wideOf(poly[k]);
    return h;
}

WideComplex slopeAt(const BasinPolynomial &poly, const WideComplex &u)
{
    WideComplex h { 0, 0 };
    for (std::size_t k = poly.size() - 1; k >= 1; --k)
        h = h * u
            + WideComplex { Wide(double(k)) * Wide(poly[k].re),
                            Wide(double(k)) * Wide(poly[k].im) };
    return h;
}

// A u with psi(u) = z to the wide precision, by Newton's method from `start`.
WideComplex preimage(const BasinPolynomial &psi, const WideComplex &z, WideComplex u)
{
    for (int round = 0; round < 40; ++round)
        u = u - divided(evaluate(psi, u) - z, slopeAt(psi, u));
    return u;
}

// Whether the computed value w lies outside the model (P, r) at u, allowing for the wide
// arithmetic's own error: its residual of about 2^-113, spread by |P'(u)|.
bool outsideModel(const BasinComplex &w, const BasinPolynomial &p, double r, const WideComplex &u)
{
    const Wide slack = Wide(0x1p-96) * (1 + std::sqrt(double(squaredModulus(slopeAt(p, u)))));
    const Wide allowed = Wide(r) + slack;
    return squaredModulus(wideOf(w) - evaluate(p, u)) > allowed * allowed;
}

// The angle by which psi(w) - z turns as w runs along the circle of radius `radius` from
// angle `from` to `to`, arcs halved where it turns fast.
double turning(const BasinPolynomial &psi, const WideComplex &z, double radius, double from,
               double to, int depth)
{
    const auto at = [&](double angle) {
        const WideComplex w { Wide(radius * std::cos(angle)), Wide(radius * std::sin(angle)) };
        return evaluate(psi, w) - z;
    };
    const WideComplex start = at(from);
    const WideComplex end = at(to);
    const WideComplex ratio = divided(end, start);
    const double turned = std::atan2(double(ratio.im), double(ratio.re));
    if (std::fabs(turned) < 0.25 || depth > 30)
        return turned;
    const double middle = 0.5 * (from + to);
    return turning(psi, z, radius, from, middle, depth + 1)
        + turning(psi, z, radius, middle, to, depth + 1);
}

// The number of u with |u| < R and psi(u) = z, by the argument principle.
int preimagesInDisc(const BasinPolynomial &psi, const BasinComplex &z, double radius)
{
    double total = 0.0;
    const int arcs = 256;
    for (int i = 0; i < arcs; ++i)
        total += turning(psi, wideOf(z), radius, 2 * M_PI * i / arcs, 2 * M_PI * (i + 1) / arcs, 0);
    return int(std::lround(total / (2 * M_PI)));
}

BasinComplex nearestDouble(const WideComplex &x)
{
    return { double(x.re), double(x.im) };
}

// The loop's step of one double, as the plain kernel computes it.
void plainStep(BasinComplex &z, double cx, double cy)
{
    const double a = (z.re * z.re - z.im * z.im) + cx;
    z.im = (2 * z.re) * z.im + cy;
    z.re = a;
}

// A trap's private part built as the public constructor builds it, with the given rounding.
std::unique_ptr<BasinTrapPrivate> built(double cx, double cy, int period, int iterations,
                                        int degree, const Rounding &rounding = CycleProof::Sound)
{
    Orbit orbit { cx, cy, 0 };
    for (int i = 0; i < iterations; ++i)
        CycleProof::iterate(orbit, cx, cy);
    auto trap = std::make_unique<BasinTrapPrivate>(cx, cy, period, degree, rounding);
    if (trap->refineCycle(orbit.a, orbit.b)) {
        trap->buildSeries();
        trap->carryModel();
        trap->certify();
    }
    return trap;
}

// Whether the computed orbit of the double z = psi(u) leaves a model on its way through the
// steps: |F^j(z) - P_j(u)| > r_j for some j.
bool leavesModels(const BasinTrapPrivate &trap, const std::vector<double> &r, BasinComplex z,
                  const WideComplex &u)
{
    for (std::size_t j = 0; j < trap.steps.size(); ++j) {
        if (outsideModel(z, trap.steps[j], r[j], u))
            return true;
        plainStep(z, trap.cx, trap.cy);
    }
    return false;
}

// Counts the doubles z = psi(u) of the disc of radius `radius` whose computed orbit leaves a
// model: |F^j(z) - P_j(u)| > r_j for some j <= p. Each sample is the double nearest psi(u) for
// a random u (half of them on the circle, where the bounds are reached), its exact preimage u
// found again for that double. -1 when the models do not hold at that radius.
int enclosureViolations(const BasinTrapPrivate &trap, double radius, int samples)
{
    std::vector<double> r;
    if (!trap.remainders(radius, &r))
        return -1;
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int violations = 0;
    for (int i = 0; i < samples; ++i) {
        const double angle = 2 * M_PI * unit(random);
        const double length = radius * (i % 2 ? 1.0 : std::sqrt(unit(random)));
        const WideComplex start { Wide(length * std::cos(angle)), Wide(length * std::sin(angle)) };
        BasinComplex z = nearestDouble(evaluate(trap.psi, start));
        const WideComplex u = preimage(trap.psi, wideOf(z), start);
        if (squaredModulus(u) > Wide(radius) * Wide(radius))
            continue; // the double lies outside the disc's image
        violations += leavesModels(trap, r, z, u);
    }
    return violations;
}

// The same for doubles that the membership test accepts, drawn near the cycle point.
int memberViolations(const BasinTrapPrivate &trap, int samples, int *members)
{
    std::vector<double> r;
    if (!trap.remainders(trap.radius, &r))
        return -1;
    std::mt19937_64 random(4711);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int violations = 0;
    *members = 0;
    for (int i = 0; i < samples; ++i) {
        BasinComplex z { trap.centre.re + trap.outerRadius * unit(random),
                         trap.centre.im + trap.outerRadius * unit(random) };
        if (!trap.contains(z.re, z.im))
            continue;
        ++*members;
        // From the membership test's own Newton point.
        const BasinComplex near
            = BasinTrapPrivate::enclosure(trap.psi, trap.derivative, z.re, z.im).u;
        const WideComplex u = preimage(trap.psi, wideOf(z), wideOf(near));
        if (squaredModulus(u) > Wide(trap.radius) * Wide(trap.radius)
            || squaredModulus(evaluate(trap.psi, u) - wideOf(z)) > Wide(1e-60)) {
            ++violations; // accepted, yet no preimage in the disc was found
            continue;
        }
        violations += leavesModels(trap, r, z, u);
    }
    return violations;
}

} // namespace

class tst_BasinTrap : public QObject
{
    Q_OBJECT

private slots:
    void directedRounding_data();
    void directedRounding();
    void enclosuresHold_data();
    void enclosuresHold();
    void imagesStayInTheTrap_data();
    void imagesStayInTheTrap();
    void wrongSeriesStaysSound_data();
    void wrongSeriesStaysSound();
    void droppedRoundingIsCaught();
    void derivativeBounds_data();
    void derivativeBounds();
    void inverseEnclosureBounds_data();
    void inverseEnclosureBounds();
    void certifiesBlackPoints_data();
    void certifiesBlackPoints();
    void membershipAtTheEdge_data();
    void membershipAtTheEdge();
    void neverContainsEscapingOrbits_data();
    void neverContainsEscapingOrbits();
    void nothingWithoutAnAttractingCycle_data();
    void nothingWithoutAnAttractingCycle();
};

namespace {

void addSampleCycles()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("iterations"); // before the trap is built: its phase
    QTest::addColumn<int>("degree");
    QTest::addColumn<int>("entryBefore"); // the count by which the orbit enters, as measured

    QTest::newRow("period 1, c = -0.1") << -0.1 << 0.0 << 1 << 100 << 8 << 10;
    QTest::newRow("period 2 near -1") << -1.0 << 0.01 << 2 << 1000 << 16 << 10;
    QTest::newRow("period 3") << -0.12 << 0.75 << 3 << 999 << 16 << 10;
    // 1 - |lambda| is 1.9e-7: measured entry at 1,360,381 (degree 64).
    QTest::newRow("period 1 at the cardioid's edge")
        << 0.22395909250356122 << -0.52416319986268545 << 1 << 1 << 64 << 1500000;
    // Measured entry at 9,488 (degree 16).
    QTest::newRow("period 112") << 0.33671627206667959 << -0.57328131689415684 << 112 << 200000
                                << 16 << 11000;
    QTest::newRow("period 78, deep boundary")
        << -0.74364415703715103 << 0.13182570720532999 << 78 << 200000 << 16 << 2000;
}

// The public trap for a sample cycle, built from the orbit's value after `iterations`.
BasinTrap publicTrap(double cx, double cy, int period, int iterations, int degree)
{
    Orbit orbit { cx, cy, 0 };
    for (int i = 0; i < iterations; ++i)
        CycleProof::iterate(orbit, cx, cy);
    return BasinTrap(cx, cy, period, orbit.a, orbit.b, degree);
}

} // namespace

void tst_BasinTrap::directedRounding_data()
{
    QTest::addColumn<double>("x");

    QTest::newRow("1") << 1.0;
    QTest::newRow("-1") << -1.0;
    QTest::newRow("0") << 0.0;
    QTest::newRow("-0") << -0.0;
    QTest::newRow("smallest subnormal") << 0x1p-1074;
    QTest::newRow("minus smallest subnormal") << -0x1p-1074;
    QTest::newRow("smallest normal") << 0x1p-1022;
    QTest::newRow("largest") << 1.7976931348623157e308;
    QTest::newRow("minus largest") << -1.7976931348623157e308;
    QTest::newRow("infinity") << HUGE_VAL;
    QTest::newRow("minus infinity") << -HUGE_VAL;
    QTest::newRow("NaN") << std::nan("");
}

// The bounds' rounding steps to the neighbouring double exactly as std::nextafter does.
void tst_BasinTrap::directedRounding()
{
    QFETCH(double, x);
    const double above = std::nextafter(x, HUGE_VAL);
    const double below = std::nextafter(x, -HUGE_VAL);
    const double up = BasinTrapPrivate::roundedUp(x);
    const double down = BasinTrapPrivate::roundedDown(x);
    QVERIFY(std::isnan(x) ? std::isnan(up) && std::isnan(down) : up == above && down == below);
}

void tst_BasinTrap::enclosuresHold_data()
{
    addSampleCycles();
}

// Every sampled double of the trap, and of discs larger and far smaller, stays within its
// models at every step of the cycle: where truncation, spread and rounding each dominate. The
// radius kept is one the whole check certifies.
void tst_BasinTrap::enclosuresHold()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    const auto trap = built(cx, cy, period, iterations, degree);
    QVERIFY(trap->radius > 0.0);
    QVERIFY(trap->certifies(trap->radius));
    int checked = 0;
    for (double factor : { 2.0, 1.0, 0x1p-10, 0x1p-30 }) {
        const int violations = enclosureViolations(*trap, trap->radius * factor, 300);
        QVERIFY2(violations <= 0,
                 qPrintable(QStringLiteral("%1 at %2 R").arg(violations).arg(factor)));
        checked += violations == 0;
    }
    QVERIFY(checked >= 3);
    int members = 0;
    QCOMPARE(memberViolations(*trap, 300, &members), 0);
    QVERIFY(members > 0);
}

void tst_BasinTrap::imagesStayInTheTrap_data()
{
    addSampleCycles();
}

// The claim itself, checked independently of the bounds: the computed image after one period
// of a sampled double of the trap has a preimage in the disc (by the argument principle), and
// never passes the escape test on the way.
void tst_BasinTrap::imagesStayInTheTrap()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    const auto trap = built(cx, cy, period, iterations, degree);
    const double radius = trap->radius;
    QVERIFY(radius > 0.0);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        const double angle = 2 * M_PI * unit(random);
        const double length = radius * (i % 2 ? 1.0 : std::sqrt(unit(random)));
        BasinComplex z = nearestDouble(evaluate(
            trap->psi, { Wide(length * std::cos(angle)), Wide(length * std::sin(angle)) }));
        if (preimagesInDisc(trap->psi, z, radius) == 0)
            continue; // rounded out of the trap
        for (int j = 0; j < period; ++j) {
            plainStep(z, cx, cy);
            QVERIFY(!((z.re * z.re) + (z.im * z.im) > 4));
        }
        QVERIFY(preimagesInDisc(trap->psi, z, radius) >= 1);
    }
}

void tst_BasinTrap::wrongSeriesStaysSound_data()
{
    addSampleCycles();
}

// A psi whose second coefficient is off by a fifth of the linear one no longer conjugates the
// cycle well: its mismatch D, not the remainders, decides R. Whatever is certified for it is
// still mapped into itself.
void tst_BasinTrap::wrongSeriesStaysSound()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    const auto trap = built(cx, cy, period, iterations, degree);
    QVERIFY(trap->radius > 0.0);
    trap->psi[2].re += 0.2 * trap->psi[1].re / trap->radius;
    trap->derivative = BasinTrapPrivate::derivativeOf(trap->psi);
    trap->carryModel();
    trap->certify();
    const double radius = trap->radius;
    QVERIFY(radius > 0.0);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        const double angle = 2 * M_PI * unit(random);
        BasinComplex z = nearestDouble(evaluate(
            trap->psi, { Wide(radius * std::cos(angle)), Wide(radius * std::sin(angle)) }));
        if (preimagesInDisc(trap->psi, z, radius) == 0)
            continue;
        for (int j = 0; j < period; ++j)
            plainStep(z, cx, cy);
        QVERIFY(preimagesInDisc(trap->psi, z, radius) >= 1);
    }
}

// Without the bounds of the loop's and the coefficients' rounding, the same self-test finds
// doubles outside the models: it can fail.
void tst_BasinTrap::droppedRoundingIsCaught()
{
    constexpr Rounding WithoutRounding { 0.0, CycleProof::Sound.absolute,
                                         CycleProof::Sound.escapeRoom };
    const auto trap = built(-0.12, 0.75, 3, 999, 16);
    const auto unsound = built(-0.12, 0.75, 3, 999, 16, WithoutRounding);
    QVERIFY(trap->radius > 0.0);
    QVERIFY(enclosureViolations(*unsound, trap->radius * 0x1p-30, 300) > 0);
}

void tst_BasinTrap::derivativeBounds_data()
{
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("power");
    QTest::addColumn<double>("radius");

    QTest::newRow("u + u^2 / 4, R = 1") << 0.25 << 2 << 1.0;
    QTest::newRow("u - 3 u^3, R = 0.2") << -3.0 << 3 << 0.2;
    QTest::newRow("u + 1e6 u^5, R = 0.01") << 1e6 << 5 << 0.01;
}

// For psi(u) = z + u + b u^n the bounds of |psi'| from below, of |psi''| and of |psi - z| from
// above are reached on the circle: sampled values never pass them, and come close.
void tst_BasinTrap::derivativeBounds()
{
    QFETCH(double, b);
    QFETCH(int, power);
    QFETCH(double, radius);
    BasinPolynomial psi(std::size_t(power) + 1, { 0.0, 0.0 });
    psi[0] = { 0.3, -0.2 };
    psi[1] = { 1.0, 0.0 };
    psi[std::size_t(power)] = { b, 0.0 };
    const double lower = BasinTrapPrivate::derivativeLowerBound(psi, radius);
    const double second = BasinTrapPrivate::secondDerivativeBound(psi, radius);
    const double reach = BasinTrapPrivate::reachBound(psi, radius);
    const BasinPolynomial slope = BasinTrapPrivate::derivativeOf(psi);
    const BasinPolynomial curvature = BasinTrapPrivate::derivativeOf(slope);
    double slopeLeast = HUGE_VAL;
    double secondMost = 0.0;
    double reachMost = 0.0;
    const int samples = 4096;
    for (int i = 0; i < samples; ++i) {
        const double angle = 2 * M_PI * i / samples;
        const WideComplex u { Wide(radius * std::cos(angle)), Wide(radius * std::sin(angle)) };
        slopeLeast = std::fmin(slopeLeast, std::sqrt(double(squaredModulus(evaluate(slope, u)))));
        secondMost
            = std::fmax(secondMost, std::sqrt(double(squaredModulus(evaluate(curvature, u)))));
        reachMost = std::fmax(reachMost,
                              std::sqrt(double(squaredModulus(evaluate(psi, u) - wideOf(psi[0])))));
    }
    QVERIFY(lower <= slopeLeast);
    QVERIFY(slopeLeast - lower <= 1e-6 * (1 + std::fabs(slopeLeast)));
    QVERIFY(second >= secondMost);
    QVERIFY(second - secondMost <= 1e-12 * secondMost);
    QVERIFY(reach >= reachMost);
    QVERIFY(reach - reachMost <= 1e-6 * reachMost);
}

void tst_BasinTrap::inverseEnclosureBounds_data()
{
    addSampleCycles();
}

// The membership test's bounds at Newton's point for doubles near the cycle point: the residual
// bound is at or above |psi(u) - z|, the slope bound at or below |psi'(u)| and, in the disc,
// close to it.
void tst_BasinTrap::inverseEnclosureBounds()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    const auto trap = built(cx, cy, period, iterations, degree);
    QVERIFY(trap->radius > 0.0);
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        const double a = trap->centre.re + trap->outerRadius * unit(random);
        const double b = trap->centre.im + trap->outerRadius * unit(random);
        const BasinTrapPrivate::Enclosure near
            = BasinTrapPrivate::enclosure(trap->psi, trap->derivative, a, b);
        const WideComplex u = wideOf(near.u);
        const Wide residual = squaredModulus(evaluate(trap->psi, u) - wideOf({ a, b }));
        const double slope = std::sqrt(double(squaredModulus(slopeAt(trap->psi, u))));
        QVERIFY(Wide(near.residual) * Wide(near.residual) >= residual);
        QVERIFY(near.slope <= slope);
        if (std::hypot(near.u.re, near.u.im) <= trap->radius)
            QVERIFY(near.slope >= slope * (1 - 1e-9));
    }
}

void tst_BasinTrap::certifiesBlackPoints_data()
{
    addSampleCycles();
}

// Sample black points near the boundary get a trap, and their orbits enter it at a count of the
// trap's phase, by the count measured: from there on the point is black.
void tst_BasinTrap::certifiesBlackPoints()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    QFETCH(int, entryBefore);
    const BasinTrap trap = publicTrap(cx, cy, period, iterations, degree);
    QVERIFY(trap.isCertified());
    QVERIFY(trap.multiplier() < 1.0);
    QVERIFY(trap.outerRadius() >= trap.radius());
    QVERIFY(trap.contains(trap.centreA(), trap.centreB()));
    Orbit orbit { cx, cy, 0 };
    for (int i = 0; i < iterations % period; ++i)
        CycleProof::iterate(orbit, cx, cy);
    // Checked about every thousand iterations, at counts of the trap's phase.
    const int stride = period * std::max(1, 1000 / period);
    while (orbit.count < entryBefore && !trap.contains(orbit.a, orbit.b)) {
        for (int j = 0; j < stride; ++j)
            QVERIFY(!CycleProof::iterate(orbit, cx, cy));
    }
    QVERIFY2(orbit.count < entryBefore, qPrintable(QString::number(orbit.count)));
    // Once in, the orbit is back in the trap after every period.
    for (int round = 0; round < 100; ++round) {
        for (int j = 0; j < period; ++j)
            QVERIFY(!CycleProof::iterate(orbit, cx, cy));
        QVERIFY(trap.contains(orbit.a, orbit.b));
    }
}

void tst_BasinTrap::membershipAtTheEdge_data()
{
    addSampleCycles();
}

// Doubles on the images of circles just inside the disc are members, and those just outside
// that have no preimage in the disc (by the argument principle) never.
void tst_BasinTrap::membershipAtTheEdge()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, iterations);
    QFETCH(int, degree);
    const auto trap = built(cx, cy, period, iterations, degree);
    const double radius = trap->radius;
    QVERIFY(radius > 0.0);
    int outside = 0;
    int inside = 0;
    const int samples = 64;
    for (double offset : { 1e-2, 1e-3, 1e-4 }) {
        for (int i = 0; i < samples; ++i) {
            const double angle = 2 * M_PI * (i + 0.5) / samples;
            for (double factor : { 1 - offset, 1 + offset }) {
                const WideComplex start { Wide(factor * radius * std::cos(angle)),
                                          Wide(factor * radius * std::sin(angle)) };
                const BasinComplex z = nearestDouble(evaluate(trap->psi, start));
                const QString where = QStringLiteral("%1 R at %2").arg(factor).arg(angle);
                if (factor < 1) {
                    inside += trap->contains(z.re, z.im);
                } else if (preimagesInDisc(trap->psi, z, radius) == 0) {
                    QVERIFY2(!trap->contains(z.re, z.im), qPrintable(where));
                    ++outside;
                }
            }
        }
    }
    QCOMPARE(inside, 3 * samples);
    QVERIFY(outside > samples);
}

void tst_BasinTrap::neverContainsEscapingOrbits_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");

    // Orbits that creep past parabolic points or linger by weakly repelling cycles.
    QTest::newRow("past the cusp, 1e-6") << 0.25 + 1e-6 << 0.0;
    QTest::newRow("past the cusp, 1e-10") << 0.25 + 1e-10 << 0.0;
    QTest::newRow("above the root -0.75") << -0.75 << 1e-4;
    QTest::newRow("past the root -1.25") << -1.25 << 2e-4;
    QTest::newRow("past the root -0.125 + 0.6495i") << -0.12498 << 0.649519052838329;
    QTest::newRow("outside the period-2 bulb") << -1.1050770762281534 << 0.22959760027348464;
    QTest::newRow("beside the cardioid's edge view")
        << 0.22396866730356121 + 4e-7 << -0.52415948306268545;
}

// Traps built along an escaping orbit, with every small period, are never certified and never
// take in its values.
void tst_BasinTrap::neverContainsEscapingOrbits()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    const int escapesAt = EscapeTime::iterationCount(cx, cy, 1 << 22);
    QVERIFY(escapesAt < 1 << 22);
    const int stride = std::max(1, escapesAt / 40);
    Orbit orbit { cx, cy, 0 };
    int certified = 0;
    while (orbit.count + 8 < escapesAt) {
        for (int period = 1; period <= 8; ++period) {
            const BasinTrap trap(cx, cy, period, orbit.a, orbit.b, 16);
            if (!trap.isCertified())
                continue;
            ++certified;
            Orbit rest = orbit;
            while (rest.count < escapesAt) {
                QVERIFY2(
                    !trap.contains(rest.a, rest.b),
                    qPrintable(QStringLiteral("at %1, period %2").arg(rest.count).arg(period)));
                CycleProof::iterate(rest, cx, cy);
            }
        }
        for (int i = 0; i < stride && orbit.count + 8 < escapesAt; ++i)
            CycleProof::iterate(orbit, cx, cy);
    }
    // Without an attracting cycle, no trap can be mapped into itself.
    QCOMPARE(certified, 0);
}

void tst_BasinTrap::nothingWithoutAnAttractingCycle_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<int>("period");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");

    QTest::newRow("parabolic fixed point of c = 1/4") << 0.25 << 0.0 << 1 << 0.5 << 0.0;
    QTest::newRow("period 2 tried as 1") << -1.0 << 0.0 << 1 << 0.0 << 0.0;
    QTest::newRow("repelling fixed point of c = -2") << -2.0 << 0.0 << 1 << 2.0 << 0.0;
    QTest::newRow("outside the set") << 0.3 << 0.0 << 1 << 0.5 << 0.1;
}

// Where Newton's method finds no attracting cycle there is no trap, and no double is a member.
void tst_BasinTrap::nothingWithoutAnAttractingCycle()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(double, a);
    QFETCH(double, b);
    const BasinTrap trap(cx, cy, period, a, b, 16);
    QVERIFY(!trap.isCertified());
    QVERIFY(!trap.contains(a, b));
    QVERIFY(!trap.contains(trap.centreA(), trap.centreB()));
}

QTEST_GUILESS_MAIN(tst_BasinTrap)
#include "tst_basintrap.moc"

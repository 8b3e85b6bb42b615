// SPDX-License-Identifier: GPL-3.0-or-later
#include "cycleproof.h"
#include "escapetime.h"

#include <QTest>

#include <cmath>
#include <random>

using CycleProof::Ball;
using CycleProof::Orbit;
using CycleProof::Rounding;
using CycleProof::Verdict;

namespace {

// The sound bound with the relative rounding term dropped: a deliberately unsound proof.
constexpr Rounding WithoutRounding { 0.0, CycleProof::Sound.absolute,
                                     CycleProof::Sound.escapeRoom };

// The loop's step of one double, as the plain kernel computes it.
void plainStep(double &a, double &b, double cx, double cy)
{
    const double nextA = (a * a - b * b) + cx;
    b = (2 * a) * b + cy;
    a = nextA;
}

// Counts the doubles of many random balls whose computed step leaves the ball that step()
// gives. Each ball is tried at the points where the spread bound is reached (on the line
// through the origin and the centre) and at random points of its disk.
int stepViolations(const Rounding &rounding, int balls)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int violations = 0;
    for (int i = 0; i < balls; ++i) {
        const double cx = unit(random) * 1.5;
        const double cy = unit(random) * 1.0;
        const Ball ball { unit(random) * 1.2, unit(random) * 1.2,
                          std::ldexp(std::fabs(unit(random)), -int(random() % 40) - 2) };
        const Ball next = CycleProof::step(ball, cx, cy, rounding);
        const double m = std::hypot(ball.a, ball.b);
        double points[8][2] = {
            { ball.a * (1 + ball.radius / m), ball.b * (1 + ball.radius / m) },
            { ball.a * (1 - ball.radius / m), ball.b * (1 - ball.radius / m) },
            { ball.a + ball.radius, ball.b },
            { ball.a, ball.b - ball.radius },
        };
        for (int k = 4; k < 8; ++k) {
            const double angle = unit(random) * M_PI;
            const double fraction = std::sqrt(std::fabs(unit(random)));
            points[k][0] = ball.a + ball.radius * fraction * std::cos(angle);
            points[k][1] = ball.b + ball.radius * fraction * std::sin(angle);
        }
        for (auto &point : points) {
            double a = point[0];
            double b = point[1];
            // Only doubles inside the ball count; rounding the sample may have left it.
            if (std::hypot(a - ball.a, b - ball.b) > ball.radius * (1 - 1e-12))
                continue;
            plainStep(a, b, cx, cy);
            if (std::hypot(a - next.a, b - next.b) > next.radius)
                ++violations;
        }
    }
    return violations;
}

// Iterates the orbit of c from c for `count` iterations; false if it escapes on the way.
bool advance(Orbit &orbit, double cx, double cy, int count)
{
    for (int i = 0; i < count; ++i) {
        if (CycleProof::iterate(orbit, cx, cy))
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Ball)

class tst_CycleProof : public QObject
{
    Q_OBJECT

private slots:
    void stepHoldsEveryComputedImage();
    void droppedRoundingIsCaught();
    void escapeTestBound_data();
    void escapeTestBound();
    void containment();
    void carry_data();
    void carry();
    void provesAttractingCycles_data();
    void provesAttractingCycles();
    void neverProvesEscapingOrbits_data();
    void neverProvesEscapingOrbits();
    void attemptIteratesLikeThePlainLoop_data();
    void attemptIteratesLikeThePlainLoop();
    void closeReturnTriesTheShorterPeriod_data();
    void closeReturnTriesTheShorterPeriod();
};

// The bound of one ball step holds for the doubles where the map spreads most.
void tst_CycleProof::stepHoldsEveryComputedImage()
{
    QCOMPARE(stepViolations(CycleProof::Sound, 20000), 0);
}

// The same check finds the doubles that a bound without the rounding term misses: the check
// can fail.
void tst_CycleProof::droppedRoundingIsCaught()
{
    QVERIFY(stepViolations(WithoutRounding, 20000) > 0);
}

void tst_CycleProof::escapeTestBound_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("below");

    QTest::newRow("origin") << 0.0 << 0.0 << 0.5 << true;
    QTest::newRow("reach 1.99") << 1.0 << 0.0 << 0.99 << true;
    QTest::newRow("reach 2, on the circle") << 0.0 << 2.0 << 0.0 << false;
    QTest::newRow("reach 2.5") << -1.5 << 0.0 << 1.0 << false;
    QTest::newRow("NaN centre") << std::nan("") << 0.0 << 0.1 << false;
    QTest::newRow("infinite radius") << 0.0 << 0.0 << HUGE_VAL << false;
}

// A ball that reaches the circle of radius 2 (or is undefined) may contain escaping doubles;
// one well inside it does not.
void tst_CycleProof::escapeTestBound()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, radius);
    QFETCH(bool, below);
    QCOMPARE(CycleProof::belowEscape({ a, b, radius }), below);
}

void tst_CycleProof::containment()
{
    const Ball outer { 0.25, -0.5, 1e-3 };
    QVERIFY(CycleProof::contains(outer, { 0.25 + 4e-4, -0.5, 5e-4 }));
    QVERIFY(!CycleProof::contains(outer, { 0.25 + 6e-4, -0.5, 5e-4 }));
    QVERIFY(!CycleProof::contains(outer, { 0.25, -0.5, 1e-3 })); // no room for rounding
    QVERIFY(!CycleProof::contains(outer, { 0.25, -0.5, std::nan("") }));
}

void tst_CycleProof::carry_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<Ball>("start");
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("trapped");

    QTest::newRow("superattracting 0") << 0.0 << 0.0 << Ball { 0.0, 0.0, 0.1 } << 1 << true;
    QTest::newRow("period 2 of c = -1") << -1.0 << 0.0 << Ball { 0.0, 0.0, 0.01 } << 2 << true;
    QTest::newRow("period 2 tried as 1") << -1.0 << 0.0 << Ball { 0.0, 0.0, 0.01 } << 1 << false;
    // The parabolic fixed point 1/2 of c = 1/4: every ball around it grows.
    QTest::newRow("parabolic, 1e-3") << 0.25 << 0.0 << Ball { 0.5, 0.0, 1e-3 } << 1 << false;
    QTest::newRow("parabolic, 1e-12") << 0.25 << 0.0 << Ball { 0.5, 0.0, 1e-12 } << 1 << false;
    // A ball of radius 0 needs room for the rounding of the step.
    QTest::newRow("a single point")
        << -0.1 << 0.0 << Ball { -0.0916079783099616, 0.0, 0.0 } << 1 << false;
    QTest::newRow("reaches the escape circle")
        << 0.0 << 0.0 << Ball { 1.0, 0.0, 1.0 } << 1 << false;
    QTest::newRow("no period") << 0.0 << 0.0 << Ball { 0.0, 0.0, 0.1 } << 0 << false;
}

// A carried ball proves only what its steps show: a ball that contracts into itself around an
// attracting cycle, never one around a parabolic point or with a wrong period.
void tst_CycleProof::carry()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(Ball, start);
    QFETCH(int, period);
    QFETCH(bool, trapped);
    for (double multiplier : { 0.0, 0.5 })
        QCOMPARE(CycleProof::carry(start, period, cx, cy, CycleProof::Sound, nullptr, multiplier)
                     .trapped,
                 trapped);
}

void tst_CycleProof::provesAttractingCycles_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<int>("period");

    QTest::newRow("fixed point, c = -0.1") << -0.1 << 0.0 << 1;
    QTest::newRow("fixed point near the cusp") << 0.2499 << 0.0 << 1;
    QTest::newRow("period 2, c = -1") << -1.0 << 0.0 << 2;
    QTest::newRow("period 2 near the root -0.75") << -0.7501 << 0.0 << 2;
    QTest::newRow("period 4, c = -1.3107") << -1.3107 << 0.0 << 4;
    QTest::newRow("period 3, c = -0.1226 + 0.7449i") << -0.1226 << 0.7449 << 3;
    QTest::newRow("period 3 near -1.75") << -1.7549 << 0.0 << 3;
    QTest::newRow("a multiple of the period") << -1.0 << 0.0 << 6;
}

// Orbits that have come close to their attracting cycle are proven, with the cycle's period or
// a multiple of it, by an attempt and from a value alone; the plain loop confirms that they
// stay to a great depth.
void tst_CycleProof::provesAttractingCycles()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    Orbit orbit { cx, cy, 0 };
    bool proven = false;
    bool trapped = false;
    for (int tries = 0; tries < 2000 && !(proven && trapped); ++tries) {
        QVERIFY(advance(orbit, cx, cy, 97));
        trapped = trapped || CycleProof::traps(orbit.a, orbit.b, period, cx, cy);
        const CycleProof::Attempt attempt = CycleProof::attempt(orbit, period, cx, cy);
        QVERIFY(attempt.verdict != Verdict::Escaped);
        proven = proven || attempt.verdict == Verdict::Proven;
    }
    QVERIFY(proven);
    QVERIFY(trapped);
    QCOMPARE(EscapeTime::iterationCount(cx, cy, 1 << 20), 1 << 20);
}

void tst_CycleProof::neverProvesEscapingOrbits_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");

    // Orbits that creep through narrow gaps next to parabolic points before they escape.
    QTest::newRow("past the cusp, 1e-6") << 0.25 + 1e-6 << 0.0;
    QTest::newRow("past the cusp, 1e-8") << 0.25 + 1e-8 << 0.0;
    QTest::newRow("above the root -0.75") << -0.75 << 1e-4;
    QTest::newRow("past the root -1.25") << -1.25 << 2e-4;
    QTest::newRow("past the root -0.125 + 0.6495i") << -0.12498 << 0.649519052838329;
    // Just outside the period-2 bulb, where the orbit lingers by a weakly repelling cycle.
    QTest::newRow("outside the period-2 bulb, upper left")
        << -1.1050770762281534 << 0.22959760027348464;
    QTest::newRow("outside the period-2 bulb, upper right")
        << -0.8645191968035639 << 0.21099884944058003;
}

// Points that escape are never proven, whatever period is tried and whenever: every attempt
// along the orbit, with every small period and with or without a shorter close return, ends
// unproven or sees the escape, and no value on the way is trapped near a short cycle.
void tst_CycleProof::neverProvesEscapingOrbits()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    const int escapesAt = EscapeTime::iterationCount(cx, cy, 1 << 22);
    QVERIFY(escapesAt < 1 << 22);
    Orbit orbit { cx, cy, 0 };
    int period = 1;
    while (orbit.count < escapesAt) {
        const double closeReturn = period % 2 == 0 ? 1e-6 : 0.0;
        const CycleProof::Attempt attempt = CycleProof::attempt(orbit, period * 4, cx, cy, nullptr,
                                                                CycleProof::Sound, closeReturn);
        QVERIFY2(attempt.verdict != Verdict::Proven,
                 qPrintable(QStringLiteral("at %1, period %2").arg(orbit.count).arg(period)));
        for (int shortPeriod = 1; shortPeriod <= 6; ++shortPeriod)
            QVERIFY2(
                !CycleProof::traps(orbit.a, orbit.b, shortPeriod, cx, cy),
                qPrintable(
                    QStringLiteral("trapped at %1, period %2").arg(orbit.count).arg(shortPeriod)));
        if (attempt.verdict == Verdict::Escaped)
            break;
        period = period % 8 + 1;
        if (!advance(orbit, cx, cy, 13))
            break;
    }
}

void tst_CycleProof::attemptIteratesLikeThePlainLoop_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<int>("period");

    QTest::newRow("escapes inside the attempt") << 0.3 << 0.0 << 50;
    QTest::newRow("escapes in its first iteration") << 1.5 << 0.0 << 7;
    QTest::newRow("interior, unproven period") << -0.2 << 0.3 << 5;
    QTest::newRow("exactly 2 on the real axis") << -2.0 << 0.0 << 9;
}

// An attempt's iterations are the orbit's own: it leaves the orbit where the plain loop's value
// and count would be, and an escape ends it at the plain loop's count.
void tst_CycleProof::attemptIteratesLikeThePlainLoop()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    Orbit orbit { cx, cy, 0 };
    const CycleProof::Attempt attempt = CycleProof::attempt(orbit, period, cx, cy);
    const int plainCount = EscapeTime::iterationCount(cx, cy, 1 << 10);
    if (attempt.verdict == Verdict::Escaped) {
        QCOMPARE(orbit.count, int64_t(plainCount));
        return;
    }
    QVERIFY(plainCount > period);
    double a = cx;
    double b = cy;
    for (int i = 0; i < period; ++i)
        plainStep(a, b, cx, cy);
    QCOMPARE(orbit.count, int64_t(period));
    QCOMPARE(orbit.a, a);
    QCOMPARE(orbit.b, b);
}

void tst_CycleProof::closeReturnTriesTheShorterPeriod_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("candidate");

    QTest::newRow("period 2 tried as 6") << -1.0 << 0.0 << 2 << 6;
    QTest::newRow("period 3 tried as 12") << -0.1226 << 0.7449 << 3 << 12;
    QTest::newRow("period 4 near its root, tried as 8") << -1.3107 << 0.0 << 4 << 8;
}

// An orbit near its cycle, tried with a multiple of the period, comes back close after the
// period itself: the attempt stops there, leaves the orbit where the plain loop would be after
// that many iterations, and proves the point with the shorter period.
void tst_CycleProof::closeReturnTriesTheShorterPeriod()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(int, period);
    QFETCH(int, candidate);
    Orbit orbit { cx, cy, 0 };
    QVERIFY(advance(orbit, cx, cy, 4000));
    Orbit plain = orbit;
    QVERIFY(advance(plain, cx, cy, period));
    const CycleProof::Attempt attempt
        = CycleProof::attempt(orbit, candidate, cx, cy, nullptr, CycleProof::Sound, 1e-20);
    QCOMPARE(attempt.period, period);
    QCOMPARE(attempt.verdict, Verdict::Proven);
    QCOMPARE(orbit.count, plain.count);
    QCOMPARE(orbit.a, plain.a);
    QCOMPARE(orbit.b, plain.b);
}

QTEST_GUILESS_MAIN(tst_CycleProof)
#include "tst_cycleproof.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cycleproof.h"

#include <cmath>
#include <limits>

// Why a trapped ball proves a point black.
//
// Let F be the step the plain loop computes from a double z = a + bi, for the point c = cx + cy i
// (EscapeTime::Step, which every computation of an orbit goes through):
//     a' = fl(fl(fl(a*a) - fl(b*b)) + cx),   b' = fl(fl(fl(a+a)*b) + cy),
// each operation rounded to nearest, and let f(z) = z*z + c be the exact map. The loop's values
// are z_1 = c, z_{k+1} = F(z_k), and z_k escapes when fl(fl(a*a) + fl(b*b)) > 4. F depends on z
// alone, so the values from any z_t on are F^j(z_t).
//
// 1. Rounding of one step. With u = 2^-53 and eta = 2^-1074, every rounded operation gives
//    x op y = (x op y)(1 + e) + d with |e| <= u and |d| <= eta (d only for subnormal results);
//    fl(a+a) = 2a is exact. If |a| <= A and |b| <= B and s = A*A + B*B, the four roundings of a'
//    add up to at most u*s + u*s*(1+u) + u*(s*(1+u)^2 + |cx|) + 5*eta, and the two of b' (using
//    2|ab| <= s) to at most u*s + u*(s*(1+u) + |cy|) + 3*eta. So
//        |F(z) - f(z)| <= E = u*(6*s + 2*(|cx| + |cy|)) + Tiny,   Tiny = 2^-1000 >= 8*eta.
// 2. Spread. For z, w with |z - w| <= r: |f(z) - f(w)| = |z - w| |z + w| <= r*(2|w| + r).
// 3. One ball step (step()). Let B = ball(w, r) and w' = F(w). For every double z in B,
//        |F(z) - w'| <= |F(z) - f(z)| + |f(z) - f(w)| + |f(w) - F(w)| <= 2E + r*(2|w| + r),
//    where E uses A = |Re w| + R and B = |Im w| + R for any R >= r (step() takes R = 2^-10 for
//    all smaller r), which bound z and w alike. So F maps the doubles of B into
//    B' = ball(w', r') for any r' at or above that bound.
// 4. Computing r' upward. The bound is the sum of two terms, r*(2|w| + r) and 2E, each a sum of
//    products of non-negative numbers evaluated here in at most 20 rounded operations (and one
//    correctly rounded square root), each of which loses at most a factor (1 - u), or eta where
//    it underflows. Multiplying each term by Inflate = 1 + 2^-44 (>= (1 - u)^-40), adding Tiny to
//    one and rounding the sum therefore gives a double at or above the exact bound. The same
//    holds for the reach and the distance below.
// 5. Escape test (belowEscape()). If |w| + r <= R with R*R <= 3.99, every z in the ball has
//    a*a + b*b <= R*R, and the computed test value is at most (a*a + b*b)(1 + u)^2 + 3*eta < 4:
//    no double in the ball passes the test.
// 6. Containment (contains()). ball(w2, r2) lies in ball(w1, r1) if |w2 - w1| + r2 <= r1.
// 7. The cycle (carry()). Let B_0 = start and B_{j+1} the step of B_j, j < p. By 3 and
//    induction on j, F^j(z) lies in B_j for every double z in B_0. If B_p lies in B_0, then for
//    any t with z_t in B_0, z_{t+p} lies in B_0 again, and by induction z_{t+kp+j} lies in B_j
//    for all k >= 0 and 0 <= j < p. If moreover no B_j passes the escape test (5), no value of
//    the orbit from z_t on escapes: the point is black at every depth.
//
// Nothing here depends on where the centres come from: the Newton point of attempt() and
// traps() only makes a trapped ball likely. attempt() takes z_t to be the orbit's value after
// its probe, traps() the value it was given; either way z_t lies in B_0 by its radius. The proof is
// about the doubles the loop computes, whatever the exact orbit does.

namespace CycleProof {
namespace {

    double modulus(double a, double b)
    {
        return std::sqrt(a * a + b * b);
    }

    // s of 1 for A = |a| + reach and B = |b| + reach.
    inline double squaredBound(double a, double b, double reach)
    {
        const double boundA = std::fabs(a) + reach;
        const double boundB = std::fabs(b) + reach;
        return boundA * boundA + boundB * boundB;
    }

    // The same for a large radius; out of line, so that the compiler branches to it rather
    // than making every step wait for its radius.
    __attribute__((noinline)) double squaredBoundOfLarge(double a, double b, double radius)
    {
        return squaredBound(a, b, radius);
    }

    // step() and belowEscape() for a ball whose centre's modulus m is known.
    inline Ball stepOf(const Ball &ball, double m, double cx, double cy, const Rounding &rounding)
    {
        const double a = ball.a;
        const double b = ball.b;
        const double r = ball.radius;
        const double s
            = r <= SmallRadius ? squaredBound(a, b, SmallRadius) : squaredBoundOfLarge(a, b, r);
        const double roundingError
            = rounding.relative * (6 * s + 2 * (std::fabs(cx) + std::fabs(cy))) + rounding.absolute;
        Ball next;
        next.a = EscapeTime::Step<double>::real(a, b, cx);
        next.b = EscapeTime::Step<double>::imag(a, b, cy);
        next.radius
            = (2 * m + r) * (r * Inflate) + ((2 * roundingError) * Inflate + rounding.absolute);
        return next;
    }

    inline bool belowEscapeOf(double m, double radius, const Rounding &rounding)
    {
        const double reach = (m + radius) * Inflate;
        return reach * reach * Inflate <= rounding.escapeRoom; // false for NaN
    }

} // namespace

Ball step(const Ball &ball, double cx, double cy, const Rounding &rounding)
{
    return stepOf(ball, modulus(ball.a, ball.b), cx, cy, rounding);
}

bool belowEscape(const Ball &ball, const Rounding &rounding)
{
    return belowEscapeOf(modulus(ball.a, ball.b), ball.radius, rounding);
}

bool contains(const Ball &outer, const Ball &inner, const Rounding &rounding)
{
    const double needed = (modulus(inner.a - outer.a, inner.b - outer.b) + inner.radius) * Inflate
        + rounding.absolute;
    return needed <= outer.radius; // false for NaN
}

Carried carry(const Ball &start, int period, double cx, double cy, const Rounding &rounding,
              int64_t *ballSteps, double multiplier)
{
    if (period <= 0 || !belowEscape(start, rounding))
        return carryEnded(start, start, 0.0, CarryEnd::Escape, multiplier, rounding);
    // The radius grows at least by the factor 2|w| of every step, so its ratio to the product
    // of those factors never falls; once that ratio times the cycle's multiplier exceeds 1, the
    // last ball cannot fit. (A centre at 0 makes the product 0 and tells nothing.)
    const double giveUp = giveUpFactor(multiplier);
    double linear = start.radius;
    Ball ball = start;
    double m = modulus(ball.a, ball.b);
    for (int j = 0; j < period; ++j) {
        linear *= 2 * m;
        ball = stepOf(ball, m, cx, cy, rounding);
        m = modulus(ball.a, ball.b);
        if (ballSteps)
            ++*ballSteps;
        if (!belowEscapeOf(m, ball.radius, rounding))
            return carryEnded(start, ball, linear, CarryEnd::Escape, multiplier, rounding);
        if (linear > 0.0 && ball.radius > giveUp * linear)
            return carryEnded(start, ball, linear, CarryEnd::GaveUp, multiplier, rounding);
    }
    return carryEnded(start, ball, linear, CarryEnd::Cycle, multiplier, rounding);
}

double giveUpFactor(double multiplier)
{
    return multiplier > 0.0 ? 1.0 / multiplier : std::numeric_limits<double>::infinity();
}

Carried carryEnded(const Ball &start, const Ball &last, double linear, CarryEnd end,
                   double multiplier, const Rounding &rounding)
{
    switch (end) {
    case CarryEnd::Escape:
        return { false, std::numeric_limits<double>::infinity(), 0.0 };
    case CarryEnd::GaveUp:
        return { false, last.radius / linear * multiplier, last.radius };
    case CarryEnd::Cycle:
        break;
    }
    if (contains(start, last, rounding))
        return { true, 1.0, last.radius };
    const double needed = modulus(last.a - start.a, last.b - start.b) + last.radius;
    return { false, needed / start.radius, last.radius };
}

namespace {

    // The Newton point z + (g(z) - z) / (1 - g'(z)) of the cycle, from z = `start`, g(z) = `end`
    // and g'(z) = (da, db); false where 1 - g' vanishes or is not finite.
    bool newtonPoint(const Orbit &start, const Orbit &end, const Probe &probe, double &centreA,
                     double &centreB)
    {
        const double qa = 1.0 - probe.da;
        const double qb = -probe.db;
        const double q = qa * qa + qb * qb;
        if (!(q > 0.0) || !(q < std::numeric_limits<double>::infinity()))
            return false;
        const double ea = end.a - start.a;
        const double eb = end.b - start.b;
        centreA = start.a + (ea * qa + eb * qb) / q;
        centreB = start.b + (eb * qa - ea * qb) / q;
        return centreA == centreA && centreB == centreB;
    }

    // A start ball as close to its cycle as rounding allows needs a larger ball, which the
    // rounding alone would not outgrow: after a failed carry it gets a second try, with room for
    // the last ball's radius.
    Carried widened(const Ball &start, const Carried &carried, int period, double multiplier,
                    double cx, double cy, int64_t *ballSteps, const Rounding &rounding)
    {
        if (carried.trapped)
            return carried;
        if (start.radius < 0x1p-30 * (std::fabs(start.a) + std::fabs(start.b) + 0x1p-60)
            && carried.growth < std::numeric_limits<double>::infinity()) {
            const Ball wider { start.a, start.b, 4 * carried.radius / (1.0 - multiplier) };
            if (wider.radius > start.radius
                && carry(wider, period, cx, cy, rounding, ballSteps, multiplier).trapped)
                return { true, 1.0, wider.radius };
        }
        return carried;
    }

    // The ball around the Newton point (centreA, centreB) that holds the value (a, b), at twice
    // its distance.
    Ball ballHolding(double centreA, double centreB, double a, double b, const Rounding &rounding)
    {
        const double distance = modulus(a - centreA, b - centreB) * Inflate + rounding.absolute;
        return { centreA, centreB, 2 * distance };
    }

} // namespace

Probe probe(Orbit &orbit, int period, double cx, double cy, double closeReturn)
{
    const double startA = orbit.a;
    const double startB = orbit.b;
    double da = 1.0;
    double db = 0.0;
    for (int j = 1; j <= period; ++j) {
        const double nextDa = 2 * (orbit.a * da - orbit.b * db);
        db = 2 * (orbit.a * db + orbit.b * da);
        da = nextDa;
        if (iterate(orbit, cx, cy))
            return { da, db, period, true };
        const double returnA = orbit.a - startA;
        const double returnB = orbit.b - startB;
        if (returnA * returnA + returnB * returnB <= closeReturn && j < period)
            return { da, db, j, false };
    }
    return { da, db, period, false };
}

// The orbit's own next `period` values give the Newton step towards the cycle: with g = f^p,
// z* = z + (g(z) - z) / (1 - g'(z)), g'(z) the product of 2*z_j along the way. The ball around
// z* that holds the orbit's new value is carried one cycle. A failed attempt estimates when to
// try again: the orbit nears the cycle by about |g'| per period, and a ball that needed
// `growth` of the start, |g'| of it from the linear part, would fit once it is
// (1 - |g'|) / (2 (growth - |g'|)) times as large.
Attempt attempt(Orbit &orbit, int period, double cx, double cy, int64_t *ballSteps,
                const Rounding &rounding, double closeReturn)
{
    const Orbit start = orbit;
    const Probe probed = probe(orbit, period, cx, cy, closeReturn);
    return attemptProbed(start, orbit, probed, cx, cy, ballSteps, rounding);
}

Attempt attemptProbed(const Orbit &start, const Orbit &orbit, const Probe &probed, double cx,
                      double cy, int64_t *ballSteps, const Rounding &rounding)
{
    if (probed.escaped)
        return { Verdict::Escaped, 0, probed.period };
    Trap trap;
    if (!trapFor(start, orbit, probed, trap, rounding))
        return { Verdict::Unproven, 0, probed.period };
    const Carried carried
        = carry(trap.start, probed.period, cx, cy, rounding, ballSteps, trap.multiplier);
    return conclude(trap, carried, probed.period, cx, cy, ballSteps, rounding);
}

bool trapFor(const Orbit &start, const Orbit &orbit, const Probe &probed, Trap &trap,
             const Rounding &rounding)
{
    trap.multiplier = modulus(probed.da, probed.db);
    double centreA = 0.0;
    double centreB = 0.0;
    if (!(trap.multiplier < 1.0) || !newtonPoint(start, orbit, probed, centreA, centreB))
        return false;
    trap.start = ballHolding(centreA, centreB, orbit.a, orbit.b, rounding);
    return true;
}

Attempt conclude(const Trap &trap, const Carried &carried, int period, double cx, double cy,
                 int64_t *ballSteps, const Rounding &rounding)
{
    const double multiplier = trap.multiplier;
    if (widened(trap.start, carried, period, multiplier, cx, cy, ballSteps, rounding).trapped)
        return { Verdict::Proven, 0, period };
    const double growth = carried.growth;
    if (!(growth < std::numeric_limits<double>::infinity()) || !(growth > 1.0) || multiplier <= 0.0)
        return { Verdict::Unproven, 0, period };
    const double shrink = (1.0 - multiplier) / (2 * (growth - multiplier));
    const double periods = std::ceil(std::log(shrink) / std::log(multiplier));
    const double limit = double(std::numeric_limits<int32_t>::max());
    return { Verdict::Unproven, int64_t(std::fmin(std::fmax(periods, 1.0), limit)) * period,
             period };
}

// The same ball, made to hold the value itself rather than the one `period` iterations on;
// those iterations are computed on a copy.
bool traps(double a, double b, int period, double cx, double cy, int64_t *ballSteps,
           const Rounding &rounding)
{
    const Orbit start { a, b, 0 };
    Orbit end = start;
    const Probe probed = probe(end, period, cx, cy, 0.0);
    const double multiplier = modulus(probed.da, probed.db);
    double centreA = 0.0;
    double centreB = 0.0;
    if (probed.escaped || !(multiplier < 1.0) || !newtonPoint(start, end, probed, centreA, centreB))
        return false;
    const Ball ball = ballHolding(centreA, centreB, a, b, rounding);
    const Carried carried = carry(ball, period, cx, cy, rounding, ballSteps, multiplier);
    return widened(ball, carried, period, multiplier, cx, cy, ballSteps, rounding).trapped;
}

} // namespace CycleProof

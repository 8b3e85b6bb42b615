// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CYCLEPROOF_H
#define CYCLEPROOF_H

#include "escapetime.h"

#include <cstdint>

// Proofs that an orbit of z <- z*z + c, as the plain loop computes it in doubles, never escapes:
// balls carried along a candidate cycle with radii that bound the map's spread and every
// rounding of the loop's operations. The argument is written out in cycleproof.cpp.
namespace CycleProof {

// The error bounds the proof assumes for the loop's arithmetic. Sound is the only one the
// renderer uses; the tests weaken it on purpose to show that they notice.
struct Rounding
{
    double relative; // of one rounded operation, relative to its exact result
    double absolute; // added once per step: covers subnormal results and the bound's own rounding
    double escapeRoom; // a ball whose squared reach is at most this never passes the escape test
};
constexpr Rounding Sound { 0x1p-53, 0x1p-1000, 3.99 };

// The factor by which the bounds are raised over their rounded computation (4 in cycleproof.cpp).
constexpr double Inflate = 1.0 + 0x1p-44;

// Radii up to this one share one bound s of the values' squares (1 in cycleproof.cpp), so that s
// does not wait for the radius: the radius's own chain of operations from step to step stays
// short.
constexpr double SmallRadius = 0x1p-10;

// The closed disk |z - (a + bi)| <= radius.
struct Ball
{
    double a;
    double b;
    double radius;
};

// A ball that holds the computed step of every double in `ball`, centred on the centre's step.
Ball step(const Ball &ball, double cx, double cy, const Rounding &rounding = Sound);

// Whether no double in the ball passes the escape test (a*a) + (b*b) > 4 as computed.
bool belowEscape(const Ball &ball, const Rounding &rounding = Sound);

// Whether `inner` lies inside `outer`.
bool contains(const Ball &outer, const Ball &inner, const Rounding &rounding = Sound);

struct Carried
{
    // The last ball lies inside the start and no ball on the way passes the escape test: the
    // computed orbit of every double in the start never escapes.
    bool trapped;
    // Otherwise an estimate of how much of the start the last ball would need, for the next
    // attempt: infinity when a ball can pass the escape test.
    double growth;
    double radius; // the last ball's
};

// Carries `start` `period` steps. `ballSteps`, if given, counts the steps taken. Given the
// cycle's expected multiplier, the carry stops as soon as the last ball can no longer fit.
Carried carry(const Ball &start, int period, double cx, double cy, const Rounding &rounding = Sound,
              int64_t *ballSteps = nullptr, double multiplier = 0.0);

// How the steps of carry() ended: with the whole cycle, with a ball that can pass the escape
// test, or given up as the last ball could no longer fit.
enum class CarryEnd { Cycle, Escape, GaveUp };

// The factor of the linear growth beyond which carry() gives up, for the cycle's multiplier.
double giveUpFactor(double multiplier);

// What carry() returns once its steps from `start` ended with the ball `last` and the product
// `linear` of the start's radius and the factors 2|w| on the way: its steps can run elsewhere,
// side by side with others, and end here.
Carried carryEnded(const Ball &start, const Ball &last, double linear, CarryEnd end,
                   double multiplier, const Rounding &rounding = Sound);

// An orbit of the point (cx, cy) as the plain loop computes it; count is its number of
// iterations, as the plain loop counts them.
struct Orbit
{
    double a;
    double b;
    int64_t count;
};

// One iteration of the plain loop. Returns whether the new value passes the escape test.
inline bool iterate(Orbit &orbit, double cx, double cy)
{
    const double a = EscapeTime::Step<double>::real(orbit.a, orbit.b, cx);
    const double b = EscapeTime::Step<double>::imag(orbit.a, orbit.b, cy);
    orbit.a = a;
    orbit.b = b;
    ++orbit.count;
    return (a * a) + (b * b) > 4;
}

enum class Verdict { Proven, Escaped, Unproven };

struct Attempt
{
    Verdict verdict;
    // When unproven: the iterations after which another attempt with the same period may
    // succeed, estimated from this one; 0 when the period looks wrong.
    int64_t retryAfter;
    int period; // the period tried: `period`, or the shorter one of a close return
};

// What a probe found: the derivative g'(z) of g = f^p at the orbit's value z where it started,
// the period it went (the one asked for, or the shorter one of a close return), and whether the
// orbit escaped on the way.
struct Probe
{
    double da;
    double db;
    int period;
    bool escaped;
};

// Iterates the orbit `period` times, exactly as the plain loop does, carrying g'. An orbit that
// comes back within sqrt(closeReturn) of its value before that stops there, with that period; an
// orbit that escapes stops at the escaping iteration.
Probe probe(Orbit &orbit, int period, double cx, double cy, double closeReturn = 0.0);

// The rest of attempt() for an orbit that a probe has advanced from `start` to `orbit`.
Attempt attemptProbed(const Orbit &start, const Orbit &orbit, const Probe &probed, double cx,
                      double cy, int64_t *ballSteps = nullptr, const Rounding &rounding = Sound);

// The first ball of an attempt: around the Newton point of the cycle, holding the orbit's value
// after the probe at twice its distance, and the cycle's expected multiplier |g'|.
struct Trap
{
    Ball start;
    double multiplier;
};

// The first ball of an attempt whose probe from `start` to `orbit` did not escape; false where
// the cycle does not attract (|g'| >= 1) or has no Newton point.
bool trapFor(const Orbit &start, const Orbit &orbit, const Probe &probed, Trap &trap,
             const Rounding &rounding = Sound);

// The verdict of an attempt from its first ball carried one cycle of `period` steps, as
// carry(trap.start, period, cx, cy, rounding, ballSteps, trap.multiplier) returns it: a ball too
// close to its cycle gets a second, wider try; a failed one estimates when to try again.
Attempt conclude(const Trap &trap, const Carried &carried, int period, double cx, double cy,
                 int64_t *ballSteps = nullptr, const Rounding &rounding = Sound);

// Advances the orbit by `period` iterations, its own next ones, and tries to prove that it
// never escapes: around the Newton point of the period-`period` cycle near the orbit, a ball
// holding the orbit's value is carried one cycle. Escaped: the orbit escaped within those
// iterations, and its count is the escaping iteration's. A candidate period is often a multiple
// of the cycle's: an orbit that comes back within sqrt(closeReturn) of its value after fewer
// iterations stops there and tries that shorter period, which costs less.
Attempt attempt(Orbit &orbit, int period, double cx, double cy, int64_t *ballSteps = nullptr,
                const Rounding &rounding = Sound, double closeReturn = 0.0);

// Whether the computed orbit from the double (a, b) never escapes: the same ball, around the
// Newton point of the period-`period` cycle near (a, b), made to hold (a, b) itself. The orbit
// is not advanced; the iterations the Newton step needs are computed on a copy.
bool traps(double a, double b, int period, double cx, double cy, int64_t *ballSteps = nullptr,
           const Rounding &rounding = Sound);

} // namespace CycleProof

#endif // CYCLEPROOF_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CYCLEPROOF_H
#define CYCLEPROOF_H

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
    const double a = (orbit.a * orbit.a - orbit.b * orbit.b) + cx;
    const double b = (2 * orbit.a) * orbit.b + cy;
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

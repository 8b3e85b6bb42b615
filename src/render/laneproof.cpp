// SPDX-License-Identifier: GPL-3.0-or-later
#include "laneproof.h"

#include "basintrap.h"
#include "lanepool.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace FastRender {
namespace {

    // An orbit that returns no closer to the checkpoint than this (2^-13, squared) is too far
    // from any cycle for a ball around it to be trapped.
    constexpr double FarthestReturn = 0x1p-26;
    // A return within twice the distance of the window's nearest (squared: four times), after
    // fewer iterations than the candidate, is taken as the cycle's period instead.
    constexpr double ShorterReturn = 4.0;
    // The count from which a candidate that fails as not attracting is tried at twice its
    // length; earlier, most such candidates are transients, and the next window finds the
    // period.
    constexpr int64_t DoubleFrom = 16384;

    // The basin trap's build, in lane-iteration equivalents (measured on AVX-512, one core):
    // about 7 us plus 0.03 us per period and squared degree, at about 6000 lane iterations per
    // microsecond. A trap is built where the ball proof expects to need more iterations than that.
    constexpr double BuildBase = 42000.0;
    constexpr double BuildPerTerm = 180.0;
    // An uncertified trap is built again once the orbit has gone on this many times as long:
    // it has come much closer to its cycle by then.
    constexpr int64_t RebuildAfter = 4;
    // Divisors of a candidate period up to this one are tried for a shorter cycle; where the
    // orbit gives no candidate, the periods up to ShortestUnknown.
    constexpr int ShortestDivisors = 32;
    constexpr int ShortestUnknown = 4;
    // Orbits that lasted this long are expected to go on about as long again.
    constexpr int64_t LongLasting = 16384;
    // Membership checks follow each other by an eighth of the count, at least this far apart.
    constexpr int64_t FewestBetweenChecks = int64_t(8) * ChunkIterations;

    // The degree of psi for a period: short cycles pay little for a high degree.
    int basinDegree(int period)
    {
        if (period <= 2)
            return 32;
        if (period <= 8)
            return 16;
        return 8;
    }

    // No build costs less than this, whatever its period (buildCost(9)).
    constexpr double CheapestBuild = BuildBase + BuildPerTerm * 9 * 8 * 8;

    int64_t nextBasinCheck(int64_t count)
    {
        return count + std::max(FewestBetweenChecks, count / 8);
    }

    // The build's estimated cost, in lane-iteration equivalents.
    double buildCost(int period)
    {
        const double degree = basinDegree(period);
        return BuildBase + BuildPerTerm * double(period) * degree * degree;
    }

    // A trap for the period-`period` cycle near the orbit's value, kept in the lane's slot
    // whether it attracts and certifies or not, so that it is not tried again at once.
    const BasinTrap &buildBasinTrap(LanePool &p, int slot, const CycleProof::Orbit &orbit,
                                    int period)
    {
        PointStates &s = p.lanes;
        BasinSlot &basin = p.basin[slot];
        basin.trap = std::make_shared<const BasinTrap>(s.cx[slot], s.cy[slot], period, orbit.a,
                                                       orbit.b, basinDegree(period));
        basin.cx = s.cx[slot];
        basin.cy = s.cy[slot];
        basin.phase = orbit.count;
        basin.builtAtCount = orbit.count;
        basin.certified = basin.trap->isCertified();
        ++p.work.basinAttempts;
        if (basin.trap->multiplier() > 0.0)
            ++p.work.basinBuilds;
        p.work.basinBuildWork += quint64(basin.trap->buildWork());
        return *basin.trap;
    }

    // After a failed cycle proof of period q, or where the orbit gives no candidate (q = 0):
    // where the ball proof is far off, builds a basin trap, once per point, or again once an
    // uncertified one is old. A candidate q is often a multiple of the cycle's period (next to a
    // component's edge the orbit turns slowly round its cycle and returns close only after many
    // turns, or never within the longest period): short divisors of q, or short periods, are
    // tried first, whose cycles Newton's method finds cheaply. The saving is the ball's
    // estimate, or about the count so far where the orbit has lasted long, as the estimates of
    // balls that keep failing are short. A certified trap takes over the point's proofs with a
    // first check at once.
    void buildBasinTrapWherePays(LanePool &p, int slot, const CycleProof::Orbit &orbit, int period,
                                 int64_t retryAfter, double saving)
    {
        PointStates &s = p.lanes;
        const BasinSlot &basin = p.basin[slot];
        if (basin.servesPoint(s.cx[slot], s.cy[slot])
            && (basin.certified || orbit.count < RebuildAfter * basin.builtAtCount))
            return;
        const int shortest = period > 0 ? std::min(period - 1, ShortestDivisors) : ShortestUnknown;
        bool attracting = false;
        for (int divisor = 1; divisor <= shortest && !attracting; ++divisor) {
            if ((period == 0 || period % divisor == 0) && saving > buildCost(divisor))
                attracting = buildBasinTrap(p, slot, orbit, divisor).multiplier() > 0.0;
        }
        if (!attracting && period > 0 && retryAfter > 0 && saving > buildCost(period))
            buildBasinTrap(p, slot, orbit, period);
        if (hasBasinTrap(p, slot)) {
            ++p.work.basinCertified;
            checkBasin(p, slot);
        }
    }

    // The test of the saving comes at every failed attempt and is cheap; in passes too shallow
    // for any build to pay it is all that runs.
    inline void considerBasinTrap(LanePool &p, int slot, const CycleProof::Orbit &orbit, int period,
                                  int64_t retryAfter)
    {
        // Only what this pass saves counts: a deeper pass builds again where it pays there.
        const double lasted = orbit.count >= LongLasting ? double(orbit.count) : 0.0;
        const double saving = std::fmin(std::fmax(double(retryAfter), lasted),
                                        double(p.maxIterations - orbit.count));
        if (saving > CheapestBuild)
            buildBasinTrapWherePays(p, slot, orbit, period, retryAfter, saving);
    }

} // namespace

// The candidate period is the step of the orbit's nearest return to the checkpoint so far,
// trusted once the orbit has gone on for twice as long after the checkpoint; the checkpoint
// moves as the count doubles, so the candidate is found afresh. A point that would pass the
// pass's depth in the probe waits for a deeper pass.
int periodToTry(LanePool &p, int slot)
{
    PointStates &s = p.lanes;
    const int64_t count = s.count[slot];
    const int64_t period = s.nearestAt[slot] - s.windowStart[slot];
    const int64_t seen = count - s.windowStart[slot];
    if (period <= 0 || period > MaxPeriod) {
        s.tryAt[slot] = count + std::max<int64_t>(ChunkIterations, seen);
        considerBasinTrap(p, slot, { s.a[slot], s.b[slot], count }, 0, 0);
        return 0;
    }
    if (seen < 2 * period) {
        s.tryAt[slot] = s.windowStart[slot] + 2 * period;
        return 0;
    }
    if (!(s.nearest[slot] <= FarthestReturn)) {
        s.tryAt[slot] = count + std::max<int64_t>(ChunkIterations, seen);
        considerBasinTrap(p, slot, { s.a[slot], s.b[slot], count }, 0, 0);
        return 0;
    }
    if (count + period > p.maxIterations)
        return 0;
    // The candidate is taken: the window's search is over.
    s.searchUntil[slot] = 0;
    return int(period);
}

double closeReturnOf(const LanePool &p, int slot)
{
    return ShorterReturn * p.lanes.nearest[slot];
}

namespace {

    // The verdict of a proof, applied to its lane: the lane goes on from the probe's last value
    // and count, or is decided. A candidate whose cycle does not attract (multiplier >= 1) may be
    // half the cycle: a long orbit tries twice the period first, with the probe's own next
    // iterations.
    void applyAttempt(LanePool &p, ProofInFlight &proof, CycleProof::Attempt attempt)
    {
        PointStates &s = p.lanes;
        const int slot = proof.slot;
        CycleProof::Orbit &orbit = proof.orbit;
        const int64_t count = s.count[slot];
        if (count >= DoubleFrom && attempt.verdict == CycleProof::Verdict::Unproven
            && attempt.retryAfter == 0 && 2 * int64_t(attempt.period) <= MaxPeriod
            && orbit.count + 2 * int64_t(attempt.period) <= p.maxIterations)
            attempt = CycleProof::attempt(orbit, 2 * attempt.period, s.cx[slot], s.cy[slot],
                                          &proof.ballSteps);
        s.nearestAt[slot] = s.windowStart[slot] + attempt.period;
        p.work.probeIterations += quint64(orbit.count - count);
        p.work.ballSteps += quint64(proof.ballSteps);
        setOrbitValue(s, slot, orbit.a, orbit.b);
        s.count[slot] = orbit.count;
        switch (attempt.verdict) {
        case CycleProof::Verdict::Proven:
            s.count[slot] |= RepeatedFlag;
            break;
        case CycleProof::Verdict::Escaped:
            s.live[slot] = 0;
            break;
        case CycleProof::Verdict::Unproven:
            // A wrong candidate stays the window's nearest return: wait for the next window.
            s.tryAt[slot] = attempt.retryAfter > 0
                ? orbit.count
                    + std::clamp<int64_t>(attempt.retryAfter, ChunkIterations,
                                          std::max<int64_t>(ChunkIterations, orbit.count))
                : std::max(s.checkpointAt[slot], orbit.count) + ChunkIterations;
            if (attempt.retryAfter > 0)
                considerBasinTrap(p, slot, orbit, attempt.period, attempt.retryAfter);
            break;
        }
    }

} // namespace

// The proof's probe iterates the orbit itself, exactly as the lanes would, so its iterations are
// not repeated (see cycleproof.cpp). The steps are those of CycleProof::attemptProbed().
bool afterProbe(LanePool &p, ProofInFlight &proof, const CycleProof::Probe &probed)
{
    const PointStates &s = p.lanes;
    const int slot = proof.slot;
    proof.period = probed.period;
    proof.ballSteps = 0;
    if (probed.escaped) {
        applyAttempt(p, proof, { CycleProof::Verdict::Escaped, 0, probed.period });
        return false;
    }
    const CycleProof::Orbit start { s.a[slot], s.b[slot], s.count[slot] };
    if (!CycleProof::trapFor(start, proof.orbit, probed, proof.trap)) {
        applyAttempt(p, proof, { CycleProof::Verdict::Unproven, 0, probed.period });
        return false;
    }
    if (probed.period > 0 && CycleProof::belowEscape(proof.trap.start))
        return true;
    afterCarry(p, proof,
               CycleProof::carryEnded(proof.trap.start, proof.trap.start, 0.0,
                                      CycleProof::CarryEnd::Escape, proof.trap.multiplier));
    return false;
}

void afterCarry(LanePool &p, ProofInFlight &proof, const CycleProof::Carried &carried)
{
    const PointStates &s = p.lanes;
    const int slot = proof.slot;
    applyAttempt(p, proof,
                 CycleProof::conclude(proof.trap, carried, proof.period, s.cx[slot], s.cy[slot],
                                      &proof.ballSteps));
}

void attemptProof(LanePool &p, int slot)
{
    const int period = periodToTry(p, slot);
    if (period != 0)
        attemptWithPeriod(p, slot, period);
}

void attemptWithPeriod(LanePool &p, int slot, int period)
{
    const PointStates &s = p.lanes;
    ProofInFlight proof { slot, { s.a[slot], s.b[slot], s.count[slot] }, period, {}, 0 };
    const CycleProof::Attempt attempt
        = CycleProof::attempt(proof.orbit, period, s.cx[slot], s.cy[slot], &proof.ballSteps,
                              CycleProof::Sound, closeReturnOf(p, slot));
    applyAttempt(p, proof, attempt);
}

// Why a value in the trap proves the lane's point black.
// 1. The lane holds z_n, its point's value after n iterations of the loop's step F, and n; it is
//    live, so z_1 .. z_n passed the escape test. F depends on z alone: the values from z_n on are
//    F^j(z_n), whoever computes them.
// 2. The trap was built for this very point c (BasinSlot::servesPoint(), bit for bit): its
//    certificate is about F for this c and no other.
// 3. The steps to the trap's phase are the loop's own, through EscapeTime::Step with the escape
//    test after each (CycleProof::iterate()), stored back into the lane with their count: the
//    lane then holds z_m and m, m > n, and an escape on the way is the loop's escape at its
//    count, as in a probe. None of them passes the depth.
// 4. contains(z_m) is true only where the double z_m lies in the trap T; by the trap's argument
//    (basintrap.cpp, 9) no F^j(z_m) passes the escape test. With 1 and 3 no value of the orbit
//    ever does: the point is black at every depth, and the lane is marked proven.
// 5. The phase only makes the test likely to succeed: the orbit is next to the trap's centre at
//    counts n0 (mod p). Checking any other value is just as sound.
void checkBasin(LanePool &p, int slot)
{
    PointStates &s = p.lanes;
    BasinSlot &basin = p.basin[slot];
    Q_ASSERT(hasBasinTrap(p, slot));
    const BasinTrap &trap = *basin.trap;
    const int64_t period = trap.period();
    CycleProof::Orbit orbit { s.a[slot], s.b[slot], s.count[slot] };
    const int64_t steps = ((basin.phase - orbit.count) % period + period) % period;
    if (orbit.count + steps > p.maxIterations) {
        s.tryAt[slot] = orbit.count + steps; // in a deeper pass
        return;
    }
    bool escaped = false;
    for (int64_t j = 0; j < steps && !escaped; ++j)
        escaped = CycleProof::iterate(orbit, s.cx[slot], s.cy[slot]);
    p.work.probeIterations += quint64(orbit.count - s.count[slot]);
    setOrbitValue(s, slot, orbit.a, orbit.b);
    s.count[slot] = orbit.count;
    if (escaped) {
        s.live[slot] = 0;
        return;
    }
    const bool near
        = std::hypot(orbit.a - trap.centreA(), orbit.b - trap.centreB()) <= trap.outerRadius();
    if (near) {
        ++p.work.basinChecks;
        if (trap.contains(orbit.a, orbit.b)) {
            ++p.work.basinProofs;
            s.count[slot] |= RepeatedFlag;
            return;
        }
    }
    s.tryAt[slot] = nextBasinCheck(orbit.count);
}

} // namespace FastRender

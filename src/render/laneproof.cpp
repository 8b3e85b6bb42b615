// SPDX-License-Identifier: GPL-3.0-or-later
#include "laneproof.h"

#include "lanepool.h"

#include <algorithm>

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
        return 0;
    }
    if (seen < 2 * period) {
        s.tryAt[slot] = s.windowStart[slot] + 2 * period;
        return 0;
    }
    if (!(s.nearest[slot] <= FarthestReturn)) {
        s.tryAt[slot] = count + std::max<int64_t>(ChunkIterations, seen);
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

} // namespace FastRender

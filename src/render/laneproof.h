// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef LANEPROOF_H
#define LANEPROOF_H

#include "cycleproof.h"

#include <cstdint>

// The glue between the lanes and the cycle proofs of cycleproof.h, compiled once for every SIMD
// target: which period a lane's next proof tries, and when, and how a proof's verdict goes back
// into its lane. A proof runs here one lane at a time; proofsidebyside-inl.h runs the proofs that
// fall due together side by side, through the same steps.
namespace FastRender {

struct LanePool;

// The longest period a cycle proof tries: longer cycles are rare, and a wrong candidate costs
// its length in iterations one lane at a time.
constexpr int64_t MaxPeriod = 4096;
// The count from which lanes look for candidate periods.
constexpr int64_t TrackFrom = 2048;

// The candidate period of the next cycle proof of the point in lane `slot`, due by its tryAt;
// 0 where none is tried now: its next try is rescheduled, or it waits for a deeper pass. An
// orbit that has lasted long without a candidate may get a basin trap here, which may decide it.
int periodToTry(LanePool &p, int slot);

// How close a return to its value the probe of that proof takes as a shorter period.
double closeReturnOf(const LanePool &p, int slot);

// A cycle proof between its probe and its verdict.
struct ProofInFlight
{
    int slot;
    CycleProof::Orbit orbit; // after the probe
    int period; // the probe's
    CycleProof::Trap trap;
    int64_t ballSteps;
};

// Goes on with that proof once a probe has advanced the lane's orbit, from the value and count
// the lane holds, to `proof.orbit`. Returns true where the proof's first ball, proof.trap.start,
// is to be carried proof.period steps (it is below the escape test); else the proof is decided
// and its lane goes on from the probe's last value, or is done.
bool afterProbe(LanePool &p, ProofInFlight &proof, const CycleProof::Probe &probed);

// Completes the proof from its carried ball and applies the verdict to its lane.
void afterCarry(LanePool &p, ProofInFlight &proof, const CycleProof::Carried &carried);

// The same proof one lane at a time, from CycleProof::attempt(): what the proofs side by side
// must match.
void attemptProof(LanePool &p, int slot);

// The same once periodToTry() has given the period.
void attemptWithPeriod(LanePool &p, int slot, int period);

// Tests whether the lane's orbit has entered its basin trap (hasBasinTrap() in lanepool.h): moves
// the orbit on, with its own iterations, to the next count of the trap's phase and tests that
// value. The lane is proven, escaped on the way, or has its next check scheduled.
void checkBasin(LanePool &p, int slot);

} // namespace FastRender

#endif // LANEPROOF_H

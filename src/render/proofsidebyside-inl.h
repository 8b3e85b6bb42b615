// SPDX-License-Identifier: GPL-3.0-or-later
// The cycle proofs that fall due together, run side by side in the lanes of vectors for one SIMD
// target: their probes, their balls and the argument that they prove what the proof of one lane
// does. Included after laneiteration-inl.h, whose vectors it uses, by fastrender.cpp and by the
// tests of per-target code; Highway compiles it once per target, and the include guard is
// toggled for each of them. Every function is inline, as in laneiteration-inl.h.
#if defined(CORVANE_PROOFSIDEBYSIDE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PROOFSIDEBYSIDE_INL_H_
#undef CORVANE_PROOFSIDEBYSIDE_INL_H_
#else
#define CORVANE_PROOFSIDEBYSIDE_INL_H_
#endif

#include <hwy/highway.h>

#include "cycleproof.h"
#include "escapetime.h"
#include "lanepool.h"
#include "laneproof.h"

#include <QtGlobal>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace FastRender {
namespace HWY_NAMESPACE {
    namespace hn = hwy::HWY_NAMESPACE;

#if HWY_HAVE_FLOAT64
    // Why a cycle proof run side by side with others proves what the one-lane proof does.
    //
    // Let F be the loop's step and B_j the balls of cycleproof.cpp, whose argument (1-7) is
    // about the doubles the loop computes.
    // 1. The point and its lane. A lane holds z_n, its point's value after n iterations, and
    //    the count n: the lanes iterate through the plain kernel's step (iterate()). F
    //    depends on z alone, so the values from z_n on are F^j(z_n) whoever computes them; a
    //    proof that no F^j(z_n), j >= 0, escapes is a proof about the point, as z_1 to z_n passed
    //    the test (the lane is live): it is black at every depth.
    // 2. The probe's values. ProbeVectors::step() computes in every lane the loop's step F
    //    through the one step every computation of an orbit goes through (EscapeTime::Step),
    //    and the test fl(fl(a'*a') + fl(b'*b')) > 4, each operation one IEEE operation per lane,
    //    rounded to nearest, with no contraction (-ffp-contract=off); lanes do not mix. So after
    //    j steps an entry holds F^j(z_n) = z_{n+j} and tests it as the loop does.
    // 3. The probe's stop. An entry is stored at the first step j where it escapes, comes back
    //    within its close return with j below its period, or reaches its period, which are
    //    CycleProof::probe()'s stops in its order; later steps are never stored. So the stored
    //    value is z_{n+j} with j = `stopped`, its count n + j, and an escape found there is the
    //    loop's escape at that count: the colour is the plain kernel's.
    // 4. The derivative and the close return only choose the ball's centre, the period and when
    //    to give up; no step below relies on them being right.
    // 5. The balls. CarryVectors::step() computes, per lane, the operations of stepOf(),
    //    belowEscapeOf() and carry()'s test of the linear growth in their order, with the
    //    Sound rounding; Sqrt and Abs are correctly rounded and exact like std::sqrt and
    //    std::fabs, and the reach is SmallRadius exactly where r <= SmallRadius (NaN: r), as in
    //    stepOf(). So each lane computes the doubles of carry() for its own ball, and its bounds
    //    (1-5 of cycleproof.cpp) hold lane by lane.
    // 6. The verdict. An entry's steps end at the first step at which carry() returns: a ball
    //    that may pass the escape test, the growth past giving up, or the whole period; it is
    //    stored then, and carryEnded() returns from it what carry() returns. A trapped verdict
    //    thus means B_p lies in B_0 and no B_j passes the test, with z_{n+j} in B_0 by the
    //    radius of ballHolding(): by 7 of cycleproof.cpp and by 1, the point never escapes.
    // 7. The lanes. Entry e of the due proofs is loaded from lane due.slot[e] into vector
    //    e / Lanes, lane e % Lanes, and read back from there for due.slot[e]; a carried proof
    //    keeps its lane in its ProofInFlight. No lane iterates, moves or is freed between the
    //    loading and the verdict, as prepareLanes() runs the proofs before the next chunk: the
    //    verdict about z_{n+j} is applied to the lane that holds z_n, whose count goes on from
    //    n + j.

    // The cycle proofs due at the end of a run, one entry per lane, side by side in a vector: the
    // lanes' values, their candidate periods, and what the probes found.
    struct ProbeLanes
    {
        alignas(64) double a[hn::MaxLanes(D())];
        alignas(64) double b[hn::MaxLanes(D())];
        alignas(64) double cx[hn::MaxLanes(D())];
        alignas(64) double cy[hn::MaxLanes(D())];
        alignas(64) double closeReturn[hn::MaxLanes(D())];
        alignas(64) double da[hn::MaxLanes(D())];
        alignas(64) double db[hn::MaxLanes(D())];
        alignas(64) int64_t period[hn::MaxLanes(D())]; // 0 for an unused entry
        alignas(64) int64_t stopped[hn::MaxLanes(D())]; // iterations the probe went
        alignas(64) int64_t escaped[hn::MaxLanes(D())];
    };

    // The probes of up to VectorsInFlight vectors of entries while they go: CycleProof::probe()
    // for every entry at once, each with its own period. Every entry iterates on after its
    // stop, so that no step waits for the tests of the one before: what it found is stored as it
    // stops, and what it computes after that is not used.
    struct ProbeVectors
    {
        V a[VectorsInFlight];
        V b[VectorsInFlight];
        V da[VectorsInFlight];
        V db[VectorsInFlight];
        V startA[VectorsInFlight];
        V startB[VectorsInFlight];
        V cx[VectorsInFlight];
        V cy[VectorsInFlight];
        V closeReturn[VectorsInFlight];
        VI period[VectorsInFlight];
        M active[VectorsInFlight]; // not stopped yet
        ProbeLanes *lanes[VectorsInFlight]; // where each came from and goes back

        HWY_INLINE ProbeVectors() { }

        HWY_INLINE void load(int k, ProbeLanes &q)
        {
            const D d;
            const DI di;
            lanes[k] = &q;
            a[k] = startA[k] = hn::Load(d, q.a);
            b[k] = startB[k] = hn::Load(d, q.b);
            da[k] = hn::Set(d, 1.0);
            db[k] = hn::Zero(d);
            cx[k] = hn::Load(d, q.cx);
            cy[k] = hn::Load(d, q.cy);
            closeReturn[k] = hn::Load(d, q.closeReturn);
            period[k] = hn::Load(di, q.period);
            active[k] = hn::RebindMask(d, hn::Gt(period[k], hn::Zero(di)));
            hn::Store(hn::Zero(di), di, q.stopped);
            hn::Store(hn::Zero(di), di, q.escaped);
        }

        HWY_INLINE void move(int from, int to)
        {
            a[to] = a[from];
            b[to] = b[from];
            da[to] = da[from];
            db[to] = db[from];
            startA[to] = startA[from];
            startB[to] = startB[from];
            cx[to] = cx[from];
            cy[to] = cy[from];
            closeReturn[to] = closeReturn[from];
            period[to] = period[from];
            active[to] = active[from];
            lanes[to] = lanes[from];
        }

        // Step j of the probe in every entry of vector k: the operations of CycleProof::probe()
        // in their order, so that each entry's values, derivative and stop are those of the
        // scalar probe. An active entry stops when it escapes, comes back close, or has gone its
        // period; its values, derivative and step are stored then. Returns whether one stopped.
        HWY_INLINE bool step(int k, int64_t j)
        {
            const D d;
            const DI di;
            const V two = hn::Set(d, 2.0);
            const V nextDa = hn::Mul(two, hn::Sub(hn::Mul(a[k], da[k]), hn::Mul(b[k], db[k])));
            const V nextDb = hn::Mul(two, hn::Add(hn::Mul(a[k], db[k]), hn::Mul(b[k], da[k])));
            const V nextA = Step::real(a[k], b[k], cx[k]);
            const V nextB = Step::imag(a[k], b[k], cy[k]);
            a[k] = nextA;
            b[k] = nextB;
            da[k] = nextDa;
            db[k] = nextDb;
            const VI stepNumber = hn::Set(di, j);
            const M escapes
                = hn::Gt(hn::Add(hn::Mul(nextA, nextA), hn::Mul(nextB, nextB)), hn::Set(d, 4.0));
            const V returnA = hn::Sub(nextA, startA[k]);
            const V returnB = hn::Sub(nextB, startB[k]);
            const M returns
                = hn::And(hn::Le(hn::Add(hn::Mul(returnA, returnA), hn::Mul(returnB, returnB)),
                                 closeReturn[k]),
                          hn::RebindMask(d, hn::Lt(stepNumber, period[k])));
            const M ends = hn::And(
                active[k],
                hn::Or(hn::Or(escapes, returns), hn::RebindMask(d, hn::Eq(stepNumber, period[k]))));
            if (HWY_LIKELY(hn::AllFalse(d, ends)))
                return false;
            ProbeLanes &q = *lanes[k];
            hn::BlendedStore(nextA, ends, d, q.a);
            hn::BlendedStore(nextB, ends, d, q.b);
            hn::BlendedStore(nextDa, ends, d, q.da);
            hn::BlendedStore(nextDb, ends, d, q.db);
            const auto endsI = hn::RebindMask(di, ends);
            hn::BlendedStore(stepNumber, endsI, di, q.stopped);
            hn::BlendedStore(hn::Set(di, -1), hn::And(endsI, hn::RebindMask(di, escapes)), di,
                             q.escaped);
            active[k] = hn::AndNot(ends, active[k]);
            return true;
        }
    };

    // The first balls of the proofs whose probes went well, one entry per lane, and where their
    // steps ended: as carry() would return them to carryEnded().
    struct CarryLanes
    {
        alignas(64) double a[hn::MaxLanes(D())]; // the ball: its centre and radius
        alignas(64) double b[hn::MaxLanes(D())];
        alignas(64) double radius[hn::MaxLanes(D())];
        alignas(64) double linear[hn::MaxLanes(D())];
        alignas(64) double cx[hn::MaxLanes(D())];
        alignas(64) double cy[hn::MaxLanes(D())];
        alignas(64) double giveUp[hn::MaxLanes(D())]; // CycleProof::giveUpFactor()
        alignas(64) int64_t period[hn::MaxLanes(D())]; // 0 for an unused entry
        alignas(64) int64_t stopped[hn::MaxLanes(D())]; // steps taken
        alignas(64) int64_t end[hn::MaxLanes(D())]; // a CycleProof::CarryEnd
    };

    // The balls of up to VectorsInFlight vectors of entries while they are carried: the steps of
    // CycleProof::carry() for every entry at once, each with its own period, stored as each one
    // ends. As for the probes, every entry steps on after its end, unused.
    struct CarryVectors
    {
        V a[VectorsInFlight];
        V b[VectorsInFlight];
        V radius[VectorsInFlight];
        V m[VectorsInFlight]; // the modulus of the centre
        V linear[VectorsInFlight];
        V cx[VectorsInFlight];
        V cy[VectorsInFlight];
        V pointBound[VectorsInFlight]; // 2 (|cx| + |cy|)
        V giveUp[VectorsInFlight];
        VI period[VectorsInFlight];
        M active[VectorsInFlight];
        CarryLanes *lanes[VectorsInFlight];

        HWY_INLINE CarryVectors() { }

        HWY_INLINE void load(int k, CarryLanes &q)
        {
            const D d;
            const DI di;
            lanes[k] = &q;
            a[k] = hn::Load(d, q.a);
            b[k] = hn::Load(d, q.b);
            radius[k] = hn::Load(d, q.radius);
            m[k] = hn::Sqrt(hn::Add(hn::Mul(a[k], a[k]), hn::Mul(b[k], b[k])));
            linear[k] = radius[k];
            cx[k] = hn::Load(d, q.cx);
            cy[k] = hn::Load(d, q.cy);
            pointBound[k] = hn::Mul(hn::Set(d, 2.0), hn::Add(hn::Abs(cx[k]), hn::Abs(cy[k])));
            giveUp[k] = hn::Load(d, q.giveUp);
            period[k] = hn::Load(di, q.period);
            active[k] = hn::RebindMask(d, hn::Gt(period[k], hn::Zero(di)));
        }

        HWY_INLINE void move(int from, int to)
        {
            a[to] = a[from];
            b[to] = b[from];
            radius[to] = radius[from];
            m[to] = m[from];
            linear[to] = linear[from];
            cx[to] = cx[from];
            cy[to] = cy[from];
            pointBound[to] = pointBound[from];
            giveUp[to] = giveUp[from];
            period[to] = period[from];
            active[to] = active[from];
            lanes[to] = lanes[from];
        }

        // Step j of carry() in every entry of vector k, with the operations of stepOf(),
        // belowEscapeOf() and the test of the linear growth in their order and the Sound
        // rounding: the ball, modulus and growth of each entry are those the scalar steps
        // compute. Returns whether an active entry ended.
        HWY_INLINE bool step(int k, int64_t j)
        {
            const D d;
            const DI di;
            const V two = hn::Set(d, 2.0);
            const V inflate = hn::Set(d, CycleProof::Inflate);
            const V absolute = hn::Set(d, CycleProof::Sound.absolute);
            const V r = radius[k];
            const V nextLinear = hn::Mul(linear[k], hn::Mul(two, m[k]));
            const V reach = hn::IfThenElse(hn::Le(r, hn::Set(d, CycleProof::SmallRadius)),
                                           hn::Set(d, CycleProof::SmallRadius), r);
            const V boundA = hn::Add(hn::Abs(a[k]), reach);
            const V boundB = hn::Add(hn::Abs(b[k]), reach);
            const V s = hn::Add(hn::Mul(boundA, boundA), hn::Mul(boundB, boundB));
            const V roundingError
                = hn::Add(hn::Mul(hn::Set(d, CycleProof::Sound.relative),
                                  hn::Add(hn::Mul(hn::Set(d, 6.0), s), pointBound[k])),
                          absolute);
            const V nextA = Step::real(a[k], b[k], cx[k]);
            const V nextB = Step::imag(a[k], b[k], cy[k]);
            const V nextRadius
                = hn::Add(hn::Mul(hn::Add(hn::Mul(two, m[k]), r), hn::Mul(r, inflate)),
                          hn::Add(hn::Mul(hn::Mul(two, roundingError), inflate), absolute));
            const V nextM = hn::Sqrt(hn::Add(hn::Mul(nextA, nextA), hn::Mul(nextB, nextB)));
            a[k] = nextA;
            b[k] = nextB;
            radius[k] = nextRadius;
            m[k] = nextM;
            linear[k] = nextLinear;
            const V escapeReach = hn::Mul(hn::Add(nextM, nextRadius), inflate);
            const M below = hn::Le(hn::Mul(hn::Mul(escapeReach, escapeReach), inflate),
                                   hn::Set(d, CycleProof::Sound.escapeRoom));
            const M givesUp = hn::And(hn::Gt(nextLinear, hn::Zero(d)),
                                      hn::Gt(nextRadius, hn::Mul(giveUp[k], nextLinear)));
            const VI stepNumber = hn::Set(di, j);
            const M ends = hn::And(active[k],
                                   hn::Or(hn::Or(hn::Not(below), givesUp),
                                          hn::RebindMask(d, hn::Eq(stepNumber, period[k]))));
            if (HWY_LIKELY(hn::AllFalse(d, ends)))
                return false;
            CarryLanes &q = *lanes[k];
            hn::BlendedStore(nextA, ends, d, q.a);
            hn::BlendedStore(nextB, ends, d, q.b);
            hn::BlendedStore(nextRadius, ends, d, q.radius);
            hn::BlendedStore(nextLinear, ends, d, q.linear);
            const auto endsI = hn::RebindMask(di, ends);
            hn::BlendedStore(stepNumber, endsI, di, q.stopped);
            const VI end
                = hn::IfThenElse(hn::RebindMask(di, below),
                                 hn::IfThenElse(hn::RebindMask(di, givesUp),
                                                hn::Set(di, int64_t(CycleProof::CarryEnd::GaveUp)),
                                                hn::Set(di, int64_t(CycleProof::CarryEnd::Cycle))),
                                 hn::Set(di, int64_t(CycleProof::CarryEnd::Escape)));
            hn::BlendedStore(end, endsI, di, q.end);
            active[k] = hn::AndNot(ends, active[k]);
            return true;
        }
    };

    // Steps the first Count vectors side by side from step j on, until one of them has no
    // active entry left; j is then the next step. They are copied in and out, so that the
    // copies stay in registers.
    template<int Count, typename Going>
    HWY_INLINE void untilOneEnds(Going &v, int64_t &j)
    {
        Going going = v;
        for (bool oneEnded = false; !oneEnded; ++j) {
#pragma GCC unroll 4
            for (int k = 0; k < Count; ++k) {
                if (going.step(k, j))
                    oneEnded = oneEnded || hn::AllFalse(D(), going.active[k]);
            }
        }
        v = going;
    }

    // Steps the entries of `vectors` arrays of lanes side by side, up to VectorsInFlight, each
    // until it ends; a vector whose entries have all ended leaves the others.
    template<typename Going, typename Entries>
    HWY_INLINE void sideBySide(Entries *q, int vectors)
    {
        static_assert(VectorsInFlight == 3, "one case per number of vectors");
        Going v;
        int going = 0;
        for (int k = 0; k < vectors; ++k)
            v.load(going++, q[k]);
        int64_t j = 1;
        while (going > 0) {
            for (int k = going - 1; k >= 0; --k) {
                if (hn::AllFalse(D(), v.active[k]))
                    v.move(--going, k);
            }
            if (going == 3)
                untilOneEnds<3>(v, j);
            else if (going == 2)
                untilOneEnds<2>(v, j);
            else if (going == 1)
                untilOneEnds<1>(v, j);
        }
    }

    HWY_NOINLINE inline void probeSideBySide(ProbeLanes *q, int vectors)
    {
        sideBySide<ProbeVectors>(q, vectors);
    }

    HWY_NOINLINE inline void carrySideBySide(CarryLanes *q, int vectors)
    {
        sideBySide<CarryVectors>(q, vectors);
    }

    // Fewer proofs than this run one lane at a time, which is faster for them than the vectors
    // with their bookkeeping.
    constexpr int FewestSideBySide = 3;

    // The cycle proofs due at the end of a run: their lanes, with the candidate periods, shortest
    // first, so that the proofs of one vector go similar lengths.
    struct DueProofs
    {
        int slot[Slots];
        int period[Slots];
        int count = 0;
    };

    HWY_INLINE void addInOrder(DueProofs &due, int slot, int period)
    {
        int at = due.count++;
        for (; at > 0 && due.period[at - 1] > period; --at) {
            due.slot[at] = due.slot[at - 1];
            due.period[at] = due.period[at - 1];
        }
        due.slot[at] = slot;
        due.period[at] = period;
    }

    // Runs the due proofs side by side: their probes in the lanes of vectors, the first ball of
    // each from what its probe found, the balls' steps in the lanes of vectors, and the verdict
    // of each from where its steps ended.
    HWY_NOINLINE inline void runProofsSideBySide(LanePool &p, const DueProofs &due)
    {
        const PointStates &s = p.lanes;
        ProbeLanes probes[VectorsInFlight];
        const int vectors = (due.count + Lanes - 1) / Lanes;
        for (int k = 0; k < vectors; ++k) {
            for (int lane = 0; lane < Lanes; ++lane) {
                const int entry = k * Lanes + lane;
                const bool used = entry < due.count;
                const int slot = used ? due.slot[entry] : 0;
                probes[k].a[lane] = used ? s.a[slot] : 0.0;
                probes[k].b[lane] = used ? s.b[slot] : 0.0;
                probes[k].cx[lane] = used ? s.cx[slot] : 0.0;
                probes[k].cy[lane] = used ? s.cy[slot] : 0.0;
                probes[k].closeReturn[lane] = used ? closeReturnOf(p, slot) : 0.0;
                probes[k].period[lane] = used ? due.period[entry] : 0;
            }
        }
        probeSideBySide(probes, vectors);
        ProofInFlight proofs[Slots];
        CarryLanes balls[VectorsInFlight];
        int carried = 0;
        for (int entry = 0; entry < due.count; ++entry) {
            const ProbeLanes &probed = probes[entry / Lanes];
            const int lane = entry % Lanes;
            ProofInFlight &proof = proofs[carried];
            proof.slot = due.slot[entry];
            const int64_t stopped = probed.stopped[lane];
            const bool escaped = probed.escaped[lane] != 0;
            proof.orbit = { probed.a[lane], probed.b[lane], s.count[proof.slot] + stopped };
            const CycleProof::Probe found { probed.da[lane], probed.db[lane],
                                            escaped ? int(probed.period[lane]) : int(stopped),
                                            escaped };
            if (!afterProbe(p, proof, found))
                continue;
            CarryLanes &ball = balls[carried / Lanes];
            const int at = carried % Lanes;
            ball.a[at] = proof.trap.start.a;
            ball.b[at] = proof.trap.start.b;
            ball.radius[at] = proof.trap.start.radius;
            ball.cx[at] = s.cx[proof.slot];
            ball.cy[at] = s.cy[proof.slot];
            ball.giveUp[at] = CycleProof::giveUpFactor(proof.trap.multiplier);
            ball.period[at] = proof.period;
            ++carried;
        }
        if (carried == 1) {
            ProofInFlight &proof = proofs[0];
            const int slot = proof.slot;
            afterCarry(p, proof,
                       CycleProof::carry(proof.trap.start, proof.period, s.cx[slot], s.cy[slot],
                                         CycleProof::Sound, &proof.ballSteps,
                                         proof.trap.multiplier));
            return;
        }
        if (carried == 0)
            return;
        for (int at = carried; at % Lanes != 0; ++at) {
            CarryLanes &ball = balls[at / Lanes];
            ball.a[at % Lanes] = ball.b[at % Lanes] = ball.radius[at % Lanes] = 0.0;
            ball.cx[at % Lanes] = ball.cy[at % Lanes] = ball.giveUp[at % Lanes] = 0.0;
            ball.period[at % Lanes] = 0;
        }
        carrySideBySide(balls, (carried + Lanes - 1) / Lanes);
        for (int i = 0; i < carried; ++i) {
            const CarryLanes &ball = balls[i / Lanes];
            const int at = i % Lanes;
            ProofInFlight &proof = proofs[i];
            proof.ballSteps += ball.stopped[at];
            const CycleProof::Ball last { ball.a[at], ball.b[at], ball.radius[at] };
            afterCarry(p, proof,
                       CycleProof::carryEnded(proof.trap.start, last, ball.linear[at],
                                              CycleProof::CarryEnd(ball.end[at]),
                                              proof.trap.multiplier));
        }
    }

    // Runs the cycle proofs of the lanes that are due, as before a chunk: side by side where
    // enough of them fall due together, else one at a time. Returns the lanes whose points the
    // proofs decided: proven, or escaped in the probe.
    HWY_INLINE quint32 proveDueLanes(LanePool &p)
    {
        const PointStates &s = p.lanes;
        DueProofs due;
        quint32 checked = 0;
        for (quint32 lanes = ~p.freeLanes & AllLanes; lanes; lanes &= lanes - 1) {
            const int slot = int(qCountTrailingZeroBits(lanes));
            if (s.live[slot] && s.count[slot] >= s.tryAt[slot]) {
                // Either its basin trap or its cycle proof, or a trap built on the way, may
                // decide it.
                checked |= quint32(1) << slot;
                if (hasBasinTrap(p, slot)) {
                    checkBasin(p, slot);
                    continue;
                }
                const int period = periodToTry(p, slot);
                if (period > 0)
                    addInOrder(due, slot, period);
            }
        }
        if (due.count < FewestSideBySide) {
            for (int i = 0; i < due.count; ++i)
                attemptWithPeriod(p, due.slot[i], due.period[i]);
        } else {
            runProofsSideBySide(p, due);
        }
        quint32 decided = 0;
        for (; checked; checked &= checked - 1) {
            const int slot = int(qCountTrailingZeroBits(checked));
            if (!s.live[slot] || s.count[slot] < 0)
                decided |= quint32(1) << slot;
        }
        return decided;
    }
#endif // HWY_HAVE_FLOAT64

} // namespace HWY_NAMESPACE
} // namespace FastRender
HWY_AFTER_NAMESPACE();

#endif // CORVANE_PROOFSIDEBYSIDE_INL_H_

// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's vectors of points for one SIMD target: their iteration, the screens that pick
// the orbits a proof may decide, and the checkpoints between chunks. Included by fastrender.cpp
// and by the tests of per-target code, which Highway compiles once per target; the include guard
// is toggled for each of them. Every function is inline, the ones kept out of line too, so that a
// test program holds both files.
#if defined(CORVANE_LANEITERATION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_LANEITERATION_INL_H_
#undef CORVANE_LANEITERATION_INL_H_
#else
#define CORVANE_LANEITERATION_INL_H_
#endif

#include <hwy/highway.h>

#include "cycleproof.h"
#include "escapetime.h"
#include "lanepool.h"
#include "laneproof.h"
#include "view.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

HWY_BEFORE_NAMESPACE();

namespace FastRender {
namespace HWY_NAMESPACE {
    namespace hn = hwy::HWY_NAMESPACE;

#if HWY_HAVE_FLOAT64
    // Vectors iterated side by side, so that one vector's iteration hides the latency of another's.
    constexpr int VectorsInFlight = 3;

    using D = hn::ScalableTag<double>;
    using DI = hn::RebindToSigned<D>;
    using V = hn::Vec<D>;
    using VI = hn::Vec<DI>;
    using M = hn::Mask<D>;
    using Step = EscapeTime::Step<V>;
    constexpr int Lanes = int(hn::MaxLanes(D()));
    constexpr int Slots = VectorsInFlight * Lanes;
    static_assert(Slots <= LanePool::MaxLanes, "LanePool too small for this target");
    static_assert(Slots <= 32, "one bit per lane");
    constexpr quint32 AllLanes = Slots == 32 ? ~quint32(0) : (quint32(1) << Slots) - 1;

    // The state of VectorsInFlight vectors of points while they iterate.
    struct Vectors
    {
        V a[VectorsInFlight];
        V b[VectorsInFlight];
        V sq[VectorsInFlight];
        V ab[VectorsInFlight];
        V cx[VectorsInFlight];
        V cy[VectorsInFlight];
        V ca[VectorsInFlight];
        V cb[VectorsInFlight];
        VI count[VectorsInFlight];
        M live[VectorsInFlight];
        V nearest[VectorsInFlight]; // tracked by lanes only
        VI nearestAt[VectorsInFlight];

        // Defined here, so that it is compiled for this target like the rest of the code. The
        // constructor the compiler would generate is not: on NEON it then fails to inline the
        // always-inline constructors of the vectors.
        HWY_INLINE Vectors() { }
    };

    // One iteration: the plain kernel's step, which every computation of an orbit goes through,
    // then its escape test (a'*a') + (b'*b') > 4. The square of the new value is the next
    // iteration's start, so only it and the count are carried from one iteration to the next. The
    // test is ordered, so NaN never escapes. Points that are no longer live run on unused; their
    // count stays at the iteration where they escaped. `track` follows the orbit's nearest return
    // to the checkpoint, the candidate period of a cycle proof; it is constant where the loops
    // below are unrolled, so that its test is compiled away.
    HWY_INLINE void iterate(Vectors &v, int k, V four, bool track)
    {
        const D d;
        const DI di;
        const V newA = Step::plusPoint(v.sq[k], v.cx[k]);
        const V newB = Step::plusPoint(v.ab[k], v.cy[k]);
        const V aa = hn::Mul(newA, newA);
        const V bb = hn::Mul(newB, newB);
        v.count[k] = hn::Sub(v.count[k], hn::BitCast(di, hn::VecFromMask(d, v.live[k])));
        v.live[k] = hn::AndNot(hn::Gt(hn::Add(aa, bb), four), v.live[k]);
        v.sq[k] = Step::squareReal(aa, bb);
        v.ab[k] = Step::squareImag(newA, newB);
        v.a[k] = newA;
        v.b[k] = newB;
        if (track) {
            const V da = hn::Sub(newA, v.ca[k]);
            const V db = hn::Sub(newB, v.cb[k]);
            const V distance = hn::Add(hn::Mul(da, da), hn::Mul(db, db));
            const M closer = hn::Lt(distance, v.nearest[k]);
            v.nearest[k] = hn::IfThenElse(closer, distance, v.nearest[k]);
            v.nearestAt[k] = hn::IfThenElse(hn::RebindMask(di, closer), v.count[k], v.nearestAt[k]);
        }
    }

    // Four iterations of every vector, the last compared with the checkpoint if `Compare`; the
    // vectors whose bit is set in `TrackMask` follow their nearest returns. A
    // point whose orbit equals the checkpoint exactly repeats forever; its values all passed
    // the escape test, so it never escapes. Comparing once in eight iterations finds every
    // cycle, at most a few iterations later; equality is exact and needs no tolerance.
    template<bool Compare, int TrackMask, int Count = VectorsInFlight>
    HWY_INLINE void iterateFour(Vectors &v, V four)
    {
        for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < Count; ++k)
                iterate(v, k, four, (TrackMask >> k) & 1);
        }
#pragma GCC unroll 4
        for (int k = 0; k < Count; ++k) {
            iterate(v, k, four, (TrackMask >> k) & 1);
            if (!Compare)
                continue;
            const M repeated = hn::And(hn::Eq(v.a[k], v.ca[k]), hn::Eq(v.b[k], v.cb[k]));
            v.count[k] = hn::Or(v.count[k],
                                hn::And(hn::BitCast(DI(), hn::VecFromMask(D(), repeated)),
                                        hn::Set(DI(), RepeatedFlag)));
        }
    }

    // Rounding margin of the test below: the double-precision step z*z + c is within 4e-16 of
    // the exact one for |z| <= 1/2 and |c| <= 1, and the test's own arithmetic is as close.
    constexpr double ContractionMargin = 1e-12;

    // Flags the candidates whose orbits are caught by an attracting fixed point. With w the
    // current value, f(z) = z*z + c and r = 1/4 - |w|^2 > 0 (so r <= 1/2 - |w|), every z with
    // |z - w| <= r has |f(z) - w| <= |z - w| |z + w| + |f(w) - w| <= r - r*r + |f(w) - w|. If
    // |f(w) - w| plus the rounding margin is at most r*r, the disk holds every later value of
    // the double-precision orbit, and there the magnitude stays far below 4: the point is black
    // at every depth. f(w) is the next value, as the next iteration computes it; the test
    // compares squares, so it needs no square root.
    HWY_INLINE void flagContracting(Vectors &v, int k, M candidates)
    {
        const D d;
        const V radius
            = hn::Sub(hn::Set(d, 0.25), hn::Add(hn::Mul(v.a[k], v.a[k]), hn::Mul(v.b[k], v.b[k])));
        const V room = hn::Sub(hn::Mul(radius, radius), hn::Set(d, ContractionMargin));
        const M roomy
            = hn::And(hn::And(hn::Gt(radius, hn::Zero(d)), hn::Gt(room, hn::Zero(d))), candidates);
        if (hn::AllFalse(d, roomy))
            return;
        const V stepA = hn::Sub(Step::plusPoint(v.sq[k], v.cx[k]), v.a[k]);
        const V stepB = hn::Sub(Step::plusPoint(v.ab[k], v.cy[k]), v.b[k]);
        const V step = hn::Add(hn::Mul(stepA, stepA), hn::Mul(stepB, stepB)); // |f(w) - w|^2
        const M caught = hn::And(roomy, hn::Le(step, hn::Mul(room, room)));
        v.count[k] = hn::Or(
            v.count[k],
            hn::And(hn::BitCast(DI(), hn::VecFromMask(d, caught)), hn::Set(DI(), RepeatedFlag)));
    }

    // The points that have neither escaped nor been proven.
    HWY_INLINE M goesOn(const Vectors &v, int k)
    {
        return hn::AndNot(hn::RebindMask(D(), hn::Lt(v.count[k], hn::Zero(DI()))), v.live[k]);
    }

    // The lanes where a point of any vector goes on: neither escaped nor proven.
    HWY_INLINE M anyGoesOn(const Vectors &v)
    {
        M any = goesOn(v, 0);
        for (int k = 1; k < VectorsInFlight; ++k)
            any = hn::Or(any, goesOn(v, k));
        return any;
    }

    HWY_INLINE M maskFrom(const int64_t *lanes)
    {
        return hn::RebindMask(D(), hn::MaskFromVec(hn::Load(DI(), lanes)));
    }

    HWY_INLINE void storeMask(M mask, int64_t *lanes)
    {
        hn::Store(hn::BitCast(DI(), hn::VecFromMask(D(), mask)), DI(), lanes);
    }

    // The short periods screened for below, and how close to its cycle an orbit must seem for
    // a proof to be tried: the distance it moves in one cycle at most s^2 / 16, with g' the
    // cycle's multiplier and s = (1 - |g'|^2) / 2 <= 1 - |g'|, about what the quadratic terms of
    // a ball step leave room for.
    constexpr int LongestScreenedPeriod = 6;
    constexpr double ScreenedReturn = 1.0 / 16;

    // A vector's points for the scalar proofs, one array per field.
    struct ScreenedLanes
    {
        alignas(64) double a[hn::MaxLanes(D())];
        alignas(64) double b[hn::MaxLanes(D())];
        alignas(64) double cx[hn::MaxLanes(D())];
        alignas(64) double cy[hn::MaxLanes(D())];
        alignas(64) int64_t tried[LongestScreenedPeriod + 1][hn::MaxLanes(D())];
        alignas(64) int64_t trapped[hn::MaxLanes(D())];
    };

    // The scalar proofs of flagTrappedShortCycles() for one vector's lanes, one per lane and
    // period screened in, shortest first, until one holds; sets `trapped` to RepeatedFlag where
    // one does. The lanes come in arrays of their own, so that the vectors of the caller stay in
    // registers.
    HWY_NOINLINE inline void proveTrapped(LanePool &p, ScreenedLanes &lanes)
    {
        for (int lane = 0; lane < Lanes; ++lane) {
            lanes.trapped[lane] = 0;
            for (int period = 2; period <= LongestScreenedPeriod && !lanes.trapped[lane];
                 ++period) {
                if (!lanes.tried[period][lane])
                    continue;
                int64_t ballSteps = 0;
                if (CycleProof::traps(lanes.a[lane], lanes.b[lane], period, lanes.cx[lane],
                                      lanes.cy[lane], &ballSteps))
                    lanes.trapped[lane] = RepeatedFlag;
                p.work.probeIterations += quint64(period);
                p.work.ballSteps += quint64(ballSteps);
            }
        }
    }

    // Flags the candidates whose orbits a cycle proof of a short period traps from their current
    // value (CycleProof::traps(), whose argument is in cycleproof.cpp), as most orbits in the
    // bulbs of those periods are long before they repeat exactly; the shortest period that
    // seems to fit is tried first. The screen only picks the lanes worth the scalar proof: it
    // decides nothing itself, and its own rounding does not matter. The values it compares are
    // the orbit's next ones, as the loop computes them. It takes the vectors first, first + 1,
    // ... first + Count - 1 side by side, so that their chains of iterations overlap.
    template<int Count>
    HWY_INLINE void flagTrappedShortCycles(LanePool &p, Vectors &v, int first, const M *candidates)
    {
        const D d;
        M some = candidates[0];
        for (int i = 1; i < Count; ++i)
            some = hn::Or(some, candidates[i]);
        if (hn::AllFalse(d, some))
            return;
        V a[std::size_t(Count)];
        V b[std::size_t(Count)];
        V multiplier[std::size_t(Count)]; // squared: |g'|^2 = product of 4|w_j|^2
        M screened[std::size_t(Count)][LongestScreenedPeriod + 1];
        M picked[std::size_t(Count)]; // any period, per vector
        for (int i = 0; i < Count; ++i)
            picked[i] = hn::FirstN(d, 0);
#pragma GCC unroll 4
        for (int i = 0; i < Count; ++i) {
            const int k = first + i;
            a[i] = Step::plusPoint(v.sq[k], v.cx[k]);
            b[i] = Step::plusPoint(v.ab[k], v.cy[k]);
            multiplier[i] = hn::Mul(hn::Set(d, 4.0),
                                    hn::Add(hn::Mul(v.a[k], v.a[k]), hn::Mul(v.b[k], v.b[k])));
        }
        for (int period = 2; period <= LongestScreenedPeriod; ++period) {
#pragma GCC unroll 4
            for (int i = 0; i < Count; ++i) {
                const int k = first + i;
                multiplier[i] = hn::Mul(
                    multiplier[i],
                    hn::Mul(hn::Set(d, 4.0), hn::Add(hn::Mul(a[i], a[i]), hn::Mul(b[i], b[i]))));
                const V nextA = Step::real(a[i], b[i], v.cx[k]);
                b[i] = Step::imag(a[i], b[i], v.cy[k]);
                a[i] = nextA;
                const V da = hn::Sub(a[i], v.a[k]);
                const V db = hn::Sub(b[i], v.b[k]);
                const V moved = hn::Add(hn::Mul(da, da), hn::Mul(db, db));
                // (1 - |g'|^2) / 2 <= 1 - |g'|, without a square root.
                const V room = hn::Mul(hn::Set(d, 0.5), hn::Sub(hn::Set(d, 1.0), multiplier[i]));
                const V allowed = hn::Mul(hn::Set(d, ScreenedReturn), hn::Mul(room, room));
                screened[i][period] = hn::And(
                    candidates[i],
                    hn::And(hn::Gt(room, hn::Zero(d)), hn::Le(moved, hn::Mul(allowed, allowed))));
                picked[i] = hn::Or(picked[i], screened[i][period]);
            }
        }
        ScreenedLanes lanes;
        for (int i = 0; i < Count; ++i) {
            if (hn::AllFalse(d, picked[i]))
                continue;
            const int k = first + i;
            hn::Store(v.a[k], d, lanes.a);
            hn::Store(v.b[k], d, lanes.b);
            hn::Store(v.cx[k], d, lanes.cx);
            hn::Store(v.cy[k], d, lanes.cy);
            for (int period = 2; period <= LongestScreenedPeriod; ++period)
                storeMask(screened[i][period], lanes.tried[period]);
            proveTrapped(p, lanes);
            v.count[k] = hn::Or(v.count[k], hn::Load(DI(), lanes.trapped));
        }
    }

    // A field that vectors carry: its array in Vectors and in the lanes' state, and whether
    // storeState() writes it back (the points do not change, and settleVector() stores the
    // nearest returns itself). The arrays are template arguments, so that the list below
    // compiles to plain member accesses and the vectors stay in registers.
    template<auto OfVectors, auto OfLanes, bool WrittenBack>
    struct Carried
    {
        static constexpr auto InVectors = OfVectors;
        static constexpr auto InLanes = OfLanes;
        static constexpr bool Stored = WrittenBack;
    };

    HWY_INLINE void loadField(V &to, const double *from)
    {
        to = hn::Load(D(), from);
    }

    HWY_INLINE void loadField(VI &to, const int64_t *from)
    {
        to = hn::Load(DI(), from);
    }

    HWY_INLINE void loadField(M &to, const int64_t *from)
    {
        to = maskFrom(from);
    }

    HWY_INLINE void storeField(V from, double *to)
    {
        hn::Store(from, D(), to);
    }

    HWY_INLINE void storeField(VI from, int64_t *to)
    {
        hn::Store(from, DI(), to);
    }

    HWY_INLINE void storeField(M from, int64_t *to)
    {
        storeMask(from, to);
    }

    template<typename Field>
    HWY_INLINE void storeIfStored(const Vectors &v, PointStates &s, int k)
    {
        if constexpr (Field::Stored)
            storeField((v.*Field::InVectors)[k], (s.*Field::InLanes) + k * Lanes);
    }

    // Vector k of the fields, loaded from the lanes' state or stored there, in the list's order.
    template<typename... Fields>
    struct CarriedFields
    {
        HWY_INLINE static void load(const PointStates &s, Vectors &v, int k)
        {
            (loadField((v.*Fields::InVectors)[k], (s.*Fields::InLanes) + k * Lanes), ...);
        }

        HWY_INLINE static void store(const Vectors &v, PointStates &s, int k)
        {
            (storeIfStored<Fields>(v, s, k), ...);
        }
    };

    // The fields of a lane that vectors carry: all but the checkpoint's schedule and the search
    // for a period, which only settleVector() and the proofs use.
    using CarriedByVectors
        = CarriedFields<Carried<&Vectors::a, &PointStates::a, true>,
                        Carried<&Vectors::b, &PointStates::b, true>,
                        Carried<&Vectors::sq, &PointStates::sq, true>,
                        Carried<&Vectors::ab, &PointStates::ab, true>,
                        Carried<&Vectors::cx, &PointStates::cx, false>,
                        Carried<&Vectors::cy, &PointStates::cy, false>,
                        Carried<&Vectors::ca, &PointStates::ca, true>,
                        Carried<&Vectors::cb, &PointStates::cb, true>,
                        Carried<&Vectors::count, &PointStates::count, true>,
                        Carried<&Vectors::live, &PointStates::live, true>,
                        Carried<&Vectors::nearest, &PointStates::nearest, false>,
                        Carried<&Vectors::nearestAt, &PointStates::nearestAt, false>>;

    HWY_INLINE void storeState(const Vectors &v, PointStates &s, int vectors = VectorsInFlight)
    {
        for (int k = 0; k < vectors; ++k)
            CarriedByVectors::store(v, s, k);
    }

    HWY_INLINE void loadLanes(const PointStates &s, Vectors &v, int vectors)
    {
#pragma GCC unroll 4
        for (int k = 0; k < vectors; ++k)
            CarriedByVectors::load(s, v, k);
    }

    // After a chunk, for vector k: flags the orbits caught by a fixed point where the checkpoint
    // is due, moves the due checkpoints (Brent: the checkpoint moves to the current value as the
    // count doubles, which also starts a new search for a candidate period) and returns the
    // lanes that are done: escaped, proven, or at the depth.
    HWY_INLINE quint32 settleVector(LanePool &p, Vectors &v, int k)
    {
        const D d;
        const DI di;
        PointStates &s = p.lanes;
        const int at = k * Lanes;
        const VI checkpointAt = hn::Load(di, s.checkpointAt + at);
        const M due
            = hn::And(v.live[k],
                      hn::RebindMask(d, hn::Gt(v.count[k], hn::Sub(checkpointAt, hn::Set(di, 1)))));
        if (!hn::AllFalse(d, due)) {
            flagContracting(v, k, due);
            const M candidates = hn::And(due, goesOn(v, k));
            flagTrappedShortCycles<1>(p, v, k, &candidates);
        }
        // An orbit that turned NaN stays NaN and never escapes: black at every depth.
        const M proven = hn::AndNot(hn::AndNot(hn::Ne(v.a[k], v.a[k]), goesOn(v, k)), v.live[k]);
        const VI lastCount = hn::Set(di, int64_t(p.maxIterations) - 1);
        const M done = hn::Or(hn::Or(hn::Not(v.live[k]), proven),
                              hn::RebindMask(d, hn::Gt(v.count[k], lastCount)));
        const M moves = hn::AndNot(done, due);
        const auto movesI = hn::RebindMask(di, moves);
        v.ca[k] = hn::IfThenElse(moves, v.a[k], v.ca[k]);
        v.cb[k] = hn::IfThenElse(moves, v.b[k], v.cb[k]);
        v.nearest[k] = hn::IfThenElse(moves, hn::Set(d, std::numeric_limits<double>::infinity()),
                                      v.nearest[k]);
        v.nearestAt[k] = hn::IfThenElse(movesI, v.count[k], v.nearestAt[k]);
        hn::Store(hn::IfThenElse(movesI, v.count[k], hn::Load(di, s.windowStart + at)), di,
                  s.windowStart + at);
        hn::Store(hn::IfThenElse(movesI, hn::Add(v.count[k], v.count[k]), checkpointAt), di,
                  s.checkpointAt + at);
        hn::Store(hn::IfThenElse(movesI, hn::Add(v.count[k], hn::Set(di, MaxPeriod)),
                                 hn::Load(di, s.searchUntil + at)),
                  di, s.searchUntil + at);
        hn::Store(v.nearest[k], d, s.nearest + at);
        hn::Store(v.nearestAt[k], di, s.nearestAt + at);
        if (hn::AllFalse(d, done))
            return 0;
        alignas(64) int64_t doneLanes[hn::MaxLanes(D())];
        storeMask(done, doneLanes);
        quint32 freed = 0;
        for (int lane = 0; lane < Lanes; ++lane) {
            if (doneLanes[lane] && p.pixel[at + lane])
                freed |= quint32(1) << (at + lane);
        }
        return freed;
    }

    template<int TrackMask, int Count = VectorsInFlight>
    HWY_INLINE void iterateChunk(Vectors &v, V four)
    {
        for (int i = 0; i < ChunkIterations; i += 8) {
            iterateFour<false, TrackMask, Count>(v, four);
            iterateFour<true, TrackMask, Count>(v, four);
        }
    }

    // One chunk of the first vector alone, or of the first two.
    HWY_INLINE void iterateChunkOfFirst(Vectors &v, V four, int trackMask, int vectors)
    {
        static_assert(VectorsInFlight == 3, "one case per combination of tracking vectors");
        if (vectors == 1) {
            if (trackMask & 1)
                return iterateChunk<1, 1>(v, four);
            return iterateChunk<0, 1>(v, four);
        }
        switch (trackMask & 3) {
        case 0:
            return iterateChunk<0, 2>(v, four);
        case 1:
            return iterateChunk<1, 2>(v, four);
        case 2:
            return iterateChunk<2, 2>(v, four);
        default:
            return iterateChunk<3, 2>(v, four);
        }
    }

    // One chunk of every vector, the vectors that track compiled as such.
    HWY_INLINE void iterateChunk(Vectors &v, V four, int trackMask)
    {
        static_assert(VectorsInFlight == 3, "one case per combination of tracking vectors");
        switch (trackMask) {
        case 0:
            return iterateChunk<0>(v, four);
        case 1:
            return iterateChunk<1>(v, four);
        case 2:
            return iterateChunk<2>(v, four);
        case 3:
            return iterateChunk<3>(v, four);
        case 4:
            return iterateChunk<4>(v, four);
        case 5:
            return iterateChunk<5>(v, four);
        case 6:
            return iterateChunk<6>(v, four);
        default:
            return iterateChunk<7>(v, four);
        }
    }

#endif // HWY_HAVE_FLOAT64

} // namespace HWY_NAMESPACE
} // namespace FastRender

#if HWY_HAVE_FLOAT64
// The plane's points and the loop's step for this target's vectors, instantiated within the
// target's region, so that they are compiled with the target's instructions like the code that
// calls them (the templates' own definitions are outside every target's region).
template FastRender::HWY_NAMESPACE::V View::planeCoordinate(FastRender::HWY_NAMESPACE::V,
                                                            FastRender::HWY_NAMESPACE::V,
                                                            FastRender::HWY_NAMESPACE::V);
template FastRender::HWY_NAMESPACE::V
    FastRender::HWY_NAMESPACE::Step::squareReal(FastRender::HWY_NAMESPACE::V,
                                                FastRender::HWY_NAMESPACE::V);
template FastRender::HWY_NAMESPACE::V
    FastRender::HWY_NAMESPACE::Step::squareImag(FastRender::HWY_NAMESPACE::V,
                                                FastRender::HWY_NAMESPACE::V);
template FastRender::HWY_NAMESPACE::V
    FastRender::HWY_NAMESPACE::Step::plusPoint(FastRender::HWY_NAMESPACE::V,
                                               FastRender::HWY_NAMESPACE::V);
template FastRender::HWY_NAMESPACE::V FastRender::HWY_NAMESPACE::Step::real(
    FastRender::HWY_NAMESPACE::V, FastRender::HWY_NAMESPACE::V, FastRender::HWY_NAMESPACE::V);
template FastRender::HWY_NAMESPACE::V FastRender::HWY_NAMESPACE::Step::imag(
    FastRender::HWY_NAMESPACE::V, FastRender::HWY_NAMESPACE::V, FastRender::HWY_NAMESPACE::V);
#endif

HWY_AFTER_NAMESPACE();

#endif // CORVANE_LANEITERATION_INL_H_

// SPDX-License-Identifier: GPL-3.0-or-later
// Highway compiles this file once per SIMD target and the pass functions pick the best one the
// CPU supports at run time. Which targets are compiled is set for corvanecore as a whole (see
// src/CMakeLists.txt), so that the tests see the same set: on x86-64 SSSE3, SSE4, AVX2 and
// AVX-512, on arm64 NEON, and on both the portable one-lane target HWY_SCALAR below them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fastrender.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

#include "escapetime.h"
#include "fastrender.h"

#include <QtAlgorithms>
#include <QtMath>

#include <cstdint>
#include <limits>

#ifndef FASTRENDER_SHARED_HELPERS
#define FASTRENDER_SHARED_HELPERS
namespace FastRender {
namespace {

    // The same contract without SIMD and without proofs: every pending point of the row through the
    // plain kernel, at once. For targets without double-precision vectors.
    [[maybe_unused]] void renderRowWithoutSimd(LanePool &lanes, double centerX, double centerY,
                                               double scaleFactor, int y, int halfWidth,
                                               uint *scanLine, const uchar *proven)
    {
        const double ay = y * scaleFactor + centerY;
        for (int x = -halfWidth; x < halfWidth; ++x) {
            uint &pixel = scanLine[x + halfWidth];
            if (pixel != EscapeTime::Black) {
                lanes.anyEscaped = true;
                continue;
            }
            if (proven[x + halfWidth])
                continue;
            const double ax = x * scaleFactor + centerX;
            const int numIterations = EscapeTime::iterationCount(ax, ay, lanes.maxIterations);
            lanes.laneIterations += quint64(numIterations);
            if (numIterations < lanes.maxIterations) {
                pixel = lanes.colormap[numIterations % EscapeTime::ColormapSize];
                lanes.anyEscaped = true;
            }
        }
    }

    // The count of a free lane: it iterates 0, which stays 0 and never meets its NaN checkpoint.
    // The count is negative, so it never reaches the depth or a checkpoint; it reads as repeated,
    // which frees nothing, as a free lane has no pixel.
    constexpr int64_t IdleCount = std::numeric_limits<int64_t>::min() / 2;

    // Set in the count of a point proven never to escape: its orbit met its checkpoint, or is
    // caught next to a fixed point. The count goes on below it, so an escaped point keeps its
    // count in the other bits.
    constexpr int64_t RepeatedFlag = std::numeric_limits<int64_t>::min();

    void makeIdle(PointStates &s, int slot)
    {
        s.a[slot] = s.b[slot] = s.sq[slot] = s.ab[slot] = s.cx[slot] = s.cy[slot] = 0.0;
        s.ca[slot] = s.cb[slot] = std::numeric_limits<double>::quiet_NaN();
        s.count[slot] = IdleCount;
        s.checkpointAt[slot] = 0;
        s.live[slot] = -1;
    }

    // What becomes of a point after its iterations so far.
    enum class Outcome { Coloured, Proven, Black, GoesOn };

    // Escaped before the depth: coloured; repeats exactly, is caught next to a fixed point or is
    // NaN: proven black at every depth; at the depth: black in this pass (a deeper pass computes
    // it again). The plain kernel stops at the depth: an escape in or after that iteration is
    // black.
    Outcome outcome(const PointStates &s, int entry, int64_t depth)
    {
        const int64_t count = s.count[entry];
        if (!s.live[entry])
            return (count & ~RepeatedFlag) < depth ? Outcome::Coloured : Outcome::Black;
        if (count < 0 || s.a[entry] != s.a[entry])
            return Outcome::Proven;
        return count < depth ? Outcome::GoesOn : Outcome::Black;
    }

    uint colourOf(const PointStates &s, int entry, const uint *colormap)
    {
        return colormap[(s.count[entry] & ~RepeatedFlag) % EscapeTime::ColormapSize];
    }

} // namespace
} // namespace FastRender
#endif // FASTRENDER_SHARED_HELPERS

HWY_BEFORE_NAMESPACE();
namespace FastRender {
namespace HWY_NAMESPACE {
    namespace hn = hwy::HWY_NAMESPACE;

    int64_t targetOfThisCode()
    {
        return HWY_TARGET;
    }

#if HWY_HAVE_FLOAT64

    // Vectors iterated side by side, so that one vector's iteration hides the latency of another's.
    constexpr int VectorsInFlight = 3;

    using D = hn::ScalableTag<double>;
    using DI = hn::RebindToSigned<D>;
    using V = hn::Vec<D>;
    using VI = hn::Vec<DI>;
    using M = hn::Mask<D>;
    constexpr int Lanes = int(hn::MaxLanes(D()));
    constexpr int Slots = VectorsInFlight * Lanes;
    static_assert(Slots <= LanePool::MaxLanes, "LanePool too small for this target");
    static_assert(Slots <= 32, "one bit per lane");
    constexpr quint32 AllLanes = Slots == 32 ? ~quint32(0) : (quint32(1) << Slots) - 1;

    // A batch hands its points on to lanes at the end of a chunk once half of them are done, so
    // that the done ones stop idling; past BatchIterations, already once DoneInLongBatch are.
    constexpr int DoneInLongBatch = 2;
    constexpr int GoingOnInShortBatch = Slots / 2;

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

        // Defined here, so that it is compiled for this target like the rest of the code. The
        // constructor the compiler would generate is not: on NEON it then fails to inline the
        // always-inline constructors of the vectors.
        HWY_INLINE Vectors() { }
    };

    // One iteration of the plain kernel's operations in its order: a' = (a*a - b*b) + ax and
    // b' = (2*a)*b + ay; then the escape test (a'*a') + (b'*b') > 4. The squares and (2*a')*b'
    // are the next iteration's, so only they and the count are carried from one iteration to
    // the next. The test is ordered, so NaN never escapes. Points that are no longer live run
    // on unused; their count stays at the iteration where they escaped.
    HWY_INLINE void iterate(Vectors &v, int k, V four)
    {
        const D d;
        const DI di;
        const V newA = hn::Add(v.sq[k], v.cx[k]);
        const V newB = hn::Add(v.ab[k], v.cy[k]);
        const V aa = hn::Mul(newA, newA);
        const V bb = hn::Mul(newB, newB);
        v.count[k] = hn::Sub(v.count[k], hn::BitCast(di, hn::VecFromMask(d, v.live[k])));
        v.live[k] = hn::AndNot(hn::Gt(hn::Add(aa, bb), four), v.live[k]);
        v.sq[k] = hn::Sub(aa, bb);
        v.ab[k] = hn::Mul(hn::Mul(hn::Set(d, 2.0), newA), newB);
        v.a[k] = newA;
        v.b[k] = newB;
    }

    // Four iterations of every vector, the last compared with the checkpoint if `Compare`. A
    // point whose orbit equals the checkpoint exactly repeats forever; its values all passed
    // the escape test, so it never escapes. Comparing once in eight iterations finds every
    // cycle, at most a few iterations later; equality is exact and needs no tolerance.
    template<bool Compare>
    HWY_INLINE void iterateFour(Vectors &v, V four)
    {
        for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < VectorsInFlight; ++k)
                iterate(v, k, four);
        }
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            iterate(v, k, four);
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
        const V stepA = hn::Sub(hn::Add(v.sq[k], v.cx[k]), v.a[k]);
        const V stepB = hn::Sub(hn::Add(v.ab[k], v.cy[k]), v.b[k]);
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

    HWY_INLINE void storeState(const Vectors &v, PointStates &s)
    {
        for (int k = 0; k < VectorsInFlight; ++k) {
            const int at = k * Lanes;
            hn::Store(v.a[k], D(), s.a + at);
            hn::Store(v.b[k], D(), s.b + at);
            hn::Store(v.sq[k], D(), s.sq + at);
            hn::Store(v.ab[k], D(), s.ab + at);
            hn::Store(v.ca[k], D(), s.ca + at);
            hn::Store(v.cb[k], D(), s.cb + at);
            hn::Store(v.count[k], DI(), s.count + at);
            storeMask(v.live[k], s.live + at);
        }
    }

    // Whether none of the next Slots points has escaped or been proven yet.
    HWY_INLINE bool allPending(const uint *pixels, const uchar *proven)
    {
        uint settled = 0;
        for (int entry = 0; entry < Slots; ++entry)
            settled |= (pixels[entry] ^ EscapeTime::Black) | proven[entry];
        return settled == 0;
    }

    // The batch's points for the columns x, x + 1, ... x + Slots - 1 from the centre: x*scale +
    // centerX, with the same operations as one point at a time.
    HWY_INLINE void stageColumns(LanePool &p, int x, double scaleFactor, double centerX)
    {
        const D d;
        const hn::Rebind<int32_t, D> d32;
        const V scale = hn::Set(d, scaleFactor);
        const V center = hn::Set(d, centerX);
        for (int k = 0; k < VectorsInFlight; ++k) {
            const int at = k * Lanes;
            const V column = hn::PromoteTo(d, hn::Iota(d32, x + at));
            hn::Store(hn::Add(hn::Mul(column, scale), center), d, p.batch.cx + at);
        }
    }

    // Iterates the batch's points from z = c, all with the same count, until every one has
    // escaped or is proven, or for BatchIterations (at most to the depth, in steps of 8), or
    // longer while nearly all go on. The checkpoint starts on c and moves every 16 iterations up to
    // BatchIterations, where short cycles are the rule, then at every power-of-two count (Brent).
    void runBatch(LanePool &p, double ay)
    {
        const D d;
        const V four = hn::Set(d, 4.0);
        Vectors v;
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            v.cx[k] = hn::Load(d, p.batch.cx + ptrdiff_t(k) * Lanes);
            v.cy[k] = hn::Set(d, ay);
            v.a[k] = v.ca[k] = v.cx[k];
            v.b[k] = v.cb[k] = v.cy[k];
            v.sq[k] = hn::Sub(hn::Mul(v.a[k], v.a[k]), hn::Mul(v.b[k], v.b[k]));
            v.ab[k] = hn::Mul(hn::Mul(hn::Set(d, 2.0), v.a[k]), v.b[k]);
            v.count[k] = hn::Zero(DI());
            v.live[k] = hn::FirstN(d, size_t(Lanes));
        }
        // Most points of a wide view escape within a few iterations.
        iterateFour<false>(v, four);
        int64_t count = 4;
        if (hn::AllFalse(d, anyGoesOn(v))) {
            p.laneIterations += quint64(count) * Slots;
            storeState(v, p.batch);
            return;
        }
        iterateFour<true>(v, four);
        count = 8;
        for (;; count += 8) {
            // Most interior orbits are caught by 16 iterations, most of the rest by 64; beyond
            // the batch's length the test follows the checkpoint's doublings.
            if (count == 16 || count == 64
                || (count > BatchIterations && (count & (count - 1)) == 0)) {
#pragma GCC unroll 4
                for (int k = 0; k < VectorsInFlight; ++k)
                    flagContracting(v, k, v.live[k]);
            }
            if ((count & (count - 1)) == 0 || (count <= BatchIterations && count % 16 == 0)) {
#pragma GCC unroll 4
                for (int k = 0; k < VectorsInFlight; ++k) {
                    v.ca[k] = v.a[k];
                    v.cb[k] = v.b[k];
                }
            }
            // Done when no point goes on: all escaped or proven.
            if (hn::AllFalse(d, anyGoesOn(v)))
                break;
            // Lanes cost more per iteration than a batch, but a batch's done points idle; the
            // batch stops where a lane's chunk would.
            if (count >= p.maxIterations)
                break;
            if (count % ChunkIterations == 0) {
                size_t goingOn = 0;
                for (int k = 0; k < VectorsInFlight; ++k)
                    goingOn += hn::CountTrue(d, hn::AndNot(hn::Ne(v.a[k], v.a[k]), goesOn(v, k)));
                if (goingOn < size_t(count >= BatchIterations ? Slots - DoneInLongBatch
                                                              : GoingOnInShortBatch))
                    break;
            }
            iterateFour<false>(v, four);
            iterateFour<true>(v, four);
        }
        p.laneIterations += quint64(count) * Slots;
        storeState(v, p.batch);
    }

    // Runs every lane one chunk of iterations, then frees the lanes that are done and moves the
    // checkpoints that are due.
    void runChunk(LanePool &p)
    {
        const D d;
        const DI di;
        const V four = hn::Set(d, 4.0);
        PointStates &s = p.lanes;

        // Free lanes iterate a harmless point.
        for (quint32 lanes = p.freeLanes & ~p.idleLanes & AllLanes; lanes; lanes &= lanes - 1)
            makeIdle(s, int(qCountTrailingZeroBits(lanes)));
        p.idleLanes = p.freeLanes;

        Vectors v;
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const int at = k * Lanes;
            v.a[k] = hn::Load(d, s.a + at);
            v.b[k] = hn::Load(d, s.b + at);
            v.sq[k] = hn::Load(d, s.sq + at);
            v.ab[k] = hn::Load(d, s.ab + at);
            v.cx[k] = hn::Load(d, s.cx + at);
            v.cy[k] = hn::Load(d, s.cy + at);
            v.ca[k] = hn::Load(d, s.ca + at);
            v.cb[k] = hn::Load(d, s.cb + at);
            v.count[k] = hn::Load(di, s.count + at);
            v.live[k] = maskFrom(s.live + at);
        }
        for (int i = 0; i < ChunkIterations; i += 8) {
            iterateFour<false>(v, four);
            iterateFour<true>(v, four);
        }
        p.laneIterations += quint64(ChunkIterations) * Slots;

        const VI lastCount = hn::Set(di, int64_t(p.maxIterations) - 1);
        quint32 freed = 0;
        for (int k = 0; k < VectorsInFlight; ++k) {
            const int at = k * Lanes;
            // As the count doubles, the checkpoint moves and an orbit may be caught for good.
            const VI checkpointAt = hn::Load(di, s.checkpointAt + at);
            const M due = hn::And(
                v.live[k],
                hn::RebindMask(d, hn::Gt(v.count[k], hn::Sub(checkpointAt, hn::Set(di, 1)))));
            if (!hn::AllFalse(d, due))
                flagContracting(v, k, due);
            // An orbit that turned NaN stays NaN and never escapes: black at every depth.
            const M proven
                = hn::AndNot(hn::AndNot(hn::Ne(v.a[k], v.a[k]), goesOn(v, k)), v.live[k]);
            const M done = hn::Or(hn::Or(hn::Not(v.live[k]), proven),
                                  hn::RebindMask(d, hn::Gt(v.count[k], lastCount)));
            // Brent: the checkpoint moves to the current value as the count doubles.
            const M moves = hn::AndNot(done, due);
            v.ca[k] = hn::IfThenElse(moves, v.a[k], v.ca[k]);
            v.cb[k] = hn::IfThenElse(moves, v.b[k], v.cb[k]);
            hn::Store(hn::IfThenElse(hn::RebindMask(di, moves), hn::Add(v.count[k], v.count[k]),
                                     checkpointAt),
                      di, s.checkpointAt + at);
            if (hn::AllFalse(d, done))
                continue;
            alignas(64) int64_t doneLanes[hn::MaxLanes(D())];
            storeMask(done, doneLanes);
            for (int lane = 0; lane < Lanes; ++lane) {
                if (doneLanes[lane] && p.pixel[at + lane])
                    freed |= quint32(1) << (at + lane);
            }
        }
        storeState(v, s);
        for (p.freeLanes |= freed; freed; freed &= freed - 1) {
            const int slot = int(qCountTrailingZeroBits(freed));
            switch (outcome(s, slot, p.maxIterations)) {
            case Outcome::Coloured:
                *p.pixel[slot] = colourOf(s, slot, p.colormap);
                p.anyEscaped = true;
                break;
            case Outcome::Proven:
                *p.proven[slot] = 1;
                break;
            case Outcome::Black:
            case Outcome::GoesOn: // not done: cannot happen for a freed lane
                break;
            }
            p.pixel[slot] = nullptr;
        }
    }

    // Writes the results of the batch's points that are done; the others wait for a lane.
    // Locals keep the pixel stores from forcing reloads of what they cannot change.
    void settleBatch(LanePool &p, int entries, uint *scanLine, uchar *proven)
    {
        const PointStates &w = p.batch;
        const int64_t depth = p.maxIterations;
        const uint *colormap = p.colormap;
        bool anyEscaped = false;
        int waiting = 0;
        for (int entry = 0; entry < entries; ++entry) {
            const int at = p.batchColumn[entry];
            switch (outcome(w, entry, depth)) {
            case Outcome::Coloured:
                scanLine[at] = colourOf(w, entry, colormap);
                anyEscaped = true;
                break;
            case Outcome::Proven:
                proven[at] = 1;
                break;
            case Outcome::GoesOn:
                p.waitingEntry[waiting++] = entry;
                break;
            case Outcome::Black:
                break;
            }
        }
        p.anyEscaped = p.anyEscaped || anyEscaped;
        p.waitingBegin = 0;
        p.waitingEnd = waiting;
    }

    void renderRowOnTarget(LanePool &p, double centerX, double centerY, double scaleFactor, int y,
                           int halfWidth, uint *scanLine, uchar *proven)
    {
        const int width = 2 * halfWidth;
        const double ay = y * scaleFactor + centerY;
        int column = 0;
        for (;;) {
            // Points that go on after their batch take the free lanes.
            while ((p.freeLanes & AllLanes) != 0 && p.waitingBegin < p.waitingEnd) {
                const int slot = int(qCountTrailingZeroBits(p.freeLanes & AllLanes));
                const int entry = p.waitingEntry[p.waitingBegin++];
                const int at = p.batchColumn[entry];
                PointStates &s = p.lanes;
                const PointStates &w = p.batch;
                s.a[slot] = w.a[entry];
                s.b[slot] = w.b[entry];
                s.sq[slot] = w.sq[entry];
                s.ab[slot] = w.ab[entry];
                s.cx[slot] = w.cx[entry];
                s.cy[slot] = ay;
                s.ca[slot] = w.ca[entry];
                s.cb[slot] = w.cb[entry];
                s.count[slot] = w.count[entry];
                // The checkpoint moves next at the power of two above the batch's count.
                s.checkpointAt[slot] = int64_t(qNextPowerOfTwo(quint64(w.count[entry])));
                s.live[slot] = -1;
                p.pixel[slot] = scanLine + at;
                p.proven[slot] = proven + at;
                p.freeLanes &= ~(quint32(1) << slot);
                p.idleLanes &= p.freeLanes;
            }
            if ((p.freeLanes & AllLanes) == 0) {
                runChunk(p);
                continue;
            }

            // A new batch from the row's next pending points: in one go where the next Slots
            // columns are all pending, as in every shallow pass, else column by column.
            int entries = 0;
            if (column + Slots <= width && allPending(scanLine + column, proven + column)) {
                stageColumns(p, column - halfWidth, scaleFactor, centerX);
                for (int entry = 0; entry < Slots; ++entry)
                    p.batchColumn[entry] = column + entry;
                entries = Slots;
                column += Slots;
            }
            for (; column < width && entries < Slots; ++column) {
                if (scanLine[column] != EscapeTime::Black) {
                    p.anyEscaped = true; // escaped in a shallower pass, with the same count
                    continue;
                }
                if (proven[column])
                    continue;
                p.batchColumn[entries] = column;
                p.batch.cx[entries] = (column - halfWidth) * scaleFactor + centerX;
                ++entries;
            }
            if (entries == 0)
                return; // the lanes still in flight finish during the next rows
            // The rest of the batch iterates a point that escapes at once.
            for (int entry = entries; entry < Slots; ++entry)
                p.batch.cx[entry] = 4.0;
            runBatch(p, ay);
            settleBatch(p, entries, scanLine, proven);
        }
    }

    bool finishPassOnTarget(LanePool &p)
    {
        while ((p.freeLanes & AllLanes) != AllLanes)
            runChunk(p);
        return p.anyEscaped;
    }
#else // no double-precision vectors on this target

    void renderRowOnTarget(LanePool &p, double centerX, double centerY, double scaleFactor, int y,
                           int halfWidth, uint *scanLine, uchar *proven)
    {
        renderRowWithoutSimd(p, centerX, centerY, scaleFactor, y, halfWidth, scanLine, proven);
    }

    bool finishPassOnTarget(LanePool &p)
    {
        return p.anyEscaped;
    }

#endif // HWY_HAVE_FLOAT64

} // namespace HWY_NAMESPACE
} // namespace FastRender
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace FastRender {

HWY_EXPORT(renderRowOnTarget);
HWY_EXPORT(finishPassOnTarget);
HWY_EXPORT(targetOfThisCode);

void startPass(LanePool &lanes, int maxIterations, const uint *colormap)
{
    lanes.maxIterations = maxIterations;
    lanes.colormap = colormap;
    lanes.anyEscaped = false;
    lanes.laneIterations = 0;
    lanes.freeLanes = ~quint32(0);
    lanes.idleLanes = 0;
    lanes.waitingBegin = lanes.waitingEnd = 0;
    for (uint *&pixel : lanes.pixel)
        pixel = nullptr;
}

void renderRow(LanePool &lanes, double centerX, double centerY, double scaleFactor, int y,
               int halfWidth, uint *scanLine, uchar *proven)
{
    if (halfWidth <= 0)
        return;
    HWY_DYNAMIC_DISPATCH(renderRowOnTarget)
    (lanes, centerX, centerY, scaleFactor, y, halfWidth, scanLine, proven);
}

bool finishPass(LanePool &lanes)
{
    return HWY_DYNAMIC_DISPATCH(finishPassOnTarget)(lanes);
}

int64_t compiledTargets()
{
    return HWY_TARGETS;
}

const char *dispatchedTargetName()
{
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(targetOfThisCode)());
}

} // namespace FastRender
#endif // HWY_ONCE

// SPDX-License-Identifier: GPL-3.0-or-later
// Highway compiles this file once per SIMD target and the pass functions pick the best one the
// CPU supports at run time. Which targets are compiled is set once for every per-target source
// (corvane_highway in src/CMakeLists.txt), so that the tests see the same set: on x86-64 SSSE3,
// SSE4, AVX2 and AVX-512, on arm64 NEON, and on both the portable one-lane target HWY_SCALAR below
// them. Here are the batches and the lanes' schedule of each target; the vectors' iteration is in
// laneiteration-inl.h, the cycle proofs run side by side in proofsidebyside-inl.h, and what all
// targets share in lanepool.h and laneproof.h. The entry points are declared in fastrender.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fastrender.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

#include "laneiteration-inl.h"
#include "proofsidebyside-inl.h"

#include "fastrender.h"

#include "colormap.h"
#include "lanepool.h"
#include "laneproof.h"
#include "view.h"

#include <QtAlgorithms>
#include <QtMath>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace FastRender {
namespace HWY_NAMESPACE {
    namespace hn = hwy::HWY_NAMESPACE;

    int64_t targetOfThisCode()
    {
        return HWY_TARGET;
    }

#if HWY_HAVE_FLOAT64

    // A batch hands its points on to lanes at the end of a chunk once half of them are done, so
    // that the done ones stop idling; past BatchIterations, already once DoneInLongBatch are.
    constexpr int DoneInLongBatch = 2;
    constexpr int GoingOnInShortBatch = Slots / 2;
    // A batch whose points all go on hands them on here, so that cycle proofs can start.
    constexpr int LongestBatch = 8 * ChunkIterations;
    static_assert(LongestBatch % ChunkIterations == 0, "batches hand over at the end of a chunk");

    // Whether none of the next Slots points has escaped or been proven yet.
    HWY_INLINE bool allPending(const uint *pixels, const uchar *proven)
    {
        uint settled = 0;
        for (int entry = 0; entry < Slots; ++entry)
            settled |= (pixels[entry] ^ Colormap::Black) | proven[entry];
        return settled == 0;
    }

    // The real parts of vector k's points in the batch. For adjacent columns from batchFirst,
    // through View::planeCoordinate(), with the same operations as one point at a time; entries
    // past the batch's size get a point that escapes at once.
    HWY_INLINE V batchPoints(const LanePool &p, int k)
    {
        const D d;
        const int at = k * Lanes;
        if (p.batchFirst < 0)
            return hn::Load(d, p.batch.cx + at);
        const hn::Rebind<int32_t, D> d32;
        const V column = hn::PromoteTo(d, hn::Iota(d32, p.batchFirst - p.view.centreColumn() + at));
        const V cx
            = View::planeCoordinate(column, hn::Set(d, p.view.scale), hn::Set(d, p.view.centerX));
        return hn::IfThenElse(hn::FirstN(d, size_t(std::max(p.batchEntries - at, 0))), cx,
                              hn::Set(d, 4.0));
    }

    // In the first pass of a view, where the Slots points from `column` all escape in their first
    // iteration, as most points of a wide view do, writes their colour, that of count 1, without
    // a batch. The step from z = c goes through the plain kernel's, as every iteration does.
    HWY_INLINE bool escapeAtOnce(LanePool &p, int column, double ay, uint *scanLine)
    {
        const D d;
        const hn::Rebind<int32_t, D> d32;
        const V scale = hn::Set(d, p.view.scale);
        const V center = hn::Set(d, p.view.centerX);
        const V cy = hn::Set(d, ay);
        M stays = hn::FirstN(d, 0);
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const V columns
                = hn::PromoteTo(d, hn::Iota(d32, column - p.view.centreColumn() + k * Lanes));
            const V cx = View::planeCoordinate(columns, scale, center);
            const V newA = Step::real(cx, cy, cx);
            const V newB = Step::imag(cx, cy, cy);
            const V magnitude = hn::Add(hn::Mul(newA, newA), hn::Mul(newB, newB));
            stays = hn::Or(stays, hn::Not(hn::Gt(magnitude, hn::Set(d, 4.0))));
        }
        if (!hn::AllFalse(d, stays))
            return false;
        std::fill_n(scanLine + column, Slots, Colormap::escapedColour(p.colormap, 1));
        p.anyEscaped = true;
        p.work.laneIterations += Slots;
        return true;
    }

    // Whether every point of the vectors has escaped. Before their eighth iteration no point can
    // have been proven, so that is where none goes on.
    HWY_INLINE bool allEscaped(const Vectors &v)
    {
        return hn::AllFalse(D(), anyGoesOn(v));
    }

    // The batch's first four iterations, as iterateFour<false, 0>() computes them, tested after
    // the first, the second and the fourth. Returns the count by which every point had escaped,
    // else 0.
    HWY_INLINE int64_t firstFour(Vectors &v, V four)
    {
        for (int64_t count = 1; count <= 4; ++count) {
#pragma GCC unroll 4
            for (int k = 0; k < VectorsInFlight; ++k)
                iterate(v, k, four, false);
            if (count != 3 && allEscaped(v))
                return count;
        }
        return 0;
    }

    // Iterates the batch's points from z = c, all with the same count, until every one has
    // escaped or is proven, or for BatchIterations (at most to the depth, in steps of 8), or
    // longer while nearly all go on. The checkpoint starts on c and moves every 16 iterations up to
    // BatchIterations, where short cycles are the rule, then at every power-of-two count (Brent).
    // Returns whether all the points escaped within four iterations and before the depth: only
    // their counts are stored then.
    bool runBatch(LanePool &p, double ay)
    {
        const D d;
        const V four = hn::Set(d, 4.0);
        Vectors v;
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            v.cx[k] = batchPoints(p, k);
            v.cy[k] = hn::Set(d, ay);
            v.a[k] = v.ca[k] = v.cx[k];
            v.b[k] = v.cb[k] = v.cy[k];
            v.sq[k] = Step::squareReal(hn::Mul(v.a[k], v.a[k]), hn::Mul(v.b[k], v.b[k]));
            v.ab[k] = Step::squareImag(v.a[k], v.b[k]);
            v.count[k] = hn::Zero(DI());
            v.live[k] = hn::FirstN(d, size_t(Lanes));
        }
        // Most points of a wide view escape within a few iterations, many after one or two.
        const int64_t escapedBy = firstFour(v, four);
        if (escapedBy == 1)
            p.tryAtOnce = true; // the next points may well escape at once too
        if (escapedBy != 0) {
            p.work.laneIterations += quint64(escapedBy) * Slots;
            if (escapedBy >= p.maxIterations) { // some may have escaped at the depth: black
                storeState(v, p.batch);
                return false;
            }
            for (int k = 0; k < VectorsInFlight; ++k)
                hn::Store(v.count[k], DI(), p.batch.count + ptrdiff_t(k) * Lanes);
            return true;
        }
        // The points that go on take their lanes from there.
        for (int k = 0; k < VectorsInFlight; ++k)
            hn::Store(v.cx[k], d, p.batch.cx + ptrdiff_t(k) * Lanes);
        iterateFour<true, 0>(v, four);
        int64_t count = 8;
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
            if (count >= p.maxIterations || count >= LongestBatch)
                break;
            if (count % ChunkIterations == 0) {
                size_t goingOn = 0;
                for (int k = 0; k < VectorsInFlight; ++k)
                    goingOn += hn::CountTrue(d, hn::AndNot(hn::Ne(v.a[k], v.a[k]), goesOn(v, k)));
                if (goingOn < size_t(count >= BatchIterations ? Slots - DoneInLongBatch
                                                              : GoingOnInShortBatch))
                    break;
            }
            iterateFour<false, 0>(v, four);
            iterateFour<true, 0>(v, four);
        }
        p.work.laneIterations += quint64(count) * Slots;
        // Points that go on to lanes after the first pass are tried near short cycles once here,
        // outside the batch's loop, which is the cheaper for it.
        if (!p.freshPass && count < p.maxIterations) {
            M candidates[VectorsInFlight];
            for (int k = 0; k < VectorsInFlight; ++k)
                candidates[k] = goesOn(v, k);
            flagTrappedShortCycles<VectorsInFlight>(p, v, 0, candidates);
        }
        storeState(v, p.batch);
        return false;
    }

    // Free lanes iterate a harmless point, and lanes whose cycle proof is due try it.
    // Returns the lanes whose points the proofs decided: proven, or escaped in the probe.
    quint32 prepareLanes(LanePool &p)
    {
        PointStates &s = p.lanes;
        for (quint32 lanes = p.freeLanes & ~p.idleLanes & AllLanes; lanes; lanes &= lanes - 1)
            makeIdle(s, int(qCountTrailingZeroBits(lanes)));
        p.idleLanes = p.freeLanes;
        return proveDueLanes(p);
    }

    // Writes the results of the freed lanes' points and frees the lanes; an undecided point
    // keeps its state for the next pass.
    void releaseLanes(LanePool &p, quint32 freed)
    {
        const PointStates &s = p.lanes;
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
                if (p.resumeEntry[slot] && s.live[slot])
                    saveResumed(p, slot);
                break;
            case Outcome::GoesOn: // not done: cannot happen for a freed lane
                Q_UNREACHABLE();
                break;
            }
            p.pixel[slot] = nullptr;
            p.basin[slot].clear();
        }
    }

    // Chunks run back to back, up to LongestRun iterations, until a lane is due for anything
    // that needs it between chunks: its checkpoint, its next cycle proof, or the start or end of
    // its search for a period. Those may come up to LatestEvent iterations late, which only moves
    // when they happen, as the counts of a chunk's end are multiples of ChunkIterations either
    // way; the depth is met exactly. A lane whose point escapes or is proven meanwhile idles
    // until the run ends. Short runs cost more between them than their lanes' idling does.
    constexpr int64_t LongestRun = int64_t(16) * ChunkIterations;
    constexpr int64_t LatestEvent = int64_t(7) * ChunkIterations;

    struct ChunkRun
    {
        int trackMask; // the vectors with a lane that looks for a candidate period, one bit each
        int chunks;
    };

    // A lane looks for a candidate period once its orbit has gone on long enough, until its
    // window since the checkpoint has given a candidate that was tried or passed the longest
    // period. The other vectors skip that search, which costs about as much as the iteration
    // itself; most orbits that reach the lanes escape or repeat exactly before they search, and
    // the others need only the first returns of each window.
    HWY_INLINE ChunkRun planRun(const LanePool &p)
    {
        const PointStates &s = p.lanes;
        int trackMask = 0;
        int64_t soonest = LongestRun;
        for (int slot = 0; slot < Slots; ++slot) {
            const int64_t count = s.count[slot];
            if (count < 0) // idle or proven
                continue;
            int64_t next = s.checkpointAt[slot];
            if (s.tryAt[slot] > count) // one that is overdue waits for a deeper pass
                next = std::min(next, s.tryAt[slot]);
            if (count < TrackFrom) {
                next = std::min(next, TrackFrom);
            } else if (count < s.searchUntil[slot]) {
                trackMask |= 1 << (slot / Lanes);
                next = std::min(next, s.searchUntil[slot]);
            }
            soonest = std::min({ soonest, next - count + LatestEvent, p.maxIterations - count });
        }
        const int64_t chunks = (soonest + ChunkIterations - 1) / ChunkIterations;
        return { trackMask, int(std::clamp<int64_t>(chunks, 1, LongestRun / ChunkIterations)) };
    }

    // Runs the lanes of the first `Count` vectors one chunk of iterations, or a few back to
    // back, then frees the lanes that are done. The other vectors' lanes must be free.
    template<int Count>
    void runChunkOf(LanePool &p)
    {
        const V four = hn::Set(D(), 4.0);
        // Lanes decided by their proofs are freed at once, for the caller to fill, rather than
        // idling through a run.
        const quint32 decided = prepareLanes(p);
        if (decided != 0) {
            releaseLanes(p, decided);
            return;
        }
        const ChunkRun run = planRun(p);
        Vectors v;
        loadLanes(p.lanes, v, Count);
        for (int chunk = 0; chunk < run.chunks; ++chunk) {
            if (Count < VectorsInFlight)
                iterateChunkOfFirst(v, four, run.trackMask, Count);
            else
                iterateChunk(v, four, run.trackMask);
        }
        p.work.laneIterations += quint64(ChunkIterations) * quint64(run.chunks) * Count * Lanes;
        quint32 freed = 0;
        for (int k = 0; k < Count; ++k)
            freed |= settleVector(p, v, k);
        storeState(v, p.lanes, Count);
        releaseLanes(p, freed);
    }

    void runChunk(LanePool &p)
    {
        runChunkOf<VectorsInFlight>(p);
    }

    // Moves the point in lane `from` to the free lane `to`, state, pixel and all.
    void moveLane(LanePool &p, int from, int to)
    {
        copyLane(p.lanes, from, p.lanes, to);
        p.pixel[to] = p.pixel[from];
        p.proven[to] = p.proven[from];
        p.resumeEntry[to] = p.resumeEntry[from];
        p.record[to] = p.record[from];
        p.basin[to] = std::move(p.basin[from]);
        p.basin[from].clear();
        p.pixel[from] = nullptr;
        p.freeLanes = (p.freeLanes | (quint32(1) << from)) & ~(quint32(1) << to);
        p.idleLanes &= p.freeLanes;
    }

    // Once the points still in flight at the end of a pass fit in fewer vectors, they move into
    // the first ones and only those iterate: the others would idle.
    void gatherIntoFirstVectors(LanePool &p, int vectors)
    {
        const quint32 first = (quint32(1) << (vectors * Lanes)) - 1;
        for (quint32 lanes = ~p.freeLanes & AllLanes & ~first; lanes; lanes &= lanes - 1) {
            const int to = int(qCountTrailingZeroBits(p.freeLanes & first));
            moveLane(p, int(qCountTrailingZeroBits(lanes)), to);
        }
    }

    HWY_INLINE int columnOf(const LanePool &p, int entry)
    {
        return p.batchFirst >= 0 ? p.batchFirst + entry : p.batchColumn[entry];
    }

    // Writes the results of the batch's points that are done; the others wait for a lane.
    // Locals keep the pixel stores from forcing reloads of what they cannot change.
    void settleBatch(LanePool &p, int entries, uint *scanLine, uchar *proven)
    {
        const PointStates &w = p.batch;
        const int64_t depth = p.maxIterations;
        const uint *colormap = p.colormap;
        // The first pass writes every pixel, the others only the new colours.
        const bool writeBlack = p.freshPass;
        bool anyEscaped = false;
        int waiting = 0;
        for (int entry = 0; entry < entries; ++entry) {
            const int at = columnOf(p, entry);
            switch (outcome(w, entry, depth)) {
            case Outcome::Coloured:
                scanLine[at] = colourOf(w, entry, colormap);
                anyEscaped = true;
                continue;
            case Outcome::Proven:
                proven[at] = 1;
                break;
            case Outcome::GoesOn:
                p.waitingEntry[waiting++] = entry;
                notePending(p, at);
                break;
            case Outcome::Black:
                notePending(p, at);
                break;
            }
            if (writeBlack)
                scanLine[at] = Colormap::Black;
        }
        p.anyEscaped = p.anyEscaped || anyEscaped;
        p.waitingBegin = 0;
        p.waitingEnd = waiting;
    }

    // The same for a batch whose points all escaped: only colours to write.
    void colourBatch(LanePool &p, int entries, uint *scanLine)
    {
        const int64_t *count = p.batch.count;
        const uint *colormap = p.colormap;
        if (p.batchFirst >= 0) {
            uint *pixel = scanLine + p.batchFirst;
            for (int entry = 0; entry < entries; ++entry)
                pixel[entry] = Colormap::escapedColour(colormap, count[entry]);
        } else {
            for (int entry = 0; entry < entries; ++entry)
                scanLine[p.batchColumn[entry]] = Colormap::escapedColour(colormap, count[entry]);
        }
        p.anyEscaped = true;
        p.waitingBegin = p.waitingEnd = 0;
    }

    // Points that go on after their batch take the free lanes with the state the batch left.
    // The checkpoint moves to the current value, which starts the search for a candidate period,
    // and moves next at the power of two above the batch's count.
    void fillLanesFromBatch(LanePool &p, double ay, uint *scanLine, uchar *proven,
                            uint32_t *resumeRow)
    {
        while ((p.freeLanes & AllLanes) != 0 && p.waitingBegin < p.waitingEnd) {
            const int slot = int(qCountTrailingZeroBits(p.freeLanes & AllLanes));
            const int entry = p.waitingEntry[p.waitingBegin++];
            const int at = columnOf(p, entry);
            PointStates &s = p.lanes;
            const PointStates &w = p.batch;
            copyLane(w, entry, s, slot);
            const int64_t count = s.count[slot];
            s.ca[slot] = s.a[slot];
            s.cb[slot] = s.b[slot];
            s.checkpointAt[slot] = int64_t(qNextPowerOfTwo(quint64(count)));
            s.nearest[slot] = std::numeric_limits<double>::infinity();
            s.nearestAt[slot] = s.windowStart[slot] = count;
            s.tryAt[slot] = count + ChunkIterations;
            s.searchUntil[slot] = count + MaxPeriod;
            occupyLane(p, slot, ay, scanLine + at, proven + at,
                       resumeRow ? resumeRow + at : nullptr, 0);
        }
    }

    // Whether the next Slots points, none escaped, proven or resumed, can start in one go.
    HWY_INLINE bool allFresh(const uint *pixels, const uchar *proven, const uint32_t *resumeRow)
    {
        if (!allPending(pixels, proven))
            return false;
        if (!resumeRow)
            return true;
        uint32_t resumed = 0;
        for (int entry = 0; entry < Slots; ++entry)
            resumed |= resumeRow[entry];
        return resumed == 0;
    }

    // Collects the row's next points for a batch from `column` on, up to the row's end: adjacent
    // columns in the first pass and where the next Slots columns are all fresh, else column by
    // column. Resumed points go to lanes directly. Returns the batch's size, 0 at the end of the
    // row, or -1 when stopped.
    int stageBatch(LanePool &p, int &column, double ay, uint *scanLine, uchar *proven,
                   uint32_t *resumeRow)
    {
        const int end = p.rowEnd;
        if (p.freshPass
            || (column + Slots <= end
                && allFresh(scanLine + column, proven + column,
                            resumeRow ? resumeRow + column : nullptr))) {
            const int entries = std::min(Slots, end - column);
            if (entries <= 0)
                return 0;
            p.batchFirst = column;
            p.batchEntries = entries;
            column += entries;
            return entries;
        }
        p.batchFirst = -1;
        int entries = 0;
        for (; column < end && entries < Slots; ++column) {
            if (scanLine[column] != Colormap::Black) {
                p.anyEscaped = true; // escaped in a shallower pass, with the same count
                continue;
            }
            if (proven[column])
                continue;
            if (resumeRow && resumeRow[column] != 0) {
                while ((p.freeLanes & AllLanes) == 0) {
                    if (stopRequested(p))
                        return -1;
                    runChunk(p);
                }
                resumeInLane(p, int(qCountTrailingZeroBits(p.freeLanes & AllLanes)), column, ay,
                             scanLine, proven, resumeRow);
                notePending(p, column);
                continue;
            }
            p.batchColumn[entries] = column;
            p.batch.cx[entries] = p.view.planeX(column);
            ++entries;
        }
        // The rest of the batch iterates a point that escapes at once.
        for (int entry = entries; entry < Slots; ++entry)
            p.batch.cx[entry] = 4.0;
        return entries;
    }

    // Renders the row's pending points within `span`, which it narrows to those still pending or
    // in flight when it returns.
    bool renderRowOnTarget(LanePool &p, int row, uint *scanLine, uchar *proven, uint32_t *resumeRow,
                           RowSpan &span)
    {
        const double ay = p.view.planeY(row);
        int column = p.freshPass ? 0 : span.begin;
        p.rowEnd = p.freshPass ? p.width : span.end;
        p.pendingBegin = p.rowEnd;
        p.pendingEnd = 0;
        p.tryAtOnce = true;
        for (;;) {
            fillLanesFromBatch(p, ay, scanLine, proven, resumeRow);
            if ((p.freeLanes & AllLanes) == 0) {
                if (stopRequested(p))
                    return false;
                runChunk(p);
                continue;
            }
            // Tried until it fails, and again once a batch has escaped at once.
            if (p.tryAtOnce && p.freshPass && p.maxIterations > 1) {
                while (column + Slots <= p.rowEnd && escapeAtOnce(p, column, ay, scanLine))
                    column += Slots;
                p.tryAtOnce = false;
            }
            const int entries = stageBatch(p, column, ay, scanLine, proven, resumeRow);
            if (entries < 0)
                return false;
            if (entries == 0) {
                span = pendingSpan(p);
                return true; // the lanes still in flight finish during the next rows
            }
            if (runBatch(p, ay))
                colourBatch(p, entries, scanLine);
            else
                settleBatch(p, entries, scanLine, proven);
        }
    }

    bool finishPassOnTarget(LanePool &p)
    {
        while ((p.freeLanes & AllLanes) != AllLanes) {
            if (stopRequested(p))
                return false;
            const int inFlight = int(qPopulationCount(~p.freeLanes & AllLanes));
            const int vectors = (inFlight + Lanes - 1) / Lanes;
            gatherIntoFirstVectors(p, vectors);
            if (vectors == 1)
                runChunkOf<1>(p);
            else if (vectors == 2)
                runChunkOf<2>(p);
            else
                runChunk(p);
        }
        return true;
    }
#else // no double-precision vectors on this target

    bool renderRowOnTarget(LanePool &p, int row, uint *scanLine, uchar *proven, uint32_t *,
                           RowSpan &span)
    {
        return renderRowWithoutSimd(p, row, scanLine, proven, &span);
    }

    bool finishPassOnTarget(LanePool &)
    {
        return true;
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

bool renderRowOnBestTarget(LanePool &lanes, int row, uint *scanLine, uchar *proven,
                           uint32_t *resumeRow, RowSpan &span)
{
    return HWY_DYNAMIC_DISPATCH(renderRowOnTarget)(lanes, row, scanLine, proven, resumeRow, span);
}

bool finishPassOnBestTarget(LanePool &lanes)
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

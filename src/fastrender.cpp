// SPDX-License-Identifier: GPL-3.0-or-later
// Highway compiles this file once per SIMD target and the pass functions pick the best one the
// CPU supports at run time. Which targets are compiled is set for corvanecore as a whole (see
// src/CMakeLists.txt), so that the tests see the same set: on x86-64 SSSE3, SSE4, AVX2 and
// AVX-512, on arm64 NEON, and on both the portable one-lane target HWY_SCALAR below them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fastrender.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

#include "cycleproof.h"
#include "escapetime.h"
#include "fastrender.h"

#include <QtAlgorithms>
#include <QtMath>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#ifndef FASTRENDER_SHARED_HELPERS
#define FASTRENDER_SHARED_HELPERS
namespace FastRender {

// Every point first runs in a batch of the row's next pending points, side by side from z = c,
// for up to BatchIterations iterations; most points escape or are proven there, and in a pass no
// deeper than that all of them are done. A batch whose points nearly all go on runs longer; one
// that is half done hands its points on earlier. The points that go on take a lane, which they
// keep until they are done; lanes are refilled, checkpoints moved and cycle proofs tried between
// chunks of ChunkIterations. Batches hand over at multiples of ChunkIterations. A point that runs
// past the depth within its last chunk is judged by the count at which it stopped, as the plain
// kernel would have stopped it; one that is still undecided keeps its state for the next pass.
constexpr int BatchIterations = 96;
constexpr int ChunkIterations = 32;
static_assert(BatchIterations % ChunkIterations == 0, "batches hand over at the end of a chunk");

// The iteration state of a set of points, one entry per point.
struct PointStates
{
    static constexpr int Capacity = 32;

    alignas(64) double a[Capacity]; // the orbit's current value
    alignas(64) double b[Capacity];
    alignas(64) double sq[Capacity]; // a*a - b*b and (2*a)*b, for the next iteration
    alignas(64) double ab[Capacity];
    alignas(64) double cx[Capacity]; // the point
    alignas(64) double cy[Capacity];
    alignas(64) double ca[Capacity]; // the checkpoint
    alignas(64) double cb[Capacity];
    alignas(64) int64_t count[Capacity]; // sign bit set: proven never to escape
    alignas(64) int64_t checkpointAt[Capacity]; // count from which the checkpoint moves next
    alignas(64) int64_t live[Capacity]; // masks, all bits set or clear: not yet escaped
    // The candidate period of lanes: the nearest return to the checkpoint since it was set.
    alignas(64) double nearest[Capacity]; // squared distance
    alignas(64) int64_t nearestAt[Capacity]; // count of that value
    alignas(64) int64_t windowStart[Capacity]; // count of the checkpoint
    alignas(64) int64_t tryAt[Capacity]; // count from which the next cycle proof is due
    alignas(64) int64_t searchUntil[Capacity]; // count up to which lanes track the nearest return
};

// The state of an undecided point between passes; the point itself follows from its pixel.
struct ResumeRecord
{
    double a;
    double b;
    double ca;
    double cb;
    double nearest;
    int64_t count;
    int64_t checkpointAt;
    int64_t nearestAt;
    int64_t windowStart;
    int64_t tryAt;
    int64_t searchUntil;
};

// The resumed points of a view: per computed pixel the number of its record, 0 for none.
struct ResumeStore
{
    uint32_t *index = nullptr;
    std::size_t indexBytes = 0;
    bool indexMapped = false; // else from the renderer's allocator
    ResumeRecord *records = nullptr; // records[0] is unused
    uint32_t capacity = 0; // records that fit, the unused one included
    uint32_t used = 1;

    ~ResumeStore()
    {
        if (indexMapped)
            munmap(index, indexBytes);
        else
            std::free(index);
        std::free(records);
    }
};

// The columns [begin, end) of a row outside which all its points are coloured or proven.
struct RowSpan
{
    int begin;
    int end;
};

// The points in flight during one pass, and the view they belong to. A plain block of memory,
// so that a pass needs no allocation; each SIMD target uses as many entries as it iterates at
// once.
struct LanePool
{
    static constexpr int MaxLanes = PointStates::Capacity;

    PointStates lanes;
    uint *pixel[MaxLanes]; // where the lane's result goes; null for a free lane
    uchar *proven[MaxLanes];
    uint32_t *resumeEntry[MaxLanes]; // the point's entry in the resume index; null for none
    uint32_t record[MaxLanes]; // the point's record, 0 if it has none yet
    quint32 freeLanes = 0; // one bit per lane
    quint32 idleLanes = 0; // free lanes whose state has been made harmless

    PointStates batch;
    int batchColumn[MaxLanes]; // the batch's points
    int waitingEntry[MaxLanes]; // those that wait for a lane
    int waitingBegin = 0;
    int waitingEnd = 0;

    double centerX = 0.0;
    double centerY = 0.0;
    double scaleFactor = 0.0;
    int halfWidth = 0;
    int maxIterations = 0;
    const uint *colormap = nullptr;
    ResumeStore *resume = nullptr; // null: undecided points start again in the next pass
    const std::atomic<bool> *const *stopFlags = nullptr;
    bool anyEscaped = false;
    // The first pass of a view computes every point from the start, in batches of adjacent
    // columns, and reads no pixel, mark or resume entry.
    bool freshPass = false;
    bool tryAtOnce = false; // in the first pass, whether the next points may all escape at once
    // The row being rendered: its batch's points are the columns batchFirst, batchFirst + 1, ...
    // when that is not negative, else those of batchColumn; the row ends at rowEnd; its points
    // left pending by this pass lie within [pendingBegin, pendingEnd).
    int batchFirst = -1;
    int batchEntries = 0;
    int rowEnd = 0;
    int pendingBegin = 0;
    int pendingEnd = 0;
    quint64 laneIterations = 0;
    quint64 probeIterations = 0;
    quint64 ballSteps = 0;
    quint64 resumedPoints = 0;
};

namespace {

    bool stopRequested(const LanePool &p)
    {
        return p.stopFlags
            && ((p.stopFlags[0] && p.stopFlags[0]->load())
                || (p.stopFlags[1] && p.stopFlags[1]->load()));
    }

    // The span of a row's pending points, from the first and past the last one seen; empty
    // where there were none.
    RowSpan pendingSpan(const LanePool &p)
    {
        return p.pendingBegin < p.pendingEnd ? RowSpan { p.pendingBegin, p.pendingEnd }
                                             : RowSpan { 0, 0 };
    }

    void notePending(LanePool &p, int column)
    {
        p.pendingBegin = std::min(p.pendingBegin, column);
        p.pendingEnd = std::max(p.pendingEnd, column + 1);
    }

    // The same contract without SIMD and without proofs: every pending point of the row through
    // the plain kernel, at once. For targets without double-precision vectors, and for views
    // without marks (proven and span null: the whole row).
    bool renderRowWithoutSimd(LanePool &lanes, int y, uint *scanLine, const uchar *proven,
                              RowSpan *span)
    {
        const double ay = y * lanes.scaleFactor + lanes.centerY;
        const int halfWidth = lanes.halfWidth;
        const bool wholeRow = !span || lanes.freshPass;
        const int end = wholeRow ? 2 * halfWidth : span->end;
        lanes.pendingBegin = end;
        lanes.pendingEnd = 0;
        for (int column = wholeRow ? 0 : span->begin; column < end; ++column) {
            uint &pixel = scanLine[column];
            if (!lanes.freshPass) {
                if (pixel != EscapeTime::Black) {
                    lanes.anyEscaped = true;
                    continue;
                }
                if (proven && proven[column])
                    continue;
            }
            const double ax = (column - halfWidth) * lanes.scaleFactor + lanes.centerX;
            const int numIterations = EscapeTime::iterationCount(ax, ay, lanes.maxIterations);
            lanes.laneIterations += quint64(numIterations);
            if (numIterations < lanes.maxIterations) {
                pixel = lanes.colormap[numIterations % EscapeTime::ColormapSize];
                lanes.anyEscaped = true;
            } else {
                pixel = EscapeTime::Black;
                notePending(lanes, column);
            }
        }
        if (span)
            *span = pendingSpan(lanes);
        return !stopRequested(lanes);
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
        s.nearest[slot] = 0.0;
        s.nearestAt[slot] = s.windowStart[slot] = 0;
        s.tryAt[slot] = std::numeric_limits<int64_t>::max();
        s.searchUntil[slot] = 0;
    }

    // The longest period a cycle proof tries: longer cycles are rare, and a wrong candidate
    // costs its length in iterations one lane at a time.
    constexpr int64_t MaxPeriod = 4096;
    // An orbit that returns no closer to the checkpoint than this (2^-13, squared) is too far
    // from any cycle for a ball around it to be trapped.
    constexpr double FarthestReturn = 0x1p-26;
    // A return within twice the distance of the window's nearest (squared: four times), after
    // fewer iterations than the candidate, is taken as the cycle's period instead.
    constexpr double ShorterReturn = 4.0;
    // The count from which lanes look for candidate periods.
    constexpr int64_t TrackFrom = 2048;
    // The count from which a candidate that fails as not attracting is tried at twice its
    // length; earlier, most such candidates are transients, and the next window finds the
    // period.
    constexpr int64_t DoubleFrom = 16384;

    // The next cycle proof of a lane's orbit (see cycleproof.cpp). Its candidate period is the
    // step of the orbit's nearest return to the checkpoint so far, trusted once the orbit has
    // gone on for twice as long after the checkpoint; the checkpoint moves as the count
    // doubles, so the candidate is found afresh. The proof's probe iterates the orbit itself,
    // exactly as the lanes would, so its iterations are not repeated. A point that would pass
    // the pass's depth in the probe waits for a deeper pass.
    void attemptProof(LanePool &p, int slot)
    {
        PointStates &s = p.lanes;
        const int64_t count = s.count[slot];
        const int64_t period = s.nearestAt[slot] - s.windowStart[slot];
        const int64_t seen = count - s.windowStart[slot];
        if (period <= 0 || period > MaxPeriod) {
            s.tryAt[slot] = count + std::max<int64_t>(ChunkIterations, seen);
            return;
        }
        if (seen < 2 * period) {
            s.tryAt[slot] = s.windowStart[slot] + 2 * period;
            return;
        }
        if (!(s.nearest[slot] <= FarthestReturn)) {
            s.tryAt[slot] = count + std::max<int64_t>(ChunkIterations, seen);
            return;
        }
        if (count + period > p.maxIterations)
            return;
        // The candidate is taken: the window's search is over.
        s.searchUntil[slot] = 0;
        CycleProof::Orbit orbit { s.a[slot], s.b[slot], count };
        int64_t ballSteps = 0;
        CycleProof::Attempt attempt
            = CycleProof::attempt(orbit, int(period), s.cx[slot], s.cy[slot], &ballSteps,
                                  CycleProof::Sound, ShorterReturn * s.nearest[slot]);
        // A candidate whose cycle does not attract (multiplier >= 1) may be half the cycle: a
        // long orbit tries twice the period next, with the probe's own next iterations.
        if (count >= DoubleFrom && attempt.verdict == CycleProof::Verdict::Unproven
            && attempt.retryAfter == 0 && 2 * int64_t(attempt.period) <= MaxPeriod
            && orbit.count + 2 * int64_t(attempt.period) <= p.maxIterations)
            attempt = CycleProof::attempt(orbit, 2 * attempt.period, s.cx[slot], s.cy[slot],
                                          &ballSteps);
        s.nearestAt[slot] = s.windowStart[slot] + attempt.period;
        p.probeIterations += quint64(orbit.count - count);
        p.ballSteps += quint64(ballSteps);
        const double a = orbit.a;
        const double b = orbit.b;
        s.a[slot] = a;
        s.b[slot] = b;
        s.sq[slot] = a * a - b * b;
        s.ab[slot] = (2 * a) * b;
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

    // Keeps the state of a lane's point that is undecided at the end of the pass, if its
    // record fits.
    void saveResumed(LanePool &p, int slot)
    {
        ResumeStore &store = *p.resume;
        uint32_t id = p.record[slot];
        if (id == 0) {
            if (store.used >= store.capacity)
                return;
            id = store.used++;
        }
        const PointStates &s = p.lanes;
        ResumeRecord &r = store.records[id];
        r.a = s.a[slot];
        r.b = s.b[slot];
        r.ca = s.ca[slot];
        r.cb = s.cb[slot];
        r.nearest = s.nearest[slot];
        r.count = s.count[slot];
        r.checkpointAt = s.checkpointAt[slot];
        r.nearestAt = s.nearestAt[slot];
        r.windowStart = s.windowStart[slot];
        r.tryAt = s.tryAt[slot];
        r.searchUntil = s.searchUntil[slot];
        *p.resumeEntry[slot] = id;
    }

    // Gives a free lane to the point at `column` of the row at ay, where its pixel and its mark
    // are; its state is filled in by the caller.
    void occupyLane(LanePool &p, int slot, double ay, uint *pixel, uchar *proven,
                    uint32_t *resumeEntry, uint32_t record)
    {
        p.lanes.cy[slot] = ay;
        p.lanes.live[slot] = -1;
        p.pixel[slot] = pixel;
        p.proven[slot] = proven;
        p.resumeEntry[slot] = resumeEntry;
        p.record[slot] = record;
        p.freeLanes &= ~(quint32(1) << slot);
        p.idleLanes &= p.freeLanes;
    }

    // Moves a resumed point into a free lane; its record stays its own for the next pass.
    void resumeInLane(LanePool &p, int slot, int column, double ay, uint *scanLine, uchar *proven,
                      uint32_t *resumeRow)
    {
        const uint32_t id = resumeRow[column];
        const ResumeRecord &r = p.resume->records[id];
        PointStates &s = p.lanes;
        s.a[slot] = r.a;
        s.b[slot] = r.b;
        s.sq[slot] = r.a * r.a - r.b * r.b;
        s.ab[slot] = (2 * r.a) * r.b;
        s.cx[slot] = (column - p.halfWidth) * p.scaleFactor + p.centerX;
        s.ca[slot] = r.ca;
        s.cb[slot] = r.cb;
        s.nearest[slot] = r.nearest;
        s.count[slot] = r.count;
        s.checkpointAt[slot] = r.checkpointAt;
        s.nearestAt[slot] = r.nearestAt;
        s.windowStart[slot] = r.windowStart;
        s.tryAt[slot] = r.tryAt;
        s.searchUntil[slot] = r.searchUntil;
        resumeRow[column] = 0;
        occupyLane(p, slot, ay, scanLine + column, proven + column, resumeRow + column, id);
        ++p.resumedPoints;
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
    // A batch whose points all go on hands them on here, so that cycle proofs can start.
    constexpr int LongestBatch = 8 * ChunkIterations;
    static_assert(LongestBatch % ChunkIterations == 0, "batches hand over at the end of a chunk");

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

    // One iteration of the plain kernel's operations in its order: a' = (a*a - b*b) + ax and
    // b' = (2*a)*b + ay; then the escape test (a'*a') + (b'*b') > 4. The squares and (2*a')*b'
    // are the next iteration's, so only they and the count are carried from one iteration to
    // the next. The test is ordered, so NaN never escapes. Points that are no longer live run
    // on unused; their count stays at the iteration where they escaped. `track` follows the
    // orbit's nearest return to the checkpoint, the candidate period of a cycle proof; it is
    // constant where the loops below are unrolled, so that its test is compiled away.
    HWY_INLINE void iterate(Vectors &v, int k, V four, bool track)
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
    HWY_NOINLINE void proveTrapped(LanePool &p, ScreenedLanes &lanes)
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
                p.probeIterations += quint64(period);
                p.ballSteps += quint64(ballSteps);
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
            a[i] = hn::Add(v.sq[k], v.cx[k]);
            b[i] = hn::Add(v.ab[k], v.cy[k]);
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
                const V nextA = hn::Add(hn::Sub(hn::Mul(a[i], a[i]), hn::Mul(b[i], b[i])), v.cx[k]);
                b[i] = hn::Add(hn::Mul(hn::Mul(hn::Set(d, 2.0), a[i]), b[i]), v.cy[k]);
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

    HWY_INLINE void storeState(const Vectors &v, PointStates &s, int vectors = VectorsInFlight)
    {
        for (int k = 0; k < vectors; ++k) {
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

    // The real parts of vector k's points in the batch. For adjacent columns from batchFirst,
    // x*scale + centerX with x the column from the centre, with the same operations as one point
    // at a time; entries past the batch's size get a point that escapes at once.
    HWY_INLINE V batchPoints(const LanePool &p, int k)
    {
        const D d;
        const int at = k * Lanes;
        if (p.batchFirst < 0)
            return hn::Load(d, p.batch.cx + at);
        const hn::Rebind<int32_t, D> d32;
        const V column = hn::PromoteTo(d, hn::Iota(d32, p.batchFirst - p.halfWidth + at));
        const V cx = hn::Add(hn::Mul(column, hn::Set(d, p.scaleFactor)), hn::Set(d, p.centerX));
        return hn::IfThenElse(hn::FirstN(d, size_t(std::max(p.batchEntries - at, 0))), cx,
                              hn::Set(d, 4.0));
    }

    // In the first pass of a view, where the Slots points from `column` all escape in their first
    // iteration, as most points of a wide view do, writes their colour, that of count 1, without
    // a batch. The arithmetic is that of runBatch() and iterate() from z = c, the plain kernel's.
    HWY_INLINE bool escapeAtOnce(LanePool &p, int column, double ay, uint *scanLine)
    {
        const D d;
        const hn::Rebind<int32_t, D> d32;
        const V scale = hn::Set(d, p.scaleFactor);
        const V center = hn::Set(d, p.centerX);
        const V cy = hn::Set(d, ay);
        const V bb = hn::Mul(cy, cy);
        M stays = hn::FirstN(d, 0);
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const V columns = hn::PromoteTo(d, hn::Iota(d32, column - p.halfWidth + k * Lanes));
            const V cx = hn::Add(hn::Mul(columns, scale), center);
            const V newA = hn::Add(hn::Sub(hn::Mul(cx, cx), bb), cx);
            const V newB = hn::Add(hn::Mul(hn::Mul(hn::Set(d, 2.0), cx), cy), cy);
            const V magnitude = hn::Add(hn::Mul(newA, newA), hn::Mul(newB, newB));
            stays = hn::Or(stays, hn::Not(hn::Gt(magnitude, hn::Set(d, 4.0))));
        }
        if (!hn::AllFalse(d, stays))
            return false;
        std::fill_n(scanLine + column, Slots, p.colormap[1]);
        p.anyEscaped = true;
        p.laneIterations += Slots;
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
            v.sq[k] = hn::Sub(hn::Mul(v.a[k], v.a[k]), hn::Mul(v.b[k], v.b[k]));
            v.ab[k] = hn::Mul(hn::Mul(hn::Set(d, 2.0), v.a[k]), v.b[k]);
            v.count[k] = hn::Zero(DI());
            v.live[k] = hn::FirstN(d, size_t(Lanes));
        }
        // Most points of a wide view escape within a few iterations, many after one or two.
        const int64_t escapedBy = firstFour(v, four);
        if (escapedBy == 1)
            p.tryAtOnce = true; // the next points may well escape at once too
        if (escapedBy != 0) {
            p.laneIterations += quint64(escapedBy) * Slots;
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
        p.laneIterations += quint64(count) * Slots;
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
        quint32 decided = 0;
        for (quint32 lanes = ~p.freeLanes & AllLanes; lanes; lanes &= lanes - 1) {
            const int slot = int(qCountTrailingZeroBits(lanes));
            if (s.live[slot] && s.count[slot] >= s.tryAt[slot]) {
                attemptProof(p, slot);
                if (!s.live[slot] || s.count[slot] < 0)
                    decided |= quint32(1) << slot;
            }
        }
        return decided;
    }

    HWY_INLINE void loadLanes(const PointStates &s, Vectors &v, int vectors)
    {
        const D d;
        const DI di;
#pragma GCC unroll 4
        for (int k = 0; k < vectors; ++k) {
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
            v.nearest[k] = hn::Load(d, s.nearest + at);
            v.nearestAt[k] = hn::Load(di, s.nearestAt + at);
        }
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
                Q_ASSERT(false);
                break;
            }
            p.pixel[slot] = nullptr;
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
        p.laneIterations += quint64(ChunkIterations) * quint64(run.chunks) * Count * Lanes;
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
        using Doubles = double(PointStates::*)[PointStates::Capacity];
        using Counts = int64_t(PointStates::*)[PointStates::Capacity];
        static constexpr Doubles DoubleFields[]
            = { &PointStates::a,  &PointStates::b,  &PointStates::sq,
                &PointStates::ab, &PointStates::cx, &PointStates::cy,
                &PointStates::ca, &PointStates::cb, &PointStates::nearest };
        static constexpr Counts CountFields[]
            = { &PointStates::count,      &PointStates::checkpointAt, &PointStates::live,
                &PointStates::nearestAt,  &PointStates::windowStart,  &PointStates::tryAt,
                &PointStates::searchUntil };
        PointStates &s = p.lanes;
        for (const Doubles field : DoubleFields)
            (s.*field)[to] = (s.*field)[from];
        for (const Counts field : CountFields)
            (s.*field)[to] = (s.*field)[from];
        p.pixel[to] = p.pixel[from];
        p.proven[to] = p.proven[from];
        p.resumeEntry[to] = p.resumeEntry[from];
        p.record[to] = p.record[from];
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
                scanLine[at] = EscapeTime::Black;
        }
        p.anyEscaped = p.anyEscaped || anyEscaped;
        p.waitingBegin = 0;
        p.waitingEnd = waiting;
    }

    // The same for a batch whose points all escaped: only colours to write.
    void colourBatch(LanePool &p, int entries, uint *scanLine)
    {
        static_assert((EscapeTime::ColormapSize & (EscapeTime::ColormapSize - 1)) == 0,
                      "the count's remainder is its low bits");
        const int64_t *count = p.batch.count;
        const uint *colormap = p.colormap;
        if (p.batchFirst >= 0) {
            uint *pixel = scanLine + p.batchFirst;
            for (int entry = 0; entry < entries; ++entry)
                pixel[entry] = colormap[count[entry] & (EscapeTime::ColormapSize - 1)];
        } else {
            for (int entry = 0; entry < entries; ++entry)
                scanLine[p.batchColumn[entry]]
                    = colormap[count[entry] & (EscapeTime::ColormapSize - 1)];
        }
        p.anyEscaped = true;
        p.waitingBegin = p.waitingEnd = 0;
    }

    // Points that go on after their batch take the free lanes. The checkpoint moves to the
    // current value, which starts the search for a candidate period, and moves next at the
    // power of two above the batch's count.
    void fillLanesFromBatch(LanePool &p, double ay, uint *scanLine, uchar *proven,
                            uint32_t *resumeRow)
    {
        while ((p.freeLanes & AllLanes) != 0 && p.waitingBegin < p.waitingEnd) {
            const int slot = int(qCountTrailingZeroBits(p.freeLanes & AllLanes));
            const int entry = p.waitingEntry[p.waitingBegin++];
            const int at = columnOf(p, entry);
            PointStates &s = p.lanes;
            const PointStates &w = p.batch;
            const int64_t count = w.count[entry];
            s.a[slot] = s.ca[slot] = w.a[entry];
            s.b[slot] = s.cb[slot] = w.b[entry];
            s.sq[slot] = w.sq[entry];
            s.ab[slot] = w.ab[entry];
            s.cx[slot] = w.cx[entry];
            s.count[slot] = count;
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
            if (scanLine[column] != EscapeTime::Black) {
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
            p.batch.cx[entries] = (column - p.halfWidth) * p.scaleFactor + p.centerX;
            ++entries;
        }
        // The rest of the batch iterates a point that escapes at once.
        for (int entry = entries; entry < Slots; ++entry)
            p.batch.cx[entry] = 4.0;
        return entries;
    }

    // Renders the row's pending points within `span`, which it narrows to those still pending or
    // in flight when it returns.
    bool renderRowOnTarget(LanePool &p, int y, uint *scanLine, uchar *proven, uint32_t *resumeRow,
                           RowSpan &span)
    {
        const double ay = y * p.scaleFactor + p.centerY;
        int column = p.freshPass ? 0 : span.begin;
        p.rowEnd = p.freshPass ? 2 * p.halfWidth : span.end;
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

    bool renderRowOnTarget(LanePool &p, int y, uint *scanLine, uchar *proven, uint32_t *,
                           RowSpan &span)
    {
        return renderRowWithoutSimd(p, y, scanLine, proven, &span);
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

namespace {

    // Blocks from this size on are mapped.
    constexpr std::size_t SmallestMapping = std::size_t(2) << 20;

} // namespace

Renderer::Renderer(std::size_t resumeBudget, Allocate allocate)
    : allocate(allocate), resumeBudget(resumeBudget), lanes(std::make_unique<LanePool>())
{ }

Renderer::~Renderer()
{
    releaseView();
}

void Renderer::setStopFlags(const std::atomic<bool> *first, const std::atomic<bool> *second)
{
    stopFlags[0] = first;
    stopFlags[1] = second;
}

void Renderer::releaseView()
{
    if (markBlock)
        releaseZeroed(markBlock, markBlockBytes);
    markBlock = nullptr;
    markBlockBytes = 0;
    spans = spansBefore = nullptr;
    marks = nullptr;
    resume.reset();
}

// Memory that reads as zero. A large block is a fresh mapping, zero already, which takes its
// pages only where it is written, so that a large view pays for the marks and resume entries it
// uses, not for clearing them all. A small one comes from the heap, where the next view of about
// its size finds its pages at hand, and is cleared, as is memory from the allocator given.
void *Renderer::allocateZeroed(std::size_t bytes) const
{
    if (allocate) {
        void *block = allocate(bytes);
        if (block)
            std::memset(block, 0, bytes);
        return block;
    }
    if (!isMapped(bytes))
        return std::calloc(bytes, 1);
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

bool Renderer::isMapped(std::size_t bytes) const
{
    return !allocate && bytes >= SmallestMapping;
}

void Renderer::releaseZeroed(void *block, std::size_t bytes) const
{
    if (isMapped(bytes))
        munmap(block, bytes);
    else
        std::free(block);
}

// The marks take one byte per computed pixel, with the rows' spans in front of them. A view of
// the size of the last one keeps its memory, whose pages are then at hand: the marks are
// cleared, and the resume entries within the spans, outside which there are none. Without marks
// the view is rendered by the plain kernel.
void Renderer::startView(double centerX, double centerY, double scaleFactor, QSize size,
                         const uint *colormap)
{
    // Coloured pixels stay from pass to pass, and black ones are computed again: no colour of
    // an escaped point may be black.
    Q_ASSERT(std::none_of(colormap, colormap + EscapeTime::ColormapSize,
                          [](uint colour) { return colour == EscapeTime::Black; }));
    // The lanes hold the view's points for every pass; the renderer keeps only its geometry.
    LanePool &p = *lanes;
    p.centerX = centerX;
    p.centerY = centerY;
    p.scaleFactor = scaleFactor;
    p.colormap = colormap;
    passCompleted = false;
    coloured = false;
    const int newHalfWidth = std::max(size.width() / 2, 0);
    const int newHalfHeight = std::max(size.height() / 2, 0);
    const bool sameSize = newHalfWidth == halfWidth && newHalfHeight == halfHeight;
    halfWidth = newHalfWidth;
    halfHeight = newHalfHeight;
    const std::size_t width = 2 * std::size_t(halfWidth);
    const std::size_t rows = 2 * std::size_t(halfHeight);
    if (sameSize && markBlock) {
        std::memset(marks, 0, width * rows);
        if (resume) {
            for (std::size_t row = 0; row < rows; ++row) {
                const RowSpan span = spans[row];
                if (span.begin < span.end)
                    std::memset(resume->index + row * width + span.begin, 0,
                                std::size_t(span.end - span.begin) * sizeof(uint32_t));
            }
            resume->used = 1;
        }
        resumeTried = false;
        return;
    }
    releaseView();
    resumeTried = false;
    if (width * rows == 0)
        return;
    const std::size_t spanBytes = 2 * rows * sizeof(RowSpan);
    markBlock = allocateZeroed(spanBytes + width * rows);
    if (!markBlock)
        return;
    markBlockBytes = spanBytes + width * rows;
    spans = static_cast<RowSpan *>(markBlock);
    spansBefore = spans + rows;
    marks = static_cast<uchar *>(markBlock) + spanBytes;
}

// The resumed points take an index of four bytes per pixel and as many records as fit in the
// rest of the budget; without room for the index, undecided points start again in every pass.
// Taken only for the passes after the first: the first keeps no point, as one that is still
// undecided then has run no more than a batch's iterations, which are cheaper to repeat than
// the pages of an index are to take.
void Renderer::prepareResume()
{
    if (resumeTried || !marks)
        return;
    resumeTried = true;
    if (resume)
        return;
    const std::size_t pixels = 2 * std::size_t(halfWidth) * 2 * std::size_t(halfHeight);
    if (pixels > std::numeric_limits<uint32_t>::max() || pixels * sizeof(uint32_t) >= resumeBudget)
        return;
    const std::size_t records = std::min<std::size_t>(
        (resumeBudget - pixels * sizeof(uint32_t)) / sizeof(ResumeRecord), pixels + 1);
    if (records < 2)
        return;
    auto store = std::make_unique<ResumeStore>();
    store->indexBytes = pixels * sizeof(uint32_t);
    store->index = static_cast<uint32_t *>(allocateZeroed(store->indexBytes));
    store->indexMapped = isMapped(store->indexBytes);
    if (!store->index)
        return;
    // Records are written before they are read: plain memory, whose pages come with use.
    const std::size_t recordBytes = records * sizeof(ResumeRecord);
    store->records
        = static_cast<ResumeRecord *>(allocate ? allocate(recordBytes) : std::malloc(recordBytes));
    if (!store->records)
        return;
    store->capacity = uint32_t(records);
    resume = std::move(store);
}

void Renderer::startPass(int maxIterations)
{
    if (passCompleted)
        prepareResume();
    visitingSpans = passCompleted && marks;
    if (visitingSpans)
        std::copy_n(spans, 2 * halfHeight, spansBefore);
    LanePool &p = *lanes;
    p.halfWidth = halfWidth;
    p.maxIterations = maxIterations;
    p.freshPass = !passCompleted;
    p.resume = p.freshPass ? nullptr : resume.get();
    p.stopFlags = stopFlags;
    // Coloured points stay coloured, whether a pass visits them or not.
    p.anyEscaped = coloured;
    p.laneIterations = p.probeIterations = p.ballSteps = p.resumedPoints = 0;
    p.freeLanes = ~quint32(0);
    p.idleLanes = 0;
    p.waitingBegin = p.waitingEnd = 0;
    for (uint *&pixel : p.pixel)
        pixel = nullptr;
    passStats = PassStats();
}

bool Renderer::renderRow(int row, uint *scanLine)
{
    Q_ASSERT(row >= 0 && row < 2 * halfHeight);
    if (stopRequested())
        return false;
    QElapsedTimer timer;
    if (measuringRows)
        timer.start();
    const std::size_t width = 2 * std::size_t(halfWidth);
    const int y = row - halfHeight;
    bool completed = true;
    if (!marks) {
        completed = renderRowWithoutSimd(*lanes, y, scanLine, nullptr, nullptr);
    } else {
        ResumeStore *store = lanes->resume;
        uint32_t *resumeRow = store ? store->index + std::size_t(row) * width : nullptr;
        completed = HWY_DYNAMIC_DISPATCH(renderRowOnTarget)(
            *lanes, y, scanLine, marks + std::size_t(row) * width, resumeRow, spans[row]);
    }
    if (measuringRows)
        passStats.slowestRowMilliseconds
            = std::max(passStats.slowestRowMilliseconds, double(timer.nsecsElapsed()) / 1e6);
    return completed;
}

bool Renderer::finishPass()
{
    QElapsedTimer timer;
    if (measuringRows)
        timer.start();
    const bool completed = HWY_DYNAMIC_DISPATCH(finishPassOnTarget)(*lanes);
    const LanePool &p = *lanes;
    if (completed) {
        passCompleted = true;
        coloured = p.anyEscaped;
    }
    passStats.laneIterations = p.laneIterations;
    passStats.probeIterations = p.probeIterations;
    passStats.ballSteps = p.ballSteps;
    passStats.resumedPoints = p.resumedPoints;
    if (measuringRows)
        passStats.slowestRowMilliseconds
            = std::max(passStats.slowestRowMilliseconds, double(timer.nsecsElapsed()) / 1e6);
    return completed;
}

bool Renderer::renderPass(int maxIterations, uint *pixels, std::size_t stride)
{
    startPass(maxIterations);
    for (int row = 0; row < 2 * halfHeight; ++row) {
        if (!renderRow(row, pixels + std::size_t(row) * stride))
            return false;
    }
    return finishPass();
}

std::pair<int, int> Renderer::changedColumns(int row) const
{
    if (row < 0 || row >= 2 * halfHeight)
        return { 0, 0 };
    if (!visitingSpans)
        return { 0, 2 * halfWidth };
    return { spansBefore[row].begin, spansBefore[row].end };
}

bool Renderer::anyColoured() const
{
    return lanes->anyEscaped;
}

bool Renderer::stopRequested() const
{
    return FastRender::stopRequested(*lanes);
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

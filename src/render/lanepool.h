// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef LANEPOOL_H
#define LANEPOOL_H

#include "basinslot.h"
#include "blockmemory.h"
#include "colormap.h"
#include "escapetime.h"
#include "interruption.h"
#include "passstats.h"
#include "view.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

// The renderer's state that every SIMD target shares, compiled once: the points in flight and
// the view they belong to, and the resumed points between passes. The glue between the lanes
// and the cycle proofs is in laneproof.h, the code of each target in fastrender.cpp and
// laneiteration-inl.h.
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
    alignas(64) double sq[Capacity]; // the value's square, for the next iteration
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

// The count of a free lane: it iterates 0, which stays 0 and never meets its NaN checkpoint.
// The count is negative, so it never reaches the depth or a checkpoint; it reads as repeated,
// which frees nothing, as a free lane has no pixel.
constexpr int64_t IdleCount = std::numeric_limits<int64_t>::min() / 2;

// Set in the count of a point proven never to escape: its orbit met its checkpoint, or is
// caught next to a fixed point. The count goes on below it, so an escaped point keeps its
// count in the other bits.
constexpr int64_t RepeatedFlag = std::numeric_limits<int64_t>::min();

// A field of the lanes' state: its array, and the value it holds in a free lane.
template<typename T>
struct LaneField
{
    T (PointStates::*array)[PointStates::Capacity];
    T idle;
};

// Every field of a lane, listed once for all that idles, moves, saves or resumes a lane. The
// kept ones are what a point undecided at the end of a pass keeps for the next (ResumeRecord
// holds them in this order); the others follow from those and from the point's pixel.
constexpr LaneField<double> KeptDoubles[] = {
    { &PointStates::a, 0.0 },
    { &PointStates::b, 0.0 },
    { &PointStates::ca, std::numeric_limits<double>::quiet_NaN() },
    { &PointStates::cb, std::numeric_limits<double>::quiet_NaN() },
    { &PointStates::nearest, 0.0 },
};
constexpr LaneField<int64_t> KeptCounts[] = {
    { &PointStates::count, IdleCount },
    { &PointStates::checkpointAt, 0 },
    { &PointStates::nearestAt, 0 },
    { &PointStates::windowStart, 0 },
    { &PointStates::tryAt, std::numeric_limits<int64_t>::max() },
    { &PointStates::searchUntil, 0 },
};
constexpr LaneField<double> DerivedDoubles[] = {
    { &PointStates::sq, 0.0 },
    { &PointStates::ab, 0.0 },
    { &PointStates::cx, 0.0 },
    { &PointStates::cy, 0.0 },
};
constexpr LaneField<int64_t> DerivedCounts[] = {
    { &PointStates::live, -1 },
};

// Calls visit(field) for every field of a lane.
template<typename Visit>
inline void forEachLaneField(Visit &&visit)
{
    for (const LaneField<double> &field : KeptDoubles)
        visit(field);
    for (const LaneField<int64_t> &field : KeptCounts)
        visit(field);
    for (const LaneField<double> &field : DerivedDoubles)
        visit(field);
    for (const LaneField<int64_t> &field : DerivedCounts)
        visit(field);
}

// Copies the whole state of entry `from` of `source` to entry `to` of `target`.
inline void copyLane(const PointStates &source, int from, PointStates &target, int to)
{
    forEachLaneField(
        [&](const auto &field) { (target.*field.array)[to] = (source.*field.array)[from]; });
}

inline void makeIdle(PointStates &s, int slot)
{
    forEachLaneField([&](const auto &field) { (s.*field.array)[slot] = field.idle; });
}

// The state of an undecided point between passes, the kept fields in the order listed above;
// the point itself follows from its pixel.
struct ResumeRecord
{
    double doubles[std::size(KeptDoubles)];
    int64_t counts[std::size(KeptCounts)];
};

// The resumed points of a view: per computed pixel the number of its record, 0 for none.
struct ResumeStore
{
    explicit ResumeStore(BlockMemory memory) : memory(memory) { }
    ~ResumeStore()
    {
        memory.release(index, indexBytes);
        BlockMemory::releaseFromHeap(records);
    }

    BlockMemory memory; // of the index and the records
    uint32_t *index = nullptr;
    std::size_t indexBytes = 0;
    ResumeRecord *records = nullptr; // records[0] is unused
    uint32_t capacity = 0; // records that fit, the unused one included
    uint32_t used = 1;

    Q_DISABLE_COPY(ResumeStore)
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

    // Readies the pool for a pass to `depth` iterations over rows of `columns` points: every lane
    // free, no point waiting, the work at zero. A fresh pass (a view's first) resumes no point;
    // a later one takes its resumed points from `resumed` (null: none), and `coloured` carries
    // whether an earlier pass coloured a point, as coloured points stay coloured.
    void startPass(int columns, int depth, bool fresh, ResumeStore *resumed, bool coloured);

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

    View view; // the points of every pass
    int width = 0; // the columns of a row: 0 to width - 1
    int maxIterations = 0;
    const uint *colormap = nullptr;
    ResumeStore *resume = nullptr; // null: undecided points start again in the next pass
    const Interruption *interruption = nullptr; // null: passes are never stopped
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
    PassStats work; // of this pass
    // Last, away from what every chunk reads: a lane's basin trap, if one was built for its point.
    BasinSlot basin[MaxLanes];
};

// Whether the lane's point has a certified basin trap, which then takes the place of its cycle
// proofs: checkBasin() of laneproof.h is due by the lane's tryAt.
inline bool hasBasinTrap(const LanePool &p, int slot)
{
    return p.basin[slot].isCertifiedFor(p.lanes.cx[slot], p.lanes.cy[slot]);
}

inline bool stopRequested(const LanePool &p)
{
    return p.interruption && p.interruption->stopAsked();
}

// The span of a row's pending points, from the first and past the last one seen; empty where
// there were none.
inline RowSpan pendingSpan(const LanePool &p)
{
    return p.pendingBegin < p.pendingEnd ? RowSpan { p.pendingBegin, p.pendingEnd }
                                         : RowSpan { 0, 0 };
}

inline void notePending(LanePool &p, int column)
{
    p.pendingBegin = std::min(p.pendingBegin, column);
    p.pendingEnd = std::max(p.pendingEnd, column + 1);
}

// Gives a free lane to the point of the row at ay whose pixel and mark are given; its state is
// filled in by the caller.
inline void occupyLane(LanePool &p, int slot, double ay, uint *pixel, uchar *proven,
                       uint32_t *resumeEntry, uint32_t record)
{
    p.lanes.cy[slot] = ay;
    p.lanes.live[slot] = -1;
    p.pixel[slot] = pixel;
    p.proven[slot] = proven;
    p.resumeEntry[slot] = resumeEntry;
    p.record[slot] = record;
    p.basin[slot].clear();
    p.freeLanes &= ~(quint32(1) << slot);
    p.idleLanes &= p.freeLanes;
}

// Puts the orbit of lane `slot` at a + bi, with the squares the next iteration starts from, as
// the lanes' iteration computes them.
inline void setOrbitValue(PointStates &s, int slot, double a, double b)
{
    s.a[slot] = a;
    s.b[slot] = b;
    s.sq[slot] = EscapeTime::Step<double>::squareReal(a * a, b * b);
    s.ab[slot] = EscapeTime::Step<double>::squareImag(a, b);
}

// What becomes of a point after its iterations so far.
enum class Outcome { Coloured, Proven, Black, GoesOn };

// Escaped before the depth: coloured; repeats exactly, is caught next to a fixed point or is
// NaN: proven black at every depth; at the depth: black in this pass (a deeper pass computes it
// again). The plain kernel stops at the depth: an escape in or after that iteration is black.
inline Outcome outcome(const PointStates &s, int entry, int64_t depth)
{
    const int64_t count = s.count[entry];
    if (!s.live[entry])
        return (count & ~RepeatedFlag) < depth ? Outcome::Coloured : Outcome::Black;
    if (count < 0 || s.a[entry] != s.a[entry])
        return Outcome::Proven;
    return count < depth ? Outcome::GoesOn : Outcome::Black;
}

inline uint colourOf(const PointStates &s, int entry, const uint *colormap)
{
    return Colormap::escapedColour(colormap, s.count[entry] & ~RepeatedFlag);
}

// The same contract as renderRowOnBestTarget() without SIMD and without proofs: every pending
// point of the row through the plain kernel, at once. For targets without double-precision
// vectors, and for views without marks (proven and span null: the whole row).
bool renderRowWithoutSimd(LanePool &lanes, int row, uint *scanLine, const uchar *proven,
                          RowSpan *span);

// Keeps the state of a lane's point that is undecided at the end of the pass, if its record
// fits.
void saveResumed(LanePool &p, int slot);

// Moves the resumed point at `column` of the row at ay into the free lane `slot`; its record
// stays its own for the next pass.
void resumeInLane(LanePool &p, int slot, int column, double ay, uint *scanLine, uchar *proven,
                  uint32_t *resumeRow);

} // namespace FastRender

#endif // LANEPOOL_H

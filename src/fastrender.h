// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FASTRENDER_H
#define FASTRENDER_H

#include <QtGlobal>

#include <cstdint>

// The production form of the worker's pixel loop, bit-identical to EscapeTime::renderRowPlain for
// every row of a pass. It is fast for three exact reasons: an orbit that returns to a value
// exactly equal to an earlier one, turns into NaN, or comes so close to an attracting fixed point
// that the disk around it holds every later value even with rounding, can never escape, so its
// point is black at any depth; a point that escaped or was proven so in a shallower pass of the
// same view needs no work; and the points run in SIMD lanes, on the best instruction set the CPU
// offers.
//
// A pass is startPass(), renderRow() for every row, then finishPass(). Points of a row that are
// still iterating when renderRow() returns keep their lanes and finish during the next rows or in
// finishPass(), so that a few slow points do not leave the other lanes idle; the image and the
// marks are complete once finishPass() has returned. Each call does at most about one row's work.
namespace FastRender {

// Every point first runs in a batch of the row's next pending points, side by side from z = c,
// for up to BatchIterations iterations; most points escape or are proven there, and in a pass no
// deeper than that all of them are done. A batch whose points nearly all go on runs longer; one
// that is half done hands its points on earlier. The points that go on take a lane, which they
// keep until they are done; lanes are refilled, and checkpoints moved, between chunks of
// ChunkIterations. Batches hand over at multiples of ChunkIterations and every pass's depth is
// one, so a lane that reaches the depth does so at the end of a chunk. A point that runs past the
// depth within its last chunk is judged by the count at which it stopped, as the plain kernel
// would have stopped it.
constexpr int BatchIterations = 96;
constexpr int ChunkIterations = 32;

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
    alignas(64) int64_t count[Capacity]; // sign bit set: met the checkpoint
    alignas(64) int64_t checkpointAt[Capacity]; // count from which the checkpoint moves next
    alignas(64) int64_t live[Capacity]; // masks, all bits set or clear: not yet escaped
};

// The points in flight during one pass. A plain block of memory, so that it needs no allocation;
// each SIMD target uses as many entries as it iterates at once.
struct LanePool
{
    static constexpr int MaxLanes = PointStates::Capacity;

    PointStates lanes;
    uint *pixel[MaxLanes]; // where the lane's result goes; null for a free lane
    uchar *proven[MaxLanes];
    quint32 freeLanes = 0; // one bit per lane
    quint32 idleLanes = 0; // free lanes whose state has been made harmless

    PointStates batch;
    int batchColumn[MaxLanes]; // the batch's points
    int waitingEntry[MaxLanes]; // those that wait for a lane
    int waitingBegin = 0;
    int waitingEnd = 0;

    int maxIterations = 0;
    const uint *colormap = nullptr;
    bool anyEscaped = false;
    quint64 laneIterations = 0; // iterations spent in the pass, entries idle or not
};

// Prepares the pool for a pass of the given depth; whatever was in flight is dropped.
void startPass(LanePool &lanes, int maxIterations, const uint *colormap);

// Renders the row at y*scaleFactor + centerY into scanLine[0 .. 2*halfWidth), like
// EscapeTime::renderRowPlain. scanLine and proven (one byte per column) must either hold what an
// earlier pass of the same view at a smaller depth left, or be all black and all zero: coloured
// pixels are kept as they are, points marked in proven stay black, and every other point is
// computed to the pass's depth; points proven never to escape get their mark. Both must stay
// valid until finishPass().
void renderRow(LanePool &lanes, double centerX, double centerY, double scaleFactor, int y,
               int halfWidth, uint *scanLine, uchar *proven);

// Completes the points still in flight. Returns whether any point of the pass is coloured.
bool finishPass(LanePool &lanes);

// Highway's bits (HWY_AVX2, HWY_NEON, ...) of the SIMD targets the pass functions were compiled
// for; they dispatch to the best of these that the CPU supports.
int64_t compiledTargets();

// Name of the SIMD target that the pass functions dispatch to on this machine (e.g. "AVX2").
const char *dispatchedTargetName();

} // namespace FastRender

#endif // FASTRENDER_H

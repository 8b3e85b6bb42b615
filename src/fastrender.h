#ifndef FASTRENDER_H
#define FASTRENDER_H

#include <QtGlobal>

#include <cstdint>

// The production form of the worker's pixel loop, bit-identical to EscapeTime::renderRowPlain for
// every row of a pass. It is fast for three exact reasons: an orbit that returns to a value
// exactly equal to an earlier one (or turns into NaN) can never escape, so its point is black at
// any depth; a point that escaped or was proven so in a shallower pass of the same view needs no
// work; and the points run in SIMD lanes, on the best instruction set the CPU offers.
//
// A pass is startPass(), renderRow() for every row, then finishPass(). Points of a row that are
// still iterating when renderRow() returns keep their lanes and finish during the next rows or in
// finishPass(), so that a few slow points do not leave the other lanes idle; the image and the
// marks are complete once finishPass() has returned. Each call does at most about one row's work.
namespace FastRender {

// Lanes are refilled, and checkpoints moved, only between chunks of iterations: of ShortChunk
// iterations in shallow passes, where orbits are short, and of LongChunk in deep ones, where the
// work between chunks would cost more than the iterations a finished lane idles. Both are powers
// of two, so every lane's count at a chunk end is a multiple of one and checkpoints move exactly
// at power-of-two counts. A lane that runs past the depth within its last chunk is judged by the
// count at which it stopped, as the plain kernel would have stopped it.
constexpr int ShortChunk = 32;
constexpr int LongChunk = 128;
constexpr int LongChunkFromDepth = 4096;

// The points in flight during one pass. A plain block of memory, so that it needs no allocation;
// each SIMD target uses as many lanes as it iterates at once.
struct LanePool
{
    static constexpr int MaxLanes = 32;

    alignas(64) double a[MaxLanes]; // the orbit's current value
    alignas(64) double b[MaxLanes];
    alignas(64) double cx[MaxLanes]; // the point
    alignas(64) double cy[MaxLanes];
    alignas(64) double ca[MaxLanes]; // the checkpoint
    alignas(64) double cb[MaxLanes];
    alignas(64) int64_t count[MaxLanes];
    alignas(64) int64_t checkpointAt[MaxLanes]; // count at which the checkpoint moves next
    alignas(64) int64_t live[MaxLanes]; // lane masks: all bits set or clear
    alignas(64) int64_t escaped[MaxLanes];
    uint *pixel[MaxLanes]; // where the lane's result goes; null for an idle lane
    uchar *proven[MaxLanes];

    int maxIterations = 0;
    int chunkLength = ShortChunk;
    const uint *colormap = nullptr;
    int occupied = 0;
    bool anyEscaped = false;
    quint64 laneIterations = 0; // iterations spent in the pass: scalar, and SIMD lanes idle or not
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

// Name of the SIMD target that the pass functions dispatch to on this machine (e.g. "AVX2").
const char *dispatchedTargetName();

} // namespace FastRender

#endif // FASTRENDER_H

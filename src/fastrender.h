#ifndef FASTRENDER_H
#define FASTRENDER_H

#include <QtGlobal>

// The production form of one image row, bit-identical to EscapeTime::renderRowPlain for the same
// view and depth. It is fast for three exact reasons: an orbit that returns to a value exactly
// equal to an earlier one (or turns into NaN) can never escape, so its point is black at any
// depth; a point that escaped or was proven so in a shallower pass of the same view needs no
// work; and the points of a row run in SIMD lanes, on the best instruction set the CPU offers.
namespace FastRender {

// Lanes are refilled, and checkpoints moved, only between chunks of this many iterations. It is a
// power of two that divides the depth of every pass, so every lane's count at a chunk end is a
// multiple of it: checkpoints move exactly at power-of-two counts, and a lane reaches its depth
// exactly at a chunk end. Other depths take an exact path without SIMD.
constexpr int ChunkLength = 32;

// Renders the row at y*scaleFactor + centerY into scanLine[0 .. 2*halfWidth), like
// EscapeTime::renderRowPlain. scanLine and proven (one byte per column) must either hold what an
// earlier call left for the same row of the same view at a smaller maxIterations, or be all
// black and all zero: coloured pixels are kept as they are, points marked in proven stay black,
// and every other point is computed to maxIterations; points proven never to escape get their
// mark. Returns whether any point of the row is coloured. When laneIterations is given, the
// number of SIMD lane-iterations spent (idle lanes included) is added to it.
bool renderRow(double centerX, double centerY, double scaleFactor, int y, int halfWidth,
               int maxIterations, const uint *colormap, uint *scanLine, uchar *proven,
               quint64 *laneIterations = nullptr);

// Name of the SIMD target that renderRow dispatches to on this machine (for example "AVX2").
const char *dispatchedTargetName();

} // namespace FastRender

#endif // FASTRENDER_H

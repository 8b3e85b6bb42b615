// Highway compiles this file once per SIMD target (SSSE3, SSE4, AVX2, AVX-512 on x86-64, NEON on
// arm64, a portable baseline below them) and renderRow() picks the best one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fastrender.cpp"
// Lane state lives in arrays of vectors, which scalable vectors (SVE, RVV) do not allow.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

#include "escapetime.h"
#include "fastrender.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#ifndef FASTRENDER_SHARED_HELPERS
#define FASTRENDER_SHARED_HELPERS
namespace FastRender {
namespace {

    // The same contract without SIMD and without proofs: every pending point through the plain
    // kernel. For depths the lanes cannot handle and for targets without double-precision vectors.
    bool renderRowWithoutSimd(double centerX, double centerY, double scaleFactor, int y,
                              int halfWidth, int maxIterations, const uint *colormap,
                              uint *scanLine, const uchar *proven, quint64 *laneIterations)
    {
        bool anyEscaped = false;
        const double ay = y * scaleFactor + centerY;
        for (int x = -halfWidth; x < halfWidth; ++x) {
            uint &pixel = scanLine[x + halfWidth];
            if (pixel != EscapeTime::Black) {
                anyEscaped = true;
                continue;
            }
            if (proven[x + halfWidth])
                continue;
            const double ax = x * scaleFactor + centerX;
            const int numIterations = EscapeTime::iterationCount(ax, ay, maxIterations);
            if (laneIterations)
                *laneIterations += quint64(numIterations);
            if (numIterations < maxIterations) {
                pixel = colormap[numIterations % EscapeTime::ColormapSize];
                anyEscaped = true;
            }
        }
        return anyEscaped;
    }

} // namespace
} // namespace FastRender
#endif // FASTRENDER_SHARED_HELPERS

HWY_BEFORE_NAMESPACE();
namespace FastRender {
namespace HWY_NAMESPACE {
    namespace hn = hwy::HWY_NAMESPACE;

    int64_t TargetOfThisCode()
    {
        return HWY_TARGET;
    }

#if HWY_HAVE_FLOAT64

    // Vectors iterated side by side, so that one vector's iteration hides the latency of another's.
    constexpr int VectorsInFlight = 2;

    using D = hn::ScalableTag<double>;
    using DI = hn::RebindToSigned<D>;
    constexpr size_t Lanes = hn::MaxLanes(D());
    constexpr size_t Slots = VectorsInFlight * Lanes;

    // The count of an idle lane: it runs the orbit of 0 (which stays 0) and never meets an event.
    constexpr int64_t IdleCount = std::numeric_limits<int64_t>::min() / 2;

    // What every lane holds between chunks: the orbit's current value a, b, its point cx, cy, the
    // checkpoint ca, cb it is compared with after every iteration and the count at which the
    // checkpoint moves next. live and escaped are lane masks (all bits set or clear).
    struct LaneState
    {
        alignas(64) double a[Slots];
        alignas(64) double b[Slots];
        alignas(64) double cx[Slots];
        alignas(64) double cy[Slots];
        alignas(64) double ca[Slots];
        alignas(64) double cb[Slots];
        alignas(64) int64_t count[Slots];
        alignas(64) int64_t checkpointAt[Slots];
        alignas(64) int64_t live[Slots];
        alignas(64) int64_t escaped[Slots];
        int column[Slots]; // -1 for an idle lane
    };

    bool RenderRow(double centerX, double centerY, double scaleFactor, int y, int halfWidth,
                   int maxIterations, const uint *colormap, uint *scanLine, uchar *proven,
                   quint64 *laneIterations)
    {
        const int width = 2 * halfWidth;
        if (width <= 0)
            return false;

        const D d;
        const DI di;
        const double ay = y * scaleFactor + centerY;
        LaneState s;
        bool anyEscaped = false;
        int nextColumn = 0;
        int occupied = 0;

        const auto nextPendingColumn = [&]() -> int {
            while (nextColumn < width) {
                const int column = nextColumn++;
                if (scanLine[column] != EscapeTime::Black)
                    anyEscaped = true; // escaped in a shallower pass, with the same count
                else if (!proven[column])
                    return column;
            }
            return -1;
        };

        // Gives the lane the next point of the row, starting at z = c with the checkpoint on z
        // itself. An idle lane iterates 0, which stays 0, never meets its NaN checkpoint, and has a
        // count that never reaches the depth or a checkpoint.
        const auto fill = [&](size_t slot) {
            const int column = nextPendingColumn();
            s.column[slot] = column;
            s.live[slot] = -1;
            s.escaped[slot] = 0;
            if (column < 0) {
                s.a[slot] = s.b[slot] = s.cx[slot] = s.cy[slot] = 0.0;
                s.ca[slot] = s.cb[slot] = std::numeric_limits<double>::quiet_NaN();
                s.count[slot] = IdleCount;
                s.checkpointAt[slot] = 0;
                return;
            }
            ++occupied;
            const double ax = (column - halfWidth) * scaleFactor + centerX;
            s.a[slot] = s.cx[slot] = s.ca[slot] = ax;
            s.b[slot] = s.cy[slot] = s.cb[slot] = ay;
            s.count[slot] = 0;
            s.checkpointAt[slot] = ChunkLength;
        };

        // A lane whose point escaped, was proven or reached the depth: write the result, take the
        // next point.
        const auto settle = [&](size_t slot) {
            const int column = s.column[slot];
            const int64_t count = s.count[slot];
            if (!s.live[slot]) {
                if (!s.escaped[slot]) {
                    proven[column] = 1; // repeats exactly or is NaN: black at every depth
                } else if (count < maxIterations) {
                    scanLine[column] = colormap[count % EscapeTime::ColormapSize];
                    anyEscaped = true;
                } // escaping in the very last iteration is black, as in the plain kernel
            } // else the depth is reached: black in this pass, a deeper pass computes it again
            --occupied;
            fill(slot);
        };

        for (size_t slot = 0; slot < Slots; ++slot)
            fill(slot);

        const auto four = hn::Set(d, 4.0);
        const auto depth = hn::Set(di, maxIterations);
        quint64 chunks = 0;
        while (occupied > 0) {
            hn::Vec<D> a[VectorsInFlight];
            hn::Vec<D> b[VectorsInFlight];
            hn::Vec<DI> count[VectorsInFlight];
            hn::Mask<D> live[VectorsInFlight];
            hn::Mask<D> escaped[VectorsInFlight];
#pragma GCC unroll 4
            for (int k = 0; k < VectorsInFlight; ++k) {
                const size_t at = size_t(k) * Lanes;
                a[k] = hn::Load(d, s.a + at);
                b[k] = hn::Load(d, s.b + at);
                count[k] = hn::Load(di, s.count + at);
                live[k] = hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, s.live + at)));
                escaped[k] = hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, s.escaped + at)));
            }

            for (int i = 0; i < ChunkLength; ++i) {
#pragma GCC unroll 4
                for (int k = 0; k < VectorsInFlight; ++k) {
                    const size_t at = size_t(k) * Lanes;
                    // The plain kernel's operations in its order: a' = (a*a - b*b) + ax and
                    // b' = (2*a)*b + ay, with a + a for 2*a (the same exact doubling).
                    const auto newA = hn::Add(hn::Sub(hn::Mul(a[k], a[k]), hn::Mul(b[k], b[k])),
                                              hn::Load(d, s.cx + at));
                    const auto newB
                        = hn::Add(hn::Mul(hn::Add(a[k], a[k]), b[k]), hn::Load(d, s.cy + at));
                    const auto magnitude = hn::Add(hn::Mul(newA, newA), hn::Mul(newB, newB));
                    // A lane stops when its magnitude exceeds 4 (an ordered test: NaN never
                    // escapes) or its orbit equals the checkpoint.
                    const auto escapes = hn::Gt(magnitude, four);
                    const auto repeated = hn::And(hn::Eq(newA, hn::Load(d, s.ca + at)),
                                                  hn::Eq(newB, hn::Load(d, s.cb + at)));
                    count[k] = hn::Sub(count[k], hn::BitCast(di, hn::VecFromMask(d, live[k])));
                    live[k] = hn::AndNot(hn::Or(escapes, repeated), live[k]);
                    // Once a lane has stopped its orbit runs on unused. A proven orbit stays on its
                    // cycle and never exceeds 4, so this flag tells escaped from proven.
                    escaped[k] = hn::Or(escaped[k], escapes);
                    a[k] = newA;
                    b[k] = newB;
                }
            }
            ++chunks;

            for (int k = 0; k < VectorsInFlight; ++k) {
                const size_t at = size_t(k) * Lanes;
                // An orbit that turned NaN stays NaN and never escapes: black at every depth. The
                // iteration does not look for it, a chunk later is as exact.
                live[k] = hn::AndNot(hn::Ne(a[k], a[k]), live[k]);
                // Brent: the checkpoint moves to the current value at every power-of-two count.
                const auto checkpointAt = hn::Load(di, s.checkpointAt + at);
                const auto moves
                    = hn::And(live[k], hn::RebindMask(d, hn::Eq(count[k], checkpointAt)));
                if (!hn::AllFalse(d, moves)) {
                    hn::Store(hn::IfThenElse(moves, a[k], hn::Load(d, s.ca + at)), d, s.ca + at);
                    hn::Store(hn::IfThenElse(moves, b[k], hn::Load(d, s.cb + at)), d, s.cb + at);
                    hn::Store(hn::IfThenElse(hn::RebindMask(di, moves),
                                             hn::Add(checkpointAt, checkpointAt), checkpointAt),
                              di, s.checkpointAt + at);
                }
                hn::Store(a[k], d, s.a + at);
                hn::Store(b[k], d, s.b + at);
                hn::Store(count[k], di, s.count + at);
                hn::Store(hn::BitCast(di, hn::VecFromMask(d, live[k])), di, s.live + at);
                hn::Store(hn::BitCast(di, hn::VecFromMask(d, escaped[k])), di, s.escaped + at);

                const auto finished
                    = hn::Or(hn::Not(live[k]), hn::RebindMask(d, hn::Eq(count[k], depth)));
                if (hn::AllFalse(d, finished))
                    continue;
                for (size_t lane = 0; lane < Lanes; ++lane) {
                    const size_t slot = at + lane;
                    if (s.column[slot] >= 0 && (!s.live[slot] || s.count[slot] == maxIterations))
                        settle(slot);
                }
            }
        }

        if (laneIterations)
            *laneIterations += chunks * ChunkLength * Slots;
        return anyEscaped;
    }

#else // no double-precision vectors on this target

    bool RenderRow(double centerX, double centerY, double scaleFactor, int y, int halfWidth,
                   int maxIterations, const uint *colormap, uint *scanLine, uchar *proven,
                   quint64 *laneIterations)
    {
        return renderRowWithoutSimd(centerX, centerY, scaleFactor, y, halfWidth, maxIterations,
                                    colormap, scanLine, proven, laneIterations);
    }

#endif // HWY_HAVE_FLOAT64

} // namespace HWY_NAMESPACE
} // namespace FastRender
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace FastRender {

HWY_EXPORT(RenderRow);
HWY_EXPORT(TargetOfThisCode);

bool renderRow(double centerX, double centerY, double scaleFactor, int y, int halfWidth,
               int maxIterations, const uint *colormap, uint *scanLine, uchar *proven,
               quint64 *laneIterations)
{
    if (maxIterations <= 0 || maxIterations % ChunkLength != 0)
        return renderRowWithoutSimd(centerX, centerY, scaleFactor, y, halfWidth, maxIterations,
                                    colormap, scanLine, proven, laneIterations);
    return HWY_DYNAMIC_DISPATCH(RenderRow)(centerX, centerY, scaleFactor, y, halfWidth,
                                           maxIterations, colormap, scanLine, proven,
                                           laneIterations);
}

const char *dispatchedTargetName()
{
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(TargetOfThisCode)());
}

} // namespace FastRender
#endif // HWY_ONCE

// Highway compiles this file once per SIMD target (SSSE3, SSE4, AVX2, AVX-512 on x86-64, NEON on
// arm64, a portable baseline below them) and the pass functions pick the best one at run time.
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

    // How many iterations every point first gets in scalar code.
    constexpr int QuickIterations = 8;

    // The iteration at which (ax, ay) first exceeds 4 within the first QuickIterations, or 0. The
    // plain kernel's operations in its order.
    int quickEscapeCount(double ax, double ay)
    {
        double a = ax;
        double b = ay;
        for (int count = 1; count <= QuickIterations; ++count) {
            const double newA = (a * a - b * b) + ax;
            const double newB = (2 * a) * b + ay;
            a = newA;
            b = newB;
            if ((a * a) + (b * b) > 4)
                return count;
        }
        return 0;
    }

    // The count of an idle lane: it iterates 0, which stays 0, never meets its NaN checkpoint, and
    // its count never reaches the depth or a checkpoint.
    constexpr int64_t IdleCount = std::numeric_limits<int64_t>::min() / 2;

    void makeIdle(LanePool &lanes, size_t slot)
    {
        lanes.pixel[slot] = nullptr;
        lanes.proven[slot] = nullptr;
        lanes.a[slot] = lanes.b[slot] = lanes.cx[slot] = lanes.cy[slot] = 0.0;
        lanes.ca[slot] = lanes.cb[slot] = std::numeric_limits<double>::quiet_NaN();
        lanes.count[slot] = IdleCount;
        lanes.checkpointAt[slot] = 0;
        lanes.live[slot] = -1;
        lanes.escaped[slot] = 0;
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
    constexpr int VectorsInFlight = 2;

    using D = hn::ScalableTag<double>;
    using DI = hn::RebindToSigned<D>;
    constexpr size_t Lanes = hn::MaxLanes(D());
    constexpr size_t Slots = VectorsInFlight * Lanes;
    static_assert(Slots <= size_t(LanePool::MaxLanes), "LanePool too small for this target");

    // Writes the result of a lane whose point escaped, was proven or reached the depth, and frees
    // the lane. The plain kernel stops at the depth: an escape in or after that iteration is black.
    void settle(LanePool &p, size_t slot)
    {
        const int64_t count = p.count[slot];
        if (!p.live[slot] && !p.escaped[slot]) {
            *p.proven[slot] = 1; // repeats exactly or is NaN: black at every depth
        } else if (!p.live[slot] && count < p.maxIterations) {
            *p.pixel[slot] = p.colormap[count % EscapeTime::ColormapSize];
            p.anyEscaped = true;
        } // else black in this pass; a deeper pass computes it again
        --p.occupied;
        makeIdle(p, slot);
    }

    // Runs every lane one chunk of iterations, then settles the lanes that are done and moves the
    // checkpoints that are due.
    void runChunk(LanePool &p)
    {
        const D d;
        const DI di;
        const auto four = hn::Set(d, 4.0);

        hn::Vec<D> a[VectorsInFlight];
        hn::Vec<D> b[VectorsInFlight];
        hn::Vec<DI> count[VectorsInFlight];
        hn::Mask<D> live[VectorsInFlight];
        hn::Mask<D> escaped[VectorsInFlight];
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const size_t at = size_t(k) * Lanes;
            a[k] = hn::Load(d, p.a + at);
            b[k] = hn::Load(d, p.b + at);
            count[k] = hn::Load(di, p.count + at);
            live[k] = hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, p.live + at)));
            escaped[k] = hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, p.escaped + at)));
        }

        for (int i = 0; i < p.chunkLength; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < VectorsInFlight; ++k) {
                const size_t at = size_t(k) * Lanes;
                // The plain kernel's operations in its order: a' = (a*a - b*b) + ax and
                // b' = (2*a)*b + ay, with a + a for 2*a (the same exact doubling).
                const auto newA = hn::Add(hn::Sub(hn::Mul(a[k], a[k]), hn::Mul(b[k], b[k])),
                                          hn::Load(d, p.cx + at));
                const auto newB
                    = hn::Add(hn::Mul(hn::Add(a[k], a[k]), b[k]), hn::Load(d, p.cy + at));
                const auto magnitude = hn::Add(hn::Mul(newA, newA), hn::Mul(newB, newB));
                // A lane stops when its magnitude exceeds 4 (an ordered test: NaN never escapes) or
                // its orbit equals the checkpoint exactly.
                const auto escapes = hn::Gt(magnitude, four);
                const auto repeated = hn::And(hn::Eq(newA, hn::Load(d, p.ca + at)),
                                              hn::Eq(newB, hn::Load(d, p.cb + at)));
                count[k] = hn::Sub(count[k], hn::BitCast(di, hn::VecFromMask(d, live[k])));
                live[k] = hn::AndNot(hn::Or(escapes, repeated), live[k]);
                // Once a lane has stopped its orbit runs on unused. A proven orbit stays on its
                // cycle and never exceeds 4, so this flag tells escaped from proven.
                escaped[k] = hn::Or(escaped[k], escapes);
                a[k] = newA;
                b[k] = newB;
            }
        }
        p.laneIterations += quint64(p.chunkLength) * Slots;

        const auto lastCount = hn::Set(di, int64_t(p.maxIterations) - 1);
        for (int k = 0; k < VectorsInFlight; ++k) {
            const size_t at = size_t(k) * Lanes;
            // An orbit that turned NaN stays NaN and never escapes: black at every depth. The
            // iteration does not look for it; a chunk later is as exact.
            live[k] = hn::AndNot(hn::Ne(a[k], a[k]), live[k]);
            // Brent: the checkpoint moves to the current value at every power-of-two count.
            const auto checkpointAt = hn::Load(di, p.checkpointAt + at);
            const auto moves = hn::And(live[k], hn::RebindMask(d, hn::Eq(count[k], checkpointAt)));
            if (!hn::AllFalse(d, moves)) {
                hn::Store(hn::IfThenElse(moves, a[k], hn::Load(d, p.ca + at)), d, p.ca + at);
                hn::Store(hn::IfThenElse(moves, b[k], hn::Load(d, p.cb + at)), d, p.cb + at);
                hn::Store(hn::IfThenElse(hn::RebindMask(di, moves),
                                         hn::Add(checkpointAt, checkpointAt), checkpointAt),
                          di, p.checkpointAt + at);
            }
            hn::Store(a[k], d, p.a + at);
            hn::Store(b[k], d, p.b + at);
            hn::Store(count[k], di, p.count + at);
            hn::Store(hn::BitCast(di, hn::VecFromMask(d, live[k])), di, p.live + at);
            hn::Store(hn::BitCast(di, hn::VecFromMask(d, escaped[k])), di, p.escaped + at);

            const auto done
                = hn::Or(hn::Not(live[k]), hn::RebindMask(d, hn::Gt(count[k], lastCount)));
            if (hn::AllFalse(d, done))
                continue;
            for (size_t slot = at; slot < at + Lanes; ++slot) {
                if (p.pixel[slot] && (!p.live[slot] || p.count[slot] >= p.maxIterations))
                    settle(p, slot);
            }
        }
    }

    void renderRowOnTarget(LanePool &p, double centerX, double centerY, double scaleFactor, int y,
                           int halfWidth, uint *scanLine, uchar *proven)
    {
        const int width = 2 * halfWidth;
        const double ay = y * scaleFactor + centerY;
        int column = 0;
        bool quickTried = true;
        for (;;) {
            // Free lanes take the row's next pending points, starting at z = c with the checkpoint
            // on z itself. Points that escape within a few iterations, most of a wide view, are
            // settled at once in scalar code rather than hold a lane for a whole chunk.
            for (size_t slot = 0; slot < Slots; ++slot) {
                if (p.pixel[slot])
                    continue;
                for (; column < width; ++column) {
                    if (scanLine[column] != EscapeTime::Black) {
                        p.anyEscaped = true; // escaped in a shallower pass, with the same count
                        continue;
                    }
                    if (proven[column])
                        continue;
                    // Neighbours escape alike: after a point that needed a lane, only every eighth
                    // point tries the scalar start.
                    if (!quickTried && column % 8 != 0)
                        break;
                    const double ax = (column - halfWidth) * scaleFactor + centerX;
                    const int count = quickEscapeCount(ax, ay);
                    quickTried = count > 0;
                    p.laneIterations += quint64(count > 0 ? count : QuickIterations);
                    if (count == 0 && p.maxIterations > QuickIterations + 1)
                        break; // needs a lane
                    if (count > 0 && count < p.maxIterations) {
                        scanLine[column] = p.colormap[count % EscapeTime::ColormapSize];
                        p.anyEscaped = true;
                    } // else black: no escape before the depth
                }
                if (column >= width)
                    return; // the rest of the row finishes in later calls
                const double ax = (column - halfWidth) * scaleFactor + centerX;
                p.pixel[slot] = scanLine + column;
                p.proven[slot] = proven + column;
                p.a[slot] = p.cx[slot] = p.ca[slot] = ax;
                p.b[slot] = p.cy[slot] = p.cb[slot] = ay;
                p.count[slot] = 0;
                p.checkpointAt[slot] = p.chunkLength;
                ++p.occupied;
                ++column;
            }
            runChunk(p);
        }
    }

    bool finishPassOnTarget(LanePool &p)
    {
        while (p.occupied > 0)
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
    lanes.chunkLength = maxIterations < LongChunkFromDepth ? ShortChunk : LongChunk;
    lanes.colormap = colormap;
    lanes.occupied = 0;
    lanes.anyEscaped = false;
    lanes.laneIterations = 0;
    for (int slot = 0; slot < LanePool::MaxLanes; ++slot)
        makeIdle(lanes, size_t(slot));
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

const char *dispatchedTargetName()
{
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(targetOfThisCode)());
}

} // namespace FastRender
#endif // HWY_ONCE

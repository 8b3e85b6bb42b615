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
    int halfWidth, int maxIterations, const uint *colormap, uint *scanLine, const uchar *proven,
    quint64 *laneIterations)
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

// What every lane holds between chunks. a, b is the orbit's current value, sa, sb its squares;
// ca, cb the checkpoint the orbit is compared with after every iteration. live and escaped are
// lane masks (all bits set or clear).
struct LaneState
{
    alignas(64) double a[Slots];
    alignas(64) double b[Slots];
    alignas(64) double sa[Slots];
    alignas(64) double sb[Slots];
    alignas(64) double cx[Slots];
    alignas(64) double cy[Slots];
    alignas(64) double ca[Slots];
    alignas(64) double cb[Slots];
    alignas(64) int64_t count[Slots];
    alignas(64) int64_t nextEvent[Slots]; // count at which the next checkpoint or the depth falls
    alignas(64) int64_t live[Slots];
    alignas(64) int64_t escaped[Slots];
    int64_t checkpointAt[Slots];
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

    // Gives the lane the next point of the row, starting at z = c with the checkpoint on z itself.
    const auto fill = [&](size_t slot) {
        const int column = nextPendingColumn();
        s.column[slot] = column;
        s.live[slot] = -1;
        s.escaped[slot] = 0;
        if (column < 0) {
            s.a[slot] = s.b[slot] = s.sa[slot] = s.sb[slot] = 0.0;
            s.cx[slot] = s.cy[slot] = 0.0;
            s.ca[slot] = s.cb[slot] = std::numeric_limits<double>::quiet_NaN();
            s.count[slot] = IdleCount;
            s.nextEvent[slot] = maxIterations;
            s.checkpointAt[slot] = 0;
            return;
        }
        ++occupied;
        const double ax = (column - halfWidth) * scaleFactor + centerX;
        s.a[slot] = ax;
        s.b[slot] = ay;
        s.sa[slot] = ax * ax;
        s.sb[slot] = ay * ay;
        s.cx[slot] = ax;
        s.cy[slot] = ay;
        s.ca[slot] = ax;
        s.cb[slot] = ay;
        s.count[slot] = 0;
        s.checkpointAt[slot] = ChunkLength;
        s.nextEvent[slot] = std::min(ChunkLength, maxIterations);
    };

    // A lane whose chunk ended with an event: its point escaped, was proven, reached the depth,
    // or its checkpoint moves on (Brent: at every power-of-two count).
    const auto settle = [&](size_t slot) {
        const int column = s.column[slot];
        if (column < 0)
            return;
        const int64_t count = s.count[slot];
        if (!s.live[slot]) {
            if (!s.escaped[slot]) {
                proven[column] = 1; // repeats exactly or is NaN: black at every depth
            } else if (count < maxIterations) {
                scanLine[column] = colormap[count % EscapeTime::ColormapSize];
                anyEscaped = true;
            } // escaping in the very last iteration is black, as in the plain kernel
        } else if (count == maxIterations) {
            // black in this pass; a deeper pass computes it again
        } else {
            if (count == s.checkpointAt[slot]) {
                s.ca[slot] = s.a[slot];
                s.cb[slot] = s.b[slot];
                s.checkpointAt[slot] *= 2;
            }
            s.nextEvent[slot] = std::min<int64_t>(s.checkpointAt[slot], maxIterations);
            return;
        }
        --occupied;
        fill(slot);
    };

    for (size_t slot = 0; slot < Slots; ++slot)
        fill(slot);

    const auto four = hn::Set(d, 4.0);
    quint64 chunks = 0;
    while (occupied > 0) {
        hn::Vec<D> a[VectorsInFlight];
        hn::Vec<D> b[VectorsInFlight];
        hn::Vec<D> sa[VectorsInFlight];
        hn::Vec<D> sb[VectorsInFlight];
        hn::Vec<DI> count[VectorsInFlight];
        hn::Mask<D> live[VectorsInFlight];
        hn::Mask<D> escaped[VectorsInFlight];
#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const size_t at = size_t(k) * Lanes;
            a[k] = hn::Load(d, s.a + at);
            b[k] = hn::Load(d, s.b + at);
            sa[k] = hn::Load(d, s.sa + at);
            sb[k] = hn::Load(d, s.sb + at);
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
                const auto newB = hn::Add(hn::Mul(hn::Add(a[k], a[k]), b[k]), hn::Load(d, s.cy + at));
                const auto newA = hn::Add(hn::Sub(sa[k], sb[k]), hn::Load(d, s.cx + at));
                sa[k] = hn::Mul(newA, newA);
                sb[k] = hn::Mul(newB, newB);
                const auto magnitude = hn::Add(sa[k], sb[k]);
                // Escape first: a lane goes on while the magnitude is <= 4 (false for NaN,
                // which never escapes) and the orbit differs from its checkpoint.
                const auto repeated = hn::And(hn::Eq(newA, hn::Load(d, s.ca + at)),
                    hn::Eq(newB, hn::Load(d, s.cb + at)));
                const auto goesOn = hn::AndNot(repeated, hn::Le(magnitude, four));
                count[k] = hn::Sub(count[k], hn::BitCast(di, hn::VecFromMask(d, live[k])));
                live[k] = hn::And(live[k], goesOn);
                // Once a lane has stopped its orbit runs on unused. A proven orbit stays on its
                // cycle or NaN and never exceeds 4, so this flag tells escaped from proven.
                escaped[k] = hn::Or(escaped[k], hn::Gt(magnitude, four));
                a[k] = newA;
                b[k] = newB;
            }
        }
        ++chunks;

#pragma GCC unroll 4
        for (int k = 0; k < VectorsInFlight; ++k) {
            const size_t at = size_t(k) * Lanes;
            hn::Store(a[k], d, s.a + at);
            hn::Store(b[k], d, s.b + at);
            hn::Store(sa[k], d, s.sa + at);
            hn::Store(sb[k], d, s.sb + at);
            hn::Store(count[k], di, s.count + at);
            hn::Store(hn::BitCast(di, hn::VecFromMask(d, live[k])), di, s.live + at);
            hn::Store(hn::BitCast(di, hn::VecFromMask(d, escaped[k])), di, s.escaped + at);
        }
        for (int k = 0; k < VectorsInFlight; ++k) {
            const size_t at = size_t(k) * Lanes;
            const auto due = hn::Eq(count[k], hn::Load(di, s.nextEvent + at));
            if (hn::AllFalse(d, hn::Or(hn::Not(live[k]), hn::RebindMask(d, due))))
                continue;
            for (size_t lane = 0; lane < Lanes; ++lane)
                settle(at + lane);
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
        maxIterations, colormap, scanLine, proven, laneIterations);
}

const char *dispatchedTargetName()
{
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(TargetOfThisCode)());
}

} // namespace FastRender
#endif // HWY_ONCE

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FASTRENDER_H
#define FASTRENDER_H

#include <QSize>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// The production form of the worker's pixel loop, bit-identical to EscapeTime::renderRowPlain for
// every row of every pass. It is fast for four exact reasons: an orbit that returns to a value
// exactly equal to an earlier one, turns into NaN, comes so close to an attracting fixed point
// that the disk around it holds every later value even with rounding, or is trapped by a ball
// carried around a nearby cycle (cycleproof.h), can never escape, so its point is black at any
// depth; a point that escaped or was proven so in a shallower pass of the same view needs no
// work; a point still undecided at the end of a pass goes on where it stopped in the next one;
// and the points run in SIMD lanes, on the best instruction set the CPU offers.
namespace FastRender {

struct LanePool;
struct ResumeStore;
struct RowSpan;

// At most this much memory for a view's resumed points, whatever its size; points beyond it are
// computed again from the start in the next pass.
constexpr std::size_t ResumeBudget = std::size_t(64) << 20;

// The work of one pass.
struct PassStats
{
    quint64 laneIterations = 0; // iterations in SIMD lanes, entries idle or not
    quint64 probeIterations = 0; // iterations of cycle proofs' probes, one lane at a time
    quint64 ballSteps = 0; // steps of cycle proofs' balls
    quint64 resumedPoints = 0; // points that went on from the previous pass
    double slowestRowMilliseconds = 0.0; // measured only if asked for
};

// Renders one view at a time, pass by pass, and owns its state between passes: the points in
// flight, the marks of points proven black and the resumed points. A pass is renderPass(), or
// renderRow() for every row and then finishPass(). Points of a row that still iterate when
// renderRow() returns keep their lanes and finish during the next rows or in finishPass(); the
// pixels are complete once finishPass() has returned.
class Renderer
{
public:
    // Where the marks and the resumed points get their memory, released with std::free(); null
    // when it cannot. Without one, the renderer maps large blocks of its own.
    using Allocate = void *(*)(std::size_t bytes);

    explicit Renderer(std::size_t resumeBudget = ResumeBudget, Allocate allocate = nullptr);
    ~Renderer();

    // Passes stop early, between rows and between chunks of a row, once either flag is set.
    void setStopFlags(const std::atomic<bool> *first, const std::atomic<bool> *second);
    // Measure the time of every row, for the benchmark.
    void setMeasuringRows(bool measure) { measuringRows = measure; }

    // Starts a view: rows 0 to 2*(height/2) - 1 hold the points y*scaleFactor + centerY for y
    // from -(height/2), columns likewise. Drops all that the previous view left, but keeps its
    // memory for a view of the same size. Without memory for marks, the view is rendered with
    // the plain kernel; without memory for resumed points, undecided points start again.
    void startView(double centerX, double centerY, double scaleFactor, QSize size,
                   const uint *colormap);

    // Renders one pass of the given depth into the view's pixels, row r at pixels + r*stride.
    // Until a pass of the view has completed, a pass computes every point from the start and
    // writes every pixel of the rows and columns above, whatever they held; a later pass needs
    // the pixels as the last one left them, and visits only the columns of each row where that
    // one left points undecided. Returns false when stopped by a flag; the pass is then
    // incomplete and is not to be used.
    bool renderPass(int maxIterations, uint *pixels, std::size_t stride);
    // The same in steps: startPass(), renderRow() for rows 0, 1, ... in order, finishPass().
    void startPass(int maxIterations);
    bool renderRow(int row, uint *scanLine);
    bool finishPass();

    // The columns [first, second) of `row` whose pixels the last completed pass may have
    // changed: all of them in a view's first pass.
    std::pair<int, int> changedColumns(int row) const;

    // Whether any point of the last completed pass is coloured.
    bool anyColoured() const;
    const PassStats &stats() const { return passStats; }
    bool hasMarks() const { return marks != nullptr; }

    // The part of an image of `size` that a view of that size computes, from its top left.
    static QSize computedSize(QSize size)
    {
        return QSize(std::max(size.width() / 2, 0) * 2, std::max(size.height() / 2, 0) * 2);
    }

    // The pass after `pass`: one without a coloured point in pass 0 goes on with pass 4.
    static int nextPass(int pass, bool anyColoured)
    {
        return pass == 0 && !anyColoured ? 4 : pass + 1;
    }

private:
    bool stopRequested() const;
    void releaseView();
    void prepareResume();
    void *allocateZeroed(std::size_t bytes) const;
    bool isMapped(std::size_t bytes) const;
    void releaseZeroed(void *block, std::size_t bytes) const;

    Allocate allocate; // null: memory of the system's allocator, or mapped here
    std::size_t resumeBudget;
    std::unique_ptr<LanePool> lanes;
    const std::atomic<bool> *stopFlags[2] = { nullptr, nullptr };
    bool measuringRows = false;

    int halfWidth = 0;
    int halfHeight = 0;
    // One block: per row the span of its pending points, and that before the pass in progress,
    // then one byte per computed pixel, set once its point is proven black.
    void *markBlock = nullptr;
    std::size_t markBlockBytes = 0;
    RowSpan *spans = nullptr;
    RowSpan *spansBefore = nullptr; // valid while visitingSpans
    bool visitingSpans = false; // the pass in progress or last completed visits the spans only
    uchar *marks = nullptr;
    std::unique_ptr<ResumeStore> resume;
    bool resumeTried = false; // in this view
    bool passCompleted = false; // since startView()
    bool coloured = false; // some point of a completed pass is coloured
    PassStats passStats;

    Q_DISABLE_COPY(Renderer)
};

// Highway's bits (HWY_AVX2, HWY_NEON, ...) of the SIMD targets the pass functions were compiled
// for; they dispatch to the best of these that the CPU supports.
int64_t compiledTargets();

// Name of the SIMD target that the pass functions dispatch to on this machine (e.g. "AVX2").
const char *dispatchedTargetName();

} // namespace FastRender

#endif // FASTRENDER_H

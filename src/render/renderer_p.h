// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RENDERER_P_H
#define RENDERER_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the renderer's interface for the worker. It is the renderer's own,
// and that of the tests and the benchmark, which drive it pass by pass, row by row, and read the
// work it did.
//

#include "blockmemory.h"
#include "passstats.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <utility>

class Interruption;
class QElapsedTimer;
struct View;

namespace FastRender {

class Renderer;
struct LanePool;
struct ResumeStore;
struct RowSpan;

// At most this much memory for a view's resumed points, whatever its size; points beyond it are
// computed again from the start in the next pass.
constexpr std::size_t ResumeBudget = std::size_t(64) << 20;

// The state and the work of a Renderer. A pass is renderPass(), or renderRow() for every row and
// then finishPass(). Points of a row that still iterate when renderRow() returns keep their lanes
// and finish during the next rows or in finishPass(); the pixels are complete once finishPass()
// has returned.
class RendererPrivate
{
public:
    // Where the marks and the resumed points get their memory, released with std::free(); null
    // when it cannot. Without one, the renderer maps large blocks of its own.
    using Allocate = BlockMemory::Allocate;

    explicit RendererPrivate(std::size_t resumeBudget = ResumeBudget, Allocate allocate = nullptr);
    ~RendererPrivate();

    // A renderer with this budget for resumed points and this allocator.
    static Renderer create(std::size_t resumeBudget, Allocate allocate = nullptr);
    static RendererPrivate &get(Renderer &renderer);
    static const RendererPrivate &get(const Renderer &renderer);

    void setInterruption(const Interruption *interruption);
    // Measure the time of every row, for the benchmark.
    void setMeasuringRows(bool measure) { measuringRows = measure; }

    void startView(const View &view, const uint *colormap);
    bool renderPass(int maxIterations, uint *pixels, std::size_t stride);
    // The same in steps: startPass(), renderRow() for rows 0, 1, ... in order, finishPass().
    void startPass(int maxIterations);
    bool renderRow(int row, uint *scanLine);
    bool finishPass();

    std::pair<int, int> changedColumns(int row) const;
    bool anyColoured() const;
    // The work of the pass in progress or last done.
    const PassStats &stats() const;
    bool hasMarks() const { return marks != nullptr; }

private:
    void releaseView();
    void prepareResume();
    void noteRowTime(const QElapsedTimer &timer);

    BlockMemory memory;
    std::size_t resumeBudget;
    std::unique_ptr<LanePool> lanes;
    bool measuringRows = false;

    int width = 0; // of the view, in pixels
    int height = 0;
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
    int nextRow = 0; // of the pass in progress, for the assertion that rows come in order

    Q_DISABLE_COPY(RendererPrivate)
};

} // namespace FastRender

#endif // RENDERER_P_H

// SPDX-License-Identifier: GPL-3.0-or-later
#include "renderer.h"
#include "renderer_p.h"

#include "fastrender.h"
#include "lanepool.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <limits>

namespace FastRender {

Renderer::Renderer() : Renderer(std::make_unique<RendererPrivate>()) { }

Renderer::Renderer(std::unique_ptr<RendererPrivate> d) : d(std::move(d)) { }

Renderer::~Renderer() = default;

void Renderer::setInterruption(const Interruption *interruption)
{
    d->setInterruption(interruption);
}

void Renderer::startView(const View &view, const uint *colormap)
{
    d->startView(view, colormap);
}

bool Renderer::renderPass(int maxIterations, uint *pixels, std::size_t stride)
{
    return d->renderPass(maxIterations, pixels, stride);
}

std::pair<int, int> Renderer::changedColumns(int row) const
{
    return d->changedColumns(row);
}

bool Renderer::anyColoured() const
{
    return d->anyColoured();
}

RendererPrivate::RendererPrivate(std::size_t resumeBudget, Allocate allocate)
    : memory(allocate), resumeBudget(resumeBudget), lanes(std::make_unique<LanePool>())
{ }

RendererPrivate::~RendererPrivate()
{
    releaseView();
}

Renderer RendererPrivate::create(std::size_t resumeBudget, Allocate allocate)
{
    return Renderer(std::make_unique<RendererPrivate>(resumeBudget, allocate));
}

RendererPrivate &RendererPrivate::get(Renderer &renderer)
{
    return *renderer.d;
}

const RendererPrivate &RendererPrivate::get(const Renderer &renderer)
{
    return *renderer.d;
}

void RendererPrivate::setInterruption(const Interruption *interruption)
{
    lanes->interruption = interruption;
}

void RendererPrivate::releaseView()
{
    memory.release(markBlock, markBlockBytes);
    markBlock = nullptr;
    markBlockBytes = 0;
    spans = spansBefore = nullptr;
    marks = nullptr;
    resume.reset();
}

// The marks take one byte per computed pixel, with the rows' spans in front of them, in memory
// that reads as zero: a large block takes its pages only where it is written, so that a large
// view pays for the marks and resume entries it uses, not for clearing them all. A view of the
// size of the last one keeps its memory, whose pages are then at hand: the marks are cleared,
// and the resume entries within the spans, outside which there are none. Without marks the view
// is rendered by the plain kernel.
void RendererPrivate::startView(const View &view, const uint *colormap)
{
    // Coloured pixels stay from pass to pass, and black ones are computed again: no colour of
    // an escaped point may be black.
    Q_ASSERT(std::none_of(colormap, colormap + Colormap::ColormapSize,
                          [](uint colour) { return colour == Colormap::Black; }));
    // The lanes hold the view's points for every pass; the renderer keeps only its geometry.
    LanePool &p = *lanes;
    p.view = view;
    p.colormap = colormap;
    passCompleted = false;
    coloured = false;
    const int newWidth = std::max(view.size.width(), 0);
    const int newHeight = std::max(view.size.height(), 0);
    const bool sameSize = newWidth == width && newHeight == height;
    width = newWidth;
    height = newHeight;
    const std::size_t columns = std::size_t(width);
    const std::size_t rows = std::size_t(height);
    if (sameSize && markBlock) {
        std::memset(marks, 0, columns * rows);
        if (resume) {
            for (std::size_t row = 0; row < rows; ++row) {
                const RowSpan span = spans[row];
                if (span.begin < span.end)
                    std::memset(resume->index + row * columns + span.begin, 0,
                                std::size_t(span.end - span.begin) * sizeof(uint32_t));
            }
            resume->used = 1;
        }
        resumeTried = false;
        return;
    }
    releaseView();
    resumeTried = false;
    if (columns * rows == 0)
        return;
    const std::size_t spanBytes = 2 * rows * sizeof(RowSpan);
    markBlock = memory.takeZeroed(spanBytes + columns * rows);
    if (!markBlock)
        return;
    markBlockBytes = spanBytes + columns * rows;
    spans = static_cast<RowSpan *>(markBlock);
    spansBefore = spans + rows;
    marks = static_cast<uchar *>(markBlock) + spanBytes;
}

// The resumed points take an index of four bytes per pixel and as many records as fit in the
// rest of the budget; without room for the index, undecided points start again in every pass.
// Taken only for the passes after the first: the first keeps no point, as one that is still
// undecided then has run no more than a batch's iterations, which are cheaper to repeat than
// the pages of an index are to take.
void RendererPrivate::prepareResume()
{
    if (resumeTried || !marks)
        return;
    resumeTried = true;
    if (resume)
        return;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (pixels > std::numeric_limits<uint32_t>::max() || pixels * sizeof(uint32_t) >= resumeBudget)
        return;
    const std::size_t records = std::min<std::size_t>(
        (resumeBudget - pixels * sizeof(uint32_t)) / sizeof(ResumeRecord), pixels + 1);
    if (records < 2)
        return;
    auto store = std::make_unique<ResumeStore>(memory);
    store->indexBytes = pixels * sizeof(uint32_t);
    store->index = static_cast<uint32_t *>(memory.takeZeroed(store->indexBytes));
    if (!store->index)
        return;
    // Records are written before they are read: plain memory, whose pages come with use.
    store->records
        = static_cast<ResumeRecord *>(memory.takeFromHeap(records * sizeof(ResumeRecord)));
    if (!store->records)
        return;
    store->capacity = uint32_t(records);
    resume = std::move(store);
}

void RendererPrivate::startPass(int maxIterations)
{
    if (passCompleted)
        prepareResume();
    visitingSpans = passCompleted && marks;
    if (visitingSpans)
        std::copy_n(spans, height, spansBefore);
    lanes->startPass(width, maxIterations, !passCompleted, resume.get(), coloured);
    nextRow = 0;
}

bool RendererPrivate::renderRow(int row, uint *scanLine)
{
    Q_ASSERT(row >= 0 && row < height);
    // The lanes carry points of the rows before on into this one, and a later pass visits only
    // the spans this one leaves: the rows of a pass come in order, each once.
    Q_ASSERT(row == nextRow);
    ++nextRow;
    if (stopRequested(*lanes))
        return false;
    QElapsedTimer timer;
    if (measuringRows)
        timer.start();
    const std::size_t columns = std::size_t(width);
    bool completed = true;
    if (!marks) {
        completed = renderRowWithoutSimd(*lanes, row, scanLine, nullptr, nullptr);
    } else {
        ResumeStore *store = lanes->resume;
        uint32_t *resumeRow = store ? store->index + std::size_t(row) * columns : nullptr;
        completed = renderRowOnBestTarget(*lanes, row, scanLine, marks + std::size_t(row) * columns,
                                          resumeRow, spans[row]);
    }
    if (measuringRows)
        noteRowTime(timer);
    return completed;
}

bool RendererPrivate::finishPass()
{
    QElapsedTimer timer;
    if (measuringRows)
        timer.start();
    const bool completed = finishPassOnBestTarget(*lanes);
    if (completed) {
        passCompleted = true;
        coloured = lanes->anyEscaped;
    }
    if (measuringRows)
        noteRowTime(timer);
    return completed;
}

bool RendererPrivate::renderPass(int maxIterations, uint *pixels, std::size_t stride)
{
    startPass(maxIterations);
    for (int row = 0; row < height; ++row) {
        if (!renderRow(row, pixels + std::size_t(row) * stride))
            return false;
    }
    return finishPass();
}

std::pair<int, int> RendererPrivate::changedColumns(int row) const
{
    if (row < 0 || row >= height)
        return { 0, 0 };
    if (!visitingSpans)
        return { 0, width };
    return { spansBefore[row].begin, spansBefore[row].end };
}

bool RendererPrivate::anyColoured() const
{
    return lanes->anyEscaped;
}

const PassStats &RendererPrivate::stats() const
{
    return lanes->work;
}

// The points in flight at the end of a pass finish in finishPass(), which counts as a row.
void RendererPrivate::noteRowTime(const QElapsedTimer &timer)
{
    double &slowest = lanes->work.slowestRowMilliseconds;
    slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1e6);
}

} // namespace FastRender

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RENDERER_H
#define RENDERER_H

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <utility>

class Interruption;
struct View;

// The production form of the worker's pixel loop, bit-identical to EscapeTime::renderRowPlain for
// every row of every pass. It is fast for four exact reasons: an orbit that returns to a value
// exactly equal to an earlier one, turns into NaN, comes so close to an attracting fixed point
// that the disk around it holds every later value even with rounding, or is trapped by a ball
// carried around a nearby cycle (cycleproof.h), can never escape, so its point is black at any
// depth; a point that escaped or was proven so in a shallower pass of the same view needs no
// work; a point still undecided at the end of a pass goes on where it stopped in the next one;
// and the points run in SIMD lanes, on the best instruction set the CPU offers.
namespace FastRender {

class RendererPrivate;

// Renders one view at a time, pass by pass, and owns its state between passes: the points in
// flight, the marks of points proven black and the resumed points. What only the tests and the
// benchmark use is in renderer_p.h.
class Renderer
{
public:
    Renderer();
    ~Renderer();

    // Passes stop early, between rows and between chunks of a row, once a stop is asked of
    // `interruption` (null: never), which outlives the renderer's passes.
    void setInterruption(const Interruption *interruption);

    // Starts a view: every pixel of view.size, each the point View::planeX() and planeY() give.
    // Drops all that the previous view left, but keeps its memory for a view of the same size.
    // Without memory for marks, the view is rendered with the plain kernel; without memory for
    // resumed points, undecided points start again.
    void startView(const View &view, const uint *colormap);

    // Renders one pass of the given depth into the view's pixels, row r at pixels + r*stride.
    // Until a pass of the view has completed, a pass computes every point from the start and
    // writes every pixel of the rows and columns above, whatever they held; a later pass needs
    // the pixels as the last one left them, and visits only the columns of each row where that
    // one left points undecided. Returns false when stopped; the pass is then incomplete and is
    // not to be used.
    bool renderPass(int maxIterations, uint *pixels, std::size_t stride);

    // The columns [first, second) of `row` whose pixels the last completed pass may have
    // changed: all of them in a view's first pass.
    std::pair<int, int> changedColumns(int row) const;

    // Whether any point of the last completed pass is coloured.
    bool anyColoured() const;

private:
    friend class RendererPrivate;
    explicit Renderer(std::unique_ptr<RendererPrivate> d);

    std::unique_ptr<RendererPrivate> d;

    Q_DISABLE_COPY(Renderer)
};

} // namespace FastRender

#endif // RENDERER_H

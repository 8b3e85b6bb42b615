// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef GLINTMILL_P_H
#define GLINTMILL_P_H

// The worker's private part, for glintmill.cpp and the tests' probes only.

#include "imagehandover.h"
#include "interruption.h"
#include "view.h"

#include <memory>

class Glintmill;
namespace FastRender {
class Renderer;
}

class GlintmillPrivate
{
public:
    explicit GlintmillPrivate(Glintmill *worker);
    ~GlintmillPrivate();

    View takeRequest();
    bool sleepUntilNextRequest();

    // Used by the worker's thread only; keeps its memory from one view to the next of its size.
    std::unique_ptr<FastRender::Renderer> renderer;

    // Its mutex guards the request, the worker's sleep and the hand-over's state; the worker
    // waits on it for a request and for a delivery. The renderer and the hand-over poll it
    // between rows, within long rows and in the wait.
    Interruption interruption;
    View request; // the last one, in device pixels
    quint64 requestCount = 0; // requests taken so far; lets tests see every request
    bool sleeping = false; // between requests, in the wait; lets tests see that nothing follows

    ImageHandover images;

    Q_DISABLE_COPY(GlintmillPrivate)
};

#endif // GLINTMILL_P_H

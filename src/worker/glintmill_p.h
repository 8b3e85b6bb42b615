// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef GLINTMILL_P_H
#define GLINTMILL_P_H

// The worker's private part, for glintmill.cpp and the tests' probes only.

#include "imagehandover.h"
#include "view.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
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
    // First: with the mutex at offset 0, GCC 12 takes QMutexLocker's null check of it for one of
    // this object and warns about the loads of the flags below (-Wstringop-overflow).
    std::unique_ptr<FastRender::Renderer> renderer;

    // Guards the request, the worker's sleep and the hand-over's state; the worker waits on
    // condition for a request and for a delivery.
    QMutex mutex;
    QWaitCondition condition;
    View request; // the last one, in device pixels
    quint64 requestCount = 0; // requests taken so far; lets tests see every request
    bool sleeping = false; // between requests, in the wait; lets tests see that nothing follows
    // The renderer and the hand-over check them between rows, within long rows and in the wait.
    std::atomic<bool> restart { false };
    std::atomic<bool> abort { false };

    ImageHandover images;

    Q_DISABLE_COPY(GlintmillPrivate)
};

#endif // GLINTMILL_P_H

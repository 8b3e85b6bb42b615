// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROBES_H
#define PROBES_H

#include "corvanewidget.h"
#include "glintmill.h"
#include "glintmill_p.h"
#include "interruption.h"
#include "view.h"

// Read access to the worker's and the window's private state, for tests only.

struct RenderRequest
{
    View view; // in device pixels, as the window asks for it
    quint64 serial = 0; // how many requests the worker had taken when this one was read
};

class GlintmillProbe
{
public:
    static int liveImages() { return ImageHandover::liveImages(); }
    // Image buffers come from `allocate` (released with std::free()) until it is set back to
    // null; set while no worker allocates.
    static void setImageAllocator(BlockMemory::Allocate allocate)
    {
        ImageHandover::allocator = allocate;
    }

    static bool abortRequested(const Glintmill &worker)
    {
        return worker.d->interruption.abortAsked();
    }

    // Whether nothing more comes without a new request: the worker sleeps between requests, no
    // request is waiting, and the thread it belongs to has delivered its last image.
    static bool idle(Glintmill &worker)
    {
        GlintmillPrivate &d = *worker.d;
        const Interruption::Locker locker = d.interruption.lock();
        return d.sleeping && !d.interruption.restartAsked() && !d.images.handOverOutstanding;
    }
    // Whether the worker holds its next pass back until its last image has been delivered.
    static bool waitingForDelivery(Glintmill &worker)
    {
        GlintmillPrivate &d = *worker.d;
        const Interruption::Locker locker = d.interruption.lock();
        return d.images.waitingForHandOver && d.images.handOverOutstanding;
    }

    static RenderRequest lastRequest(Glintmill &worker)
    {
        GlintmillPrivate &d = *worker.d;
        const Interruption::Locker locker = d.interruption.lock();
        return { d.request, d.requestCount };
    }
};

class CorvaneWidgetProbe
{
public:
    explicit CorvaneWidgetProbe(CorvaneWidget &widget) : w(widget) { }

    Glintmill &worker() const { return w.thread; }
    RenderRequest lastRequest() const { return GlintmillProbe::lastRequest(w.thread); }

    const QImage &pixmap() const { return w.pixmap; }
    QPoint pixmapOffset() const { return w.pixmapOffset; }
    QPoint lastDragPos() const { return w.lastDragPos; }
    double centerX() const { return w.view.centerX; }
    double centerY() const { return w.view.centerY; }
    double pixmapScale() const { return w.pixmapScale; }
    double curScale() const { return w.view.scale; }
    bool dragging() const { return w.dragging; }
    int pixmapReduction() const { return w.pixmapReduction; }
    QSize memoryShortSize() const { return w.memoryShortSize; }

    // Puts the requested view somewhere without a request, as a way there through the keys would.
    void placeView(double centerX, double centerY, double scale)
    {
        w.view.centerX = centerX;
        w.view.centerY = centerY;
        w.view.scale = scale;
    }

    // Runs the window's private operations as the worker and the handlers would.
    void deliver(const QImage &image, double scaleFactor) { w.updatePixmap(image, scaleFactor); }
    void letGoOfPixmap() { w.letGoOfPixmap(); }
    void reportMemoryShortage(QSize size) { w.showMemoryShortage(size); }
    // A paint outside a paint event, where the window's painter cannot begin, as it cannot when
    // the backing store has no memory.
    void paintWithoutDevice() { w.paintEvent(nullptr); }
    void zoom(double zoomFactor) { w.zoom(zoomFactor); }
    void scroll(int deltaX, int deltaY) { w.scroll(deltaX, deltaY); }

private:
    CorvaneWidget &w;
};

#endif // PROBES_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef GLINTMILL_H
#define GLINTMILL_H

#include "view.h"

#include <QThread>

#include <memory>

class QImage;
class GlintmillPrivate;

// The render worker: renders the requested view on its own low-priority thread in passes of
// growing depth and hands every finished pass over through renderedImage(), without a copy:
// receivers may keep the image, which the worker never writes again while they do. A pass is
// emitted once the thread the worker belongs to has delivered the one before, and the pass after
// it goes into a buffer that the receivers have let go of, so that thread must run an event
// loop; while it does not, the worker waits, with at most two images of the view alive. When
// memory runs short for a second image, it asks the receivers through imagesWanted() to let go
// of theirs and renders on in the one it gets back; when it cannot (no image fits, or a receiver
// keeps its image), it says so through outOfMemory().
class Glintmill : public QThread
{
    Q_OBJECT

public:
    explicit Glintmill(QObject *parent = nullptr);
    ~Glintmill() override;

    // Stores the request and starts or wakes the worker; returns at once. Called on the thread
    // the worker belongs to. A newer request interrupts the pass in progress within one chunk of
    // its row. The emitted images carry the view's devicePixelRatio, for a window that shows
    // them at that ratio, and its scale.
    void render(const View &view);

signals:
    void renderedImage(const QImage &image, double scaleFactor);
    // Memory is short for the next pass's image: receivers are to let go of the images they hold
    // when this is delivered, so that the pass can go into one of them. Emitted on the worker's
    // thread, which waits until the thread the worker belongs to has delivered it.
    void imagesWanted();
    // The request of `size` device pixels could not be rendered, or not in full, for want of
    // memory: the last image emitted for it (if any) is not its last pass. The next request tries
    // again.
    void outOfMemory(QSize size);

protected:
    void run() override;

private:
    bool renderCycle(const View &view);

    std::unique_ptr<GlintmillPrivate> d;

    friend class GlintmillProbe;
    Q_DISABLE_COPY(Glintmill)
};

#endif // GLINTMILL_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef GLINTMILL_H
#define GLINTMILL_H

#include "escapetime.h"
#include "imagehandover.h"

#include <QMutex>
#include <QSize>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstddef>
#include <memory>

class QImage;
namespace FastRender {
class Renderer;
}

// The render worker: renders the requested view on its own low-priority thread in passes of
// growing depth and hands every finished pass over through renderedImage(), without a copy:
// receivers may keep the image, which the worker never writes again while they do. A pass is
// emitted once the thread the worker belongs to has delivered the one before, and the pass after
// it goes into a buffer that the receivers have let go of, so that thread must run an event
// loop; while it does not, the worker waits, with at most two images of the view alive.
class Glintmill : public QThread
{
    Q_OBJECT

public:
    explicit Glintmill(QObject *parent = nullptr);
    ~Glintmill() override;

    // Stores the request and starts or wakes the worker; returns at once. A newer request
    // interrupts the pass in progress within one chunk of its row. The emitted images carry
    // devicePixelRatio, for a window that shows them at that ratio.
    void render(double centerX, double centerY, double scaleFactor, QSize resultSize,
                qreal devicePixelRatio = 1.0);

private slots:
    void handedOver();

signals:
    void renderedImage(const QImage &image, double scaleFactor);

protected:
    void run() override;

private:
    bool handOver(double scaleFactor, qreal devicePixelRatio);
    bool prepareNextPass();
    bool waitUntilHandedOver();
    void waitForWakeUp();

    QMutex mutex;
    QWaitCondition condition;
    double centerX = 0.0;
    double centerY = 0.0;
    double scaleFactor = 0.0;
    QSize resultSize;
    qreal devicePixelRatio = 1.0;
    quint64 requestCount = 0; // requests taken so far; lets tests see every request
    std::atomic<bool> restart;
    std::atomic<bool> abort;

    // Used by the worker's thread only; keeps its memory from one view to the next of its size.
    std::unique_ptr<FastRender::Renderer> renderer;

    // The working image and the spare. An emitted image is outstanding, guarded by mutex, until
    // the thread the worker belongs to has delivered it; the next emission waits for that, and
    // so does the next pass when no buffer is free before, so that a window that falls behind
    // finds one image waiting, not one per pass.
    ImageHandover images;
    bool handOverOutstanding = false;
    bool waitingForHandOver = false;
    bool sleeping = false; // between requests, in the wait; lets tests see that nothing follows

    friend class GlintmillProbe;
    Q_DISABLE_COPY(Glintmill)
};

#endif // GLINTMILL_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef EMISSIONRECORDER_H
#define EMISSIONRECORDER_H

#include "glintmill.h"
#include "probes.h"

#include <QCoreApplication>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// Records every image the worker emits, on the worker's own thread (direct connection), so the
// order and count are exactly the worker's. Can hold the worker inside one emission, which lets
// a test place a request at a known point of the cycle.
class EmissionRecorder
{
public:
    // Declare the recorder before the worker, so that the worker, which may still emit while
    // it stops, is destroyed first.
    void attach(Glintmill &worker)
    {
        QObject::connect(
            &worker, &Glintmill::renderedImage, &worker,
            [this](const QImage &image, double scaleFactor) { record(image, scaleFactor); },
            Qt::DirectConnection);
    }

    // The worker blocks in emission number `index` (0-based) until release() is called.
    void holdAt(int index)
    {
        QMutexLocker locker(&mutex);
        holdIndex = index;
    }
    // Goes on delivering the thread's events meanwhile, unless told not to: the worker emits a
    // pass only once the last one has been delivered there.
    void waitUntilHeld(bool deliverEvents = true)
    {
        if (!deliverEvents) {
            held.acquire();
            return;
        }
        while (!held.tryAcquire())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void release() { gate.release(); }
    // Keep a copy of every image instead of sharing the worker's buffer, so that the worker gets
    // its buffer back as soon as an emission has been delivered, as from a window that has drawn
    // the image.
    void keepCopies() { copying = true; }

    int count() const
    {
        QMutexLocker locker(&mutex);
        return int(emissions.size());
    }
    QList<std::pair<QImage, double>> all() const
    {
        QMutexLocker locker(&mutex);
        return emissions;
    }

private:
    void record(const QImage &image, double scaleFactor)
    {
        bool hold = false;
        {
            QMutexLocker locker(&mutex);
            hold = int(emissions.size()) == holdIndex;
            emissions.append({ copying ? image.copy() : image, scaleFactor });
        }
        if (hold) {
            held.release();
            gate.acquire();
        }
    }

    // A counting semaphore on std primitives: a ThreadSanitizer build sees their ordering,
    // which it cannot see through QSemaphore inside the uninstrumented Qt library.
    class Semaphore
    {
    public:
        void release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            ready.notify_one();
        }
        bool tryAcquire()
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (count == 0)
                return false;
            --count;
            return true;
        }
        void acquire()
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return count > 0; });
            --count;
        }

    private:
        std::mutex mutex;
        std::condition_variable ready;
        int count = 0;
    };

    mutable QMutex mutex;
    QList<std::pair<QImage, double>> emissions;
    int holdIndex = -1;
    bool copying = false;
    Semaphore held;
    Semaphore gate;
};

// Lets the worker go from its held emission once it has been asked to stop, from a thread of its
// own: the test's thread is inside the worker's destructor by then. Made before the worker is
// destroyed, and destroyed after.
class ReleaseWhenStopping
{
public:
    ReleaseWhenStopping(EmissionRecorder &recorder, const Glintmill &worker)
        : releaser([&recorder, &worker] {
              while (!GlintmillProbe::abortRequested(worker))
                  std::this_thread::yield();
              recorder.release();
          })
    { }
    ~ReleaseWhenStopping() { releaser.join(); }

private:
    std::thread releaser;
    Q_DISABLE_COPY(ReleaseWhenStopping)
};

#endif // EMISSIONRECORDER_H

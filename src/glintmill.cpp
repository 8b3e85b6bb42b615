// SPDX-License-Identifier: GPL-3.0-or-later
#include "glintmill.h"

#include "colormap.h"
#include "fastrender.h"
#include "targetcheck.h"

#include <QImage>
#include <QMutexLocker>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// QThread::wait() waits inside the Qt library, which a ThreadSanitizer build does not
// instrument, so the tool cannot see that all the thread did comes before wait() returns.
// This mark releases at the end of run() what the destructor acquires after wait() (no-ops in
// every other build).
class ThreadEndMark
{
public:
    explicit ThreadEndMark(void *key) : key(key) { }
    ~ThreadEndMark() { QtTsan::futexRelease(key); }

private:
    void *key;
    Q_DISABLE_COPY(ThreadEndMark)
};

// Lowers the calling thread's scheduling by ten nice levels, which needs no privilege. On Linux
// the priority that QThread::start() sets means nothing for normal threads, which all share one
// static priority; what the kernel weighs them by is the thread's nice value, which
// setpriority() sets per thread when given the thread's id. Ten levels leave the worker about a
// tenth of a core that a program at the GUI thread's level keeps busy, and the GUI thread all it
// asks for; the lowest level, 19, would leave it a seventieth, starving it on a loaded machine.
// Other systems honour the QThread::LowPriority that render() starts the thread with.
void lowerThisThreadsPriority()
{
#ifdef Q_OS_LINUX
    const auto thread = id_t(gettid());
    setpriority(PRIO_PROCESS, thread, std::min(getpriority(PRIO_PROCESS, thread) + 10, 19));
#endif
}

} // namespace

Glintmill::Glintmill(QObject *parent)
    : QThread(parent), renderer(std::make_unique<FastRender::Renderer>())
{
    // Once in the program, before any render: the SIMD target in use must render exactly.
    static const bool ExactTarget = FastRender::selectExactTarget();
    Q_UNUSED(ExactTarget)

    restart = false;
    abort = false;
    // The renderer checks restart and abort between rows and within long rows.
    renderer->setStopFlags(&restart, &abort);
}

Glintmill::~Glintmill()
{
    mutex.lock();
    abort = true;
    condition.wakeOne();
    mutex.unlock();

    wait();
    QtTsan::futexAcquire(this);
}

void Glintmill::render(double centerX, double centerY, double scaleFactor, QSize resultSize,
                       qreal devicePixelRatio)
{
    QMutexLocker locker(&mutex);

    this->centerX = centerX;
    this->centerY = centerY;
    this->scaleFactor = scaleFactor;
    this->resultSize = resultSize;
    this->devicePixelRatio = devicePixelRatio;
    ++requestCount;

    if (!isRunning()) {
        start(LowPriority);
    } else {
        restart = true;
        condition.wakeOne();
    }
}

void Glintmill::run()
{
    const ThreadEndMark endMark(this);
    lowerThisThreadsPriority();
    forever {
        mutex.lock();
        const QSize resultSize = this->resultSize;
        const double scaleFactor = this->scaleFactor;
        const double centerX = this->centerX;
        const double centerY = this->centerY;
        const qreal devicePixelRatio = this->devicePixelRatio;
        mutex.unlock();

        // The first pass needs a buffer that nobody else holds. When the window still holds both,
        // the one on its way to it frees the other once delivered. Images that cannot be
        // allocated leave nothing to render: the cycle emits nothing. The first pass writes all
        // the pixels it computes.
        const bool bufferAtHand = images.bufferAtHand(resultSize) || waitUntilHandedOver();
        const bool renderable = bufferAtHand
            && images.startCycle(resultSize, FastRender::Renderer::computedSize(resultSize));
        if (renderable)
            renderer->startView(centerX, centerY, scaleFactor, resultSize, Colormap::table());

        int pass = renderable ? 0 : EscapeTime::NumPasses;
        while (pass < EscapeTime::NumPasses) {
            // A pass left for a newer request is not emitted, and neither is any later one.
            if (!renderer->renderPass(EscapeTime::maxIterationsForPass(pass), images.pixels(),
                                      images.pixelsPerLine())) {
                if (restart)
                    break;
                return; // abort
            }
            const int next = FastRender::Renderer::nextPass(pass, renderer->anyColoured());
            if (next == pass + 1 && !restart) {
                // A newer request or the end stops the cycle here, and so does a next pass
                // without a buffer: the last picture stays.
                if (!handOver(scaleFactor, devicePixelRatio))
                    break;
                if (next < EscapeTime::NumPasses && !prepareNextPass())
                    break;
            }
            pass = next;
        }

        mutex.lock();
        if (abort) {
            mutex.unlock();
            return;
        }
        if (!restart) {
            sleeping = true;
            waitForWakeUp();
            sleeping = false;
        }
        restart = false;
        mutex.unlock();
    }
}

// Waits on the condition with the mutex held. QWaitCondition releases and retakes the mutex inside
// the Qt library, which a ThreadSanitizer build does not instrument; both steps are mirrored so
// that the tool keeps the mutex's ordering (no-ops in every other build).
void Glintmill::waitForWakeUp()
{
    QtTsan::mutexPreUnlock(&mutex, 0u);
    QtTsan::mutexPostUnlock(&mutex, 0u);
    condition.wait(&mutex);
    QtTsan::mutexPreLock(&mutex, 0u);
    QtTsan::mutexPostLock(&mutex, 0u, 0);
}

// Emits the finished pass once the last one has been delivered; returns false, emitting
// nothing, when a newer request or the end comes first.
bool Glintmill::handOver(double scaleFactor, qreal devicePixelRatio)
{
    if (!waitUntilHandedOver())
        return false;
    const QImage image = images.handOver(devicePixelRatio);
    {
        QMutexLocker locker(&mutex);
        handOverOutstanding = true;
    }
    emit renderedImage(image, scaleFactor);
    // Posted after the signal's queued deliveries to the same thread, so it runs once they
    // have run and let go of their references.
    // Invoked by name, so that Qt alone builds the call: a ThreadSanitizer build sees the queue's
    // ordering only for what Qt allocates.
    QMetaObject::invokeMethod(this, "handedOver", Qt::QueuedConnection);
    return true;
}

// The emitted image is the window's now. The next pass goes on in a buffer that nobody else
// holds: the spare when the window has let go of it, which it does when it takes the image just
// emitted; so unless one is at hand already, that delivery comes first. Returns false when a
// newer request or the end interrupted the wait, or when no buffer could be had.
bool Glintmill::prepareNextPass()
{
    if (!images.nextBufferAtHand() && !waitUntilHandedOver())
        return false;
    return images.prepareNextPass([this](int row) { return renderer->changedColumns(row); });
}

// Returns whether the last emitted image has been delivered; false when a newer request or the
// end interrupted the wait.
bool Glintmill::waitUntilHandedOver()
{
    QMutexLocker locker(&mutex);
    waitingForHandOver = true;
    while (handOverOutstanding && !restart && !abort)
        waitForWakeUp();
    waitingForHandOver = false;
    return !handOverOutstanding;
}

// On the worker's own thread, after the last emission's deliveries there. Wakes the worker only
// from the wait above: woken in its sleep step, it would render the view once more.
void Glintmill::handedOver()
{
    QMutexLocker locker(&mutex);
    handOverOutstanding = false;
    if (waitingForHandOver)
        condition.wakeOne();
}

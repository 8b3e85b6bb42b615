// SPDX-License-Identifier: GPL-3.0-or-later
#include "glintmill.h"

#include "colormap.h"
#include "glintmill_p.h"
#include "passschedule.h"
#include "renderer.h"
#include "targetcheck.h"

#include <QImage>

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

GlintmillPrivate::GlintmillPrivate(Glintmill *worker)
    : renderer(std::make_unique<FastRender::Renderer>()), images(interruption, worker)
{ }

GlintmillPrivate::~GlintmillPrivate() = default;

View GlintmillPrivate::takeRequest()
{
    const Interruption::Locker locker = interruption.lock();
    return request;
}

// After a cycle: sleeps until the next request, unless one came meanwhile. Returns false when
// the worker is to end instead.
bool GlintmillPrivate::sleepUntilNextRequest()
{
    const Interruption::Locker locker = interruption.lock();
    if (interruption.abortAsked())
        return false;
    if (!interruption.restartAsked()) {
        sleeping = true;
        interruption.wait(locker);
        sleeping = false;
    }
    interruption.clearRestart(locker);
    return true;
}

Glintmill::Glintmill(QObject *parent) : QThread(parent), d(std::make_unique<GlintmillPrivate>(this))
{
    // Once in the program, before any render: the SIMD target in use must render exactly.
    static const bool ExactTarget = FastRender::selectExactTarget();
    Q_UNUSED(ExactTarget)

    // The renderer checks for a stop between rows and within long rows.
    d->renderer->setInterruption(&d->interruption);
}

Glintmill::~Glintmill()
{
    d->interruption.askAbort();
    wait();
    QtTsan::futexAcquire(this);
}

void Glintmill::render(const View &view)
{
    // Only the owner's requests are ordered with its deliveries and with the worker's start.
    Q_ASSERT(QThread::currentThread() == thread());
    const Interruption::Locker locker = d->interruption.lock();

    d->request = view;
    ++d->requestCount;

    if (!isRunning())
        start(LowPriority);
    else
        d->interruption.askRestart(locker);
}

void Glintmill::run()
{
    const ThreadEndMark endMark(this);
    lowerThisThreadsPriority();
    // Each cycle renders the latest request; the worker then sleeps unless a newer one came.
    while (renderCycle(d->takeRequest()) && d->sleepUntilNextRequest()) { }
}

// Renders the passes of `view` and hands them over; returns false when the worker is to end.
// Images that memory cannot provide leave nothing more to render: the cycle ends with word of it.
// The first pass writes all the pixels it computes.
bool Glintmill::renderCycle(const View &view)
{
    ImageHandover &images = d->images;
    FastRender::Renderer &renderer = *d->renderer;
    const auto askToLetGo = [this] {
        emit imagesWanted();
    };
    const auto ready = [this, &view](ImageHandover::Preparation preparation) {
        if (preparation == ImageHandover::Preparation::OutOfMemory)
            emit outOfMemory(view.size);
        return preparation == ImageHandover::Preparation::Ready;
    };
    if (!ready(images.startCycle(view.size, askToLetGo)))
        return true;
    renderer.startView(view, Colormap::table());

    const auto emitImage = [this, &view](const QImage &image) {
        emit renderedImage(image, view.scale);
    };
    const auto changedColumns = [&renderer](int row) {
        return renderer.changedColumns(row);
    };
    int pass = 0;
    while (pass < PassSchedule::NumPasses) {
        // A pass left for a newer request is not emitted, and neither is any later one.
        if (!renderer.renderPass(PassSchedule::depth(pass), images.pixels(),
                                 images.pixelsPerLine()))
            return d->interruption.restartAsked(); // else the end
        const int next = PassSchedule::next(pass, renderer.anyColoured());
        if (next == pass + 1 && !d->interruption.restartAsked()) {
            // A newer request or the end stops the cycle here, and so does a next pass
            // without a buffer: the last picture stays.
            if (!images.handOver(view.devicePixelRatio, emitImage))
                break;
            if (next < PassSchedule::NumPasses
                && !ready(images.prepareNextPass(changedColumns, askToLetGo)))
                break;
        }
        pass = next;
    }
    return true;
}

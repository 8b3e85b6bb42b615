// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerpath.h"

#include "glintmill.h"
#include "procthreads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Asks `worker` for `view` as a View value where its render() takes one ...
template<typename Worker>
auto request(Worker &worker, const View &view, int) -> decltype(worker.render(view))
{
    return worker.render(view);
}

// ... and else by the view's parts, as older workers take them.
template<typename Worker>
void request(Worker &worker, const View &view, long)
{
    worker.render(view.centerX, view.centerY, view.scale, view.size);
}

// Stands in for the window's slot: keeps the newest image and ends the loop with the last pass
// of a view.
class Receiver : public QObject
{
public:
    Receiver(int expected, WorkerPathResult &result) : expected(expected), result(result) { }

    // The next view's request goes out now.
    void start()
    {
        requested = Clock::now();
        result.emissions.clear();
    }

    void take(const QImage &image, double)
    {
        result.emissions.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - requested).count());
        // The image itself, as the window keeps it, letting go of the one before.
        picture = image;
        if (int(result.emissions.size()) == expected)
            loop.quit();
    }

    QEventLoop loop;

private:
    Clock::time_point requested;
    int expected;
    WorkerPathResult &result;
    QImage picture;
};

} // namespace

double peakResidentMegabytes()
{
    const qint64 kilobytes = processStatusKilobytes("VmHWM");
    return kilobytes < 0 ? 0.0 : double(kilobytes) / 1024.0;
}

void resetPeakResident()
{
    // Writing 5 resets the peak resident set to the current one (Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

WorkerPathResult measureWorkerPath(const View &view, int emissions, int views)
{
    WorkerPathResult result;
    resetPeakResident();
    {
        Glintmill worker;
        Receiver receiver(emissions, result);
        QObject::connect(&worker, &Glintmill::renderedImage, &receiver, &Receiver::take,
                         Qt::QueuedConnection);
        for (int run = 0; run < views; ++run) {
            receiver.start();
            request(worker, view, 0);
            receiver.loop.exec();
        }
    }
    result.peakMegabytes = peakResidentMegabytes();
    return result;
}

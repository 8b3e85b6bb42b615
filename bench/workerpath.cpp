// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerpath.h"

#include "glintmill.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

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
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

void resetPeakResident()
{
    // Writing 5 resets the peak resident set to the current one (Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

WorkerPathResult measureWorkerPath(double centerX, double centerY, double scale, QSize size,
                                   int emissions, int views)
{
    WorkerPathResult result;
    resetPeakResident();
    {
        Glintmill worker;
        Receiver receiver(emissions, result);
        QObject::connect(&worker, &Glintmill::renderedImage, &receiver, &Receiver::take,
                         Qt::QueuedConnection);
        for (int view = 0; view < views; ++view) {
            receiver.start();
            worker.render(View { centerX, centerY, scale, size });
            receiver.loop.exec();
        }
    }
    result.peakMegabytes = peakResidentMegabytes();
    return result;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Measures how long the window takes to handle a key press while the worker renders and a busy
// loop competes for the same processor core: the process and a forked busy loop are pinned to
// one core, another thread posts '+' and '-' presses at intervals (each restarts a deep render),
// and the window's event filter notes when each press arrives and when the next paint starts.
// Prints the latencies from posting to both. Linux only; run it on Qt's offscreen platform.
//
//   corvanelatency [--worker-nice N] [--presses N]
//
// --worker-nice sets the worker thread's nice value once it runs (lowering it below the nice
// value the worker gives itself needs the privilege to do so), to compare with an unlowered
// worker.

#include "corvanewidget.h"
#include "deepboundarykeys.h"
#include "procthreads.h"

#include <QApplication>
#include <QKeyEvent>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The process's worker thread, found by its name; null when there is none.
ProcThread workerThread()
{
    return ProcThread::named("Glintmill").value(0);
}

// The processor time a thread has used, in seconds; 0 when it cannot be read.
double threadSeconds(const ProcThread &thread)
{
    const qint64 ticks = thread.cpuTicks();
    return ticks < 0 ? 0.0 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Takes the window from its default view to the deep boundary view with the keys a user would
// press, so that the later passes of every view there take seconds.
void goToDeepBoundary(QWidget &widget)
{
    for (const Qt::Key key : keysToDeepBoundary()) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &press);
    }
}

// Notes, for the press being measured, when it reaches the window and when a paint follows.
class LatencyFilter : public QObject
{
public:
    explicit LatencyFilter(size_t presses) : posted(presses), delivered(presses), painted(presses)
    { }

    std::vector<Clock::time_point> posted;
    std::vector<Clock::time_point> delivered;
    std::vector<Clock::time_point> painted;
    std::atomic<int> current { -1 };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            lastDelivered = current.load();
            delivered[size_t(lastDelivered)] = Clock::now();
        } else if (event->type() == QEvent::Paint && lastDelivered > lastPainted) {
            painted[size_t(lastDelivered)] = Clock::now();
            lastPainted = lastDelivered;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int lastDelivered = -1;
    int lastPainted = -1;
};

void printPercentiles(const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&values](double fraction) {
        return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
    };
    std::printf("%-28s median %6.2f ms   95%% %6.2f ms   99%% %6.2f ms   max %6.2f ms\n", what,
                at(0.5), at(0.95), at(0.99), values.back());
}

} // namespace

int main(int argc, char **argv)
{
    int workerNice = -100;
    int presses = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--worker-nice") == 0)
            workerNice = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--presses") == 0)
            presses = std::max(1, std::atoi(argv[i + 1]));
    }

    // One core for everything: this process's threads and the busy loop inherit the mask.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    size_t core = 0;
    while (!CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::perror("sched_setaffinity");
        return 1;
    }
    const pid_t busyLoop = fork();
    if (busyLoop == 0) {
        for (volatile unsigned long spin = 0;; spin = spin + 1) { }
    }

    QApplication app(argc, argv);
    CorvaneWidget widget;
    widget.show();
    goToDeepBoundary(widget);
    LatencyFilter filter { size_t(presses) };
    widget.installEventFilter(&filter);

    // A key event needs the primary keyboard device, which Qt makes on first use as a child of
    // the application: make it here, on the application's thread.
    const QKeyEvent first(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier);
    Q_UNUSED(first);
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (workerNice != -100) {
            if (setpriority(PRIO_PROCESS, id_t(workerThread().id()), workerNice) != 0)
                std::perror("setpriority");
        }
        for (int i = 0; i < presses; ++i) {
            // Uneven gaps, so the presses fall at every point of the worker's time slices.
            std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 50));
            filter.current = i;
            filter.posted[size_t(i)] = Clock::now();
            const int key = i % 2 == 0 ? Qt::Key_Plus : Qt::Key_Minus;
            QCoreApplication::postEvent(&widget,
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QCoreApplication::postEvent(&app, new QEvent(QEvent::Quit));
    });
    const auto started = Clock::now();
    app.exec();
    presser.join();
    const ProcThread worker = workerThread();
    const double workerSeconds = threadSeconds(worker);
    kill(busyLoop, SIGKILL);
    rusage busyUsage {};
    wait4(busyLoop, nullptr, 0, &busyUsage);
    const double busySeconds = double(busyUsage.ru_utime.tv_sec + busyUsage.ru_stime.tv_sec)
        + double(busyUsage.ru_utime.tv_usec + busyUsage.ru_stime.tv_usec) / 1e6;

    std::printf("core %zu, busy loop at nice %d, GUI thread at nice %d, worker thread at nice %d\n",
                core, 0, getpriority(PRIO_PROCESS, 0),
                worker.isNull() ? -100 : getpriority(PRIO_PROCESS, id_t(worker.id())));
    std::vector<double> toDelivery;
    std::vector<double> toPaint;
    for (int i = 0; i < presses; ++i) {
        const size_t k = size_t(i);
        toDelivery.push_back(millisecondsBetween(filter.posted[k], filter.delivered[k]));
        if (filter.painted[k] > filter.delivered[k])
            toPaint.push_back(millisecondsBetween(filter.posted[k], filter.painted[k]));
    }
    std::printf("over %.1f s: the worker used %.1f s of the core, the busy loop %.1f s\n",
                millisecondsBetween(started, Clock::now()) / 1000, workerSeconds, busySeconds);
    std::printf("%d presses, %zu followed by their own paint\n", presses, toPaint.size());
    printPercentiles("posted to key press handled", toDelivery);
    if (!toPaint.empty())
        printPercentiles("posted to repaint", toPaint);
    return 0;
}

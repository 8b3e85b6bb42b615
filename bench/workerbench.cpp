// SPDX-License-Identifier: GPL-3.0-or-later
// The real worker path alone, for comparing builds: per view, the time from a request to a
// fresh worker until the first and the last image arrive through the queued signal, and the
// peak resident set meanwhile. Built from the worker's public interface only, so that the same
// source measures an older build of the worker.

#include "workerpath.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct BenchView
{
    const char *name;
    View view;
    int emissions;
};

const BenchView Views[] = {
    { "default", View::initial(QSize(550, 400)), 8 },
    { "default-1080p", View::initial(QSize(1920, 1080)), 8 },
    { "default-2160p", View::initial(QSize(3840, 2160)), 8 },
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int repeats = 5;
    const char *onlyView = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            onlyView = argv[++i];
        } else {
            std::fprintf(stderr, "usage: corvaneworkerbench [--repeat N] [--view NAME]\n");
            return 2;
        }
    }
    // The receiver keeps images, as the window does; no display is needed for them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // "warm": the view once more from the same worker, whose memory is in place by then, to a
    // receiver that holds the last image of the view before.
    std::printf("%-14s %12s %12s %12s %14s %14s   (medians of %d runs)\n", "view", "first ms",
                "whole ms", "peak MB", "warm first ms", "warm whole ms", repeats);
    for (const BenchView &bench : Views) {
        if (onlyView && std::strcmp(onlyView, bench.name) != 0)
            continue;
        std::vector<double> first;
        std::vector<double> whole;
        std::vector<double> peak;
        std::vector<double> warmFirst;
        std::vector<double> warmWhole;
        for (int run = 0; run < repeats; ++run) {
            const WorkerPathResult result = measureWorkerPath(bench.view, bench.emissions);
            first.push_back(result.emissions.front());
            whole.push_back(result.emissions.back());
            peak.push_back(result.peakMegabytes);
            const WorkerPathResult warm = measureWorkerPath(bench.view, bench.emissions, 2);
            warmFirst.push_back(warm.emissions.front());
            warmWhole.push_back(warm.emissions.back());
        }
        std::printf("%-14s %12.3f %12.3f %12.1f %14.3f %14.3f\n", bench.name, median(first),
                    median(whole), median(peak), median(warmFirst), median(warmWhole));
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Renders fixed views pass by pass with the plain kernel and with the production path, as the
// worker does, and prints per pass: time, iterations, the ratio plain / production, the slowest
// row (how long a restart can wait) and whether the two images are identical.

#include "escapetime.h"
#include "fastrender.h"
#include "glintmill.h"
#include "probes.h"
#include "workerpath.h"

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct View
{
    const char *name;
    double centerX;
    double centerY;
    double scale;
    int width;
    int height;
};

const View Views[] = {
    { "default", double(-0.637011f), double(-0.0395159f), double(0.00403897f), 550, 400 },
    { "deep-boundary", -0.743643887037151, 0.131825904205330, 1e-9, 550, 400 },
    { "interior", -0.2, 0.0, 0.0005, 550, 400 },
    // Just right of the cusp at 0.25, where no point belongs to the set: every orbit creeps
    // through the gap for about 220 iterations (a few up to 3600) before it escapes, so pass 0
    // is all black and pass 4 measures the raw speed of the iteration.
    { "exterior", 0.2502, 0.0, 2e-8, 550, 400 },
    { "default-1080p", double(-0.637011f), double(-0.0395159f), double(0.00403897f), 1920, 1080 },
    { "default-2160p", double(-0.637011f), double(-0.0395159f), double(0.00403897f), 3840, 2160 },
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PassResult
{
    bool computed = false;
    bool anyEscaped = false;
    double milliseconds = 0.0;
    double slowestRow = 0.0;
    quint64 iterations = 0;
};

// The production path exactly as the worker runs it: one image and one set of marks per view,
// carried from pass to pass.
class ProductionRender
{
public:
    ProductionRender(const View &view, const uint *colormap)
        : v(view),
          colormap(colormap),
          image(view.width, view.height, QImage::Format_RGB32),
          proven(size_t(view.width / 2 * 2) * size_t(view.height / 2 * 2), 0)
    {
        image.fill(EscapeTime::Black);
    }

    PassResult pass(int pass)
    {
        PassResult result;
        result.computed = true;
        const int halfWidth = v.width / 2;
        const int halfHeight = v.height / 2;
        const auto start = Clock::now();
        FastRender::startPass(lanes, EscapeTime::maxIterationsForPass(pass), colormap);
        for (int y = -halfHeight; y < halfHeight; ++y) {
            const auto rowStart = Clock::now();
            const int row = y + halfHeight;
            auto *scanLine = reinterpret_cast<uint *>(image.scanLine(row));
            FastRender::renderRow(lanes, v.centerX, v.centerY, v.scale, y, halfWidth, scanLine,
                                  proven.data() + size_t(row) * size_t(2 * halfWidth));
            result.slowestRow = std::max(result.slowestRow, millisecondsSince(rowStart));
        }
        // Finishing the points in flight is one more wait before the end of the pass.
        const auto finishStart = Clock::now();
        result.anyEscaped = FastRender::finishPass(lanes);
        result.slowestRow = std::max(result.slowestRow, millisecondsSince(finishStart));
        result.milliseconds = millisecondsSince(start);
        result.iterations = lanes.laneIterations;
        return result;
    }

    const QImage &result() const { return image; }

private:
    View v;
    const uint *colormap;
    QImage image;
    std::vector<uchar> proven;
    FastRender::LanePool lanes;
};

// The faster of two runs of the same pass; each keeps its own slowest row.
PassResult fastest(const PassResult &first, const PassResult &second)
{
    PassResult result = first.milliseconds <= second.milliseconds ? first : second;
    result.slowestRow = std::min(first.slowestRow, second.slowestRow);
    return result;
}

// The plain kernel, counting its iterations on the way.
PassResult plainPass(const View &v, int pass, const uint *colormap, QImage &image)
{
    PassResult result;
    result.computed = true;
    image = QImage(v.width, v.height, QImage::Format_RGB32);
    image.fill(EscapeTime::Black);
    const int maxIterations = EscapeTime::maxIterationsForPass(pass);
    const int halfWidth = v.width / 2;
    const int halfHeight = v.height / 2;
    const auto start = Clock::now();
    for (int y = -halfHeight; y < halfHeight; ++y) {
        const auto rowStart = Clock::now();
        auto *scanLine = reinterpret_cast<uint *>(image.scanLine(y + halfHeight));
        const double ay = y * v.scale + v.centerY;
        for (int x = -halfWidth; x < halfWidth; ++x) {
            const double ax = x * v.scale + v.centerX;
            const int numIterations = EscapeTime::iterationCount(ax, ay, maxIterations);
            result.iterations += quint64(numIterations);
            if (numIterations < maxIterations) {
                *scanLine++ = colormap[numIterations % EscapeTime::ColormapSize];
                result.anyEscaped = true;
            } else {
                *scanLine++ = EscapeTime::Black;
            }
        }
        result.slowestRow = std::max(result.slowestRow, millisecondsSince(rowStart));
    }
    result.milliseconds = millisecondsSince(start);
    return result;
}

// The real worker path for the view, through the signal, and the peak resident set meanwhile.
void printWorkerPath(const View &view, bool allBlackPassZero)
{
    const WorkerPathResult worker
        = measureWorkerPath(view.centerX, view.centerY, view.scale, QSize(view.width, view.height),
                            allBlackPassZero ? 4 : EscapeTime::NumPasses);
    std::printf("%-14s worker path: first image %.3f ms, whole view %.3f ms; peak RSS %.1f MB\n",
                view.name, worker.emissions.front(), worker.emissions.back(), worker.peakMegabytes);
}

void usage()
{
    std::fprintf(
        stderr,
        "usage: corvanebench [--plain-passes N] [--repeat N] [--view NAME]\n"
        "  --plain-passes N  run the plain kernel for passes 0 to N-1 only (default 4, at most 8;\n"
        "                    its deep passes take minutes)\n"
        "  --repeat N        render every view N times and keep the fastest time of each pass\n"
        "                    (default 1; against a busy machine)\n"
        "  --view NAME       only this view:");
    for (const View &view : Views)
        std::fprintf(stderr, " %s", view.name);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    int plainPasses = 4;
    int repeats = 1;
    const char *onlyView = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain-passes") == 0 && i + 1 < argc) {
            plainPasses = std::clamp(std::atoi(argv[++i]), 0, EscapeTime::NumPasses);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            onlyView = argv[++i];
        } else {
            usage();
            return 2;
        }
    }

    // The worker path's receiver keeps pixmaps, as the window does; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    Glintmill worker; // only for its colour table; never started
    const uint *colormap = GlintmillProbe::colormap(worker);

    std::printf("SIMD target: %s\n", FastRender::dispatchedTargetName());
    std::printf("plain kernel compared on passes 0 to %d%s\n", plainPasses - 1,
                plainPasses < EscapeTime::NumPasses ? " (deeper passes: production only)" : "");
    if (repeats > 1)
        std::printf("fastest of %d runs per pass\n", repeats);
    std::printf("%-14s %4s %8s | %10s %14s %9s | %10s %14s %9s | %9s %s\n", "view", "pass", "depth",
                "fast ms", "fast iter", "slow row", "plain ms", "iterations", "slow row", "ratio",
                "identical");

    bool allIdentical = true;
    for (const View &view : Views) {
        if (onlyView && std::strcmp(onlyView, view.name) != 0)
            continue;
        // Every run renders the view from scratch; each pass keeps its fastest run.
        PassResult fast[EscapeTime::NumPasses];
        PassResult plain[EscapeTime::NumPasses];
        bool identical[EscapeTime::NumPasses] = {};
        std::vector<ProductionRender> runs;
        for (int run = 0; run < repeats; ++run) {
            ProductionRender production(view, colormap);
            for (int pass = 0; pass < EscapeTime::NumPasses; ++pass) {
                const PassResult thisRun = production.pass(pass);
                fast[pass] = run == 0 ? thisRun : fastest(fast[pass], thisRun);
                if (pass < plainPasses) {
                    QImage plainImage;
                    const PassResult plainRun = plainPass(view, pass, colormap, plainImage);
                    plain[pass] = run == 0 ? plainRun : fastest(plain[pass], plainRun);
                    const bool same = plainImage == production.result();
                    identical[pass] = (run == 0 || identical[pass]) && same;
                    allIdentical = allIdentical && same;
                }
                // The worker's jump: a pass 0 without an escaped point goes on with pass 4.
                if (pass == 0 && !thisRun.anyEscaped)
                    pass = 3;
            }
            if (run == 0)
                runs.push_back(std::move(production));
        }
        const ProductionRender &production = runs.front();

        double productionTotal = 0.0;
        double productionCompared = 0.0;
        double plainCompared = 0.0;
        for (int pass = 0; pass < EscapeTime::NumPasses; ++pass) {
            productionTotal += fast[pass].milliseconds;
            std::printf("%-14s %4d %8d | %10.3f %14llu %9.3f |", view.name, pass,
                        EscapeTime::maxIterationsForPass(pass), fast[pass].milliseconds,
                        static_cast<unsigned long long>(fast[pass].iterations),
                        fast[pass].slowestRow);
            if (plain[pass].computed) {
                productionCompared += fast[pass].milliseconds;
                plainCompared += plain[pass].milliseconds;
                std::printf(" %10.1f %14llu %9.3f | %9.1f %s\n", plain[pass].milliseconds,
                            static_cast<unsigned long long>(plain[pass].iterations),
                            plain[pass].slowestRow,
                            plain[pass].milliseconds / fast[pass].milliseconds,
                            identical[pass] ? "yes" : "NO");
            } else {
                std::printf(" %10s %14s %9s | %9s %s\n", "-", "-", "-", "-", "-");
            }
            if (pass == 0 && !fast[pass].anyEscaped) {
                std::printf("%-14s  pass 0 all black: passes 1 to 3 skipped, as the worker does\n",
                            view.name);
                pass = 3;
            }
        }
        long blackPixels = 0;
        for (int y = 0; y < view.height / 2 * 2; ++y)
            for (int x = 0; x < view.width / 2 * 2; ++x)
                blackPixels += production.result().pixel(x, y) == EscapeTime::Black;
        std::printf("%-14s black pixels after pass 7: %ld\n", view.name, blackPixels);
        std::printf("%-14s whole view, production: %.3f ms", view.name, productionTotal);
        if (plainCompared > 0.0)
            std::printf("; compared passes: plain %.1f ms, production %.3f ms, ratio %.1f",
                        plainCompared, productionCompared, plainCompared / productionCompared);
        std::printf("\n");
        printWorkerPath(view, !fast[0].anyEscaped);
    }
    std::printf("images identical on every compared pass: %s\n", allIdentical ? "yes" : "NO");
    return allIdentical ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Renders fixed views pass by pass with the plain kernel and with the production path, as the
// worker does, and prints per pass: time, the production path's work (lane-iterations, cycle
// proofs' probe iterations and ball steps, and their sum with a ball step weighed as three
// iterations and the basin traps' builds and tests at their measured cost,
// PassStats::weighted()), the plain kernel's iterations, the ratio plain / production, the
// slowest row (how long a restart can wait) and whether the two images are identical; per view
// the time to the first image the worker would emit and to the whole view, and the basin traps
// built, tested and proving. With --walk it renders the zoom walks of zoomwalk.h instead;
// --target restricts the SIMD targets it dispatches to.

#include "colormap.h"
#include "escapetime.h"
#include "fastrender.h"
#include "passschedule.h"
#include "renderer.h"
#include "renderer_p.h"
#include "targetchoice.h"
#include "view.h"
#include "workerpath.h"
#include "worklimit.h"
#include "zoomwalk.h"

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct BenchView
{
    const char *name;
    View view;
};

constexpr QSize WindowSize(550, 400); // a new window's

const BenchView Views[] = {
    { "default", View::initial(WindowSize) },
    { "deep-boundary", { -0.743643887037151, 0.131825904205330, 1e-9, WindowSize } },
    { "interior", { -0.2, 0.0, 0.0005, WindowSize } },
    // Just right of the cusp at 0.25, where no point belongs to the set: every orbit creeps
    // through the gap for about 220 iterations (a few up to 3600) before it escapes, so pass 0
    // is all black and pass 4 measures the raw speed of the iteration.
    { "exterior", { 0.2502, 0.0, 2e-8, WindowSize } },
    // Next to the main cardioid, where the cycles' multipliers are within about 3e-6 of 1, and a
    // view of periods 16 and 112: black points proven late or never by the balls alone.
    { "cardioid-edge", { 0.22396866730356121, -0.52415948306268545, 4.04e-8, WindowSize } },
    { "periods-16-112", { 0.33671651446667961, -0.5732733580941568, 4.04e-8, WindowSize } },
    { "default-1080p", View::initial(QSize(1920, 1080)) },
    { "default-2160p", View::initial(QSize(3840, 2160)) },
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pass's time and its work, the plain kernel's iterations counted as lane-iterations.
struct PassResult
{
    bool computed = false;
    bool anyEscaped = false;
    double milliseconds = 0.0;
    FastRender::PassStats work;
};

// The production path exactly as the worker runs it: one renderer and one image per view,
// carried from pass to pass.
class ProductionRender
{
public:
    ProductionRender(const BenchView &view, const uint *colormap)
        : image(view.view.size, QImage::Format_RGB32)
    {
        image.fill(Colormap::Black);
        FastRender::RendererPrivate::get(renderer).setMeasuringRows(true);
        renderer.startView(view.view, colormap);
    }

    PassResult pass(int pass)
    {
        PassResult result;
        result.computed = true;
        const auto start = Clock::now();
        renderer.renderPass(PassSchedule::depth(pass), reinterpret_cast<uint *>(image.bits()),
                            size_t(image.bytesPerLine()) / sizeof(uint));
        result.milliseconds = millisecondsSince(start);
        result.anyEscaped = renderer.anyColoured();
        result.work = FastRender::RendererPrivate::get(renderer).stats();
        return result;
    }

    const QImage &result() const { return image; }

private:
    QImage image;
    FastRender::Renderer renderer;
};

// The faster of two runs of the same pass; each keeps its own slowest row.
PassResult fastest(const PassResult &first, const PassResult &second)
{
    PassResult result = first.milliseconds <= second.milliseconds ? first : second;
    result.work.slowestRowMilliseconds
        = std::min(first.work.slowestRowMilliseconds, second.work.slowestRowMilliseconds);
    return result;
}

// The plain kernel, counting its iterations on the way.
PassResult plainPass(const BenchView &v, int pass, const uint *colormap, QImage &image)
{
    PassResult result;
    result.computed = true;
    const View &view = v.view;
    image = QImage(view.size, QImage::Format_RGB32);
    image.fill(Colormap::Black);
    const int maxIterations = PassSchedule::depth(pass);
    const auto start = Clock::now();
    for (int row = 0; row < view.size.height(); ++row) {
        const auto rowStart = Clock::now();
        auto *scanLine = reinterpret_cast<uint *>(image.scanLine(row));
        const double ay = view.planeY(row);
        for (int column = 0; column < view.size.width(); ++column) {
            const double ax = view.planeX(column);
            const int numIterations = EscapeTime::iterationCount(ax, ay, maxIterations);
            result.work.laneIterations += quint64(numIterations);
            *scanLine++ = Colormap::colourAt(colormap, numIterations, maxIterations);
            result.anyEscaped = result.anyEscaped || numIterations < maxIterations;
        }
        result.work.slowestRowMilliseconds
            = std::max(result.work.slowestRowMilliseconds, millisecondsSince(rowStart));
    }
    result.milliseconds = millisecondsSince(start);
    return result;
}

// The real worker path for the view, through the signal, and the peak resident set meanwhile.
void printWorkerPath(const BenchView &view, bool allBlackPassZero)
{
    const WorkerPathResult worker
        = measureWorkerPath(view.view, allBlackPassZero ? 4 : PassSchedule::NumPasses);
    std::printf("%-14s worker path: first image %.3f ms, whole view %.3f ms; peak RSS %.1f MB\n",
                view.name, worker.emissions.front(), worker.emissions.back(), worker.peakMegabytes);
}

void usage()
{
    std::fprintf(
        stderr,
        "usage: corvanebench [--target NAME] [--plain-passes N] [--repeat N] [--limit] [--view "
        "NAME]\n"
        "       corvanebench [--target NAME] --walk [--seeds LIST]\n"
        "  --target NAME     dispatch to this SIMD target (AVX3, AVX2, SSE4, ...) and those below\n"
        "                    it only\n"
        "  --walk            render zoom walks towards the boundary instead of the fixed views:\n"
        "                    per view the first image, the whole view, the work and its limit\n"
        "  --seeds LIST      the walks' seeds, e.g. 1-12 (the default) or 3,7,20-25\n"
        "  --plain-passes N  run the plain kernel for passes 0 to N-1 only (default 4, at most 8;\n"
        "                    its deep passes take minutes)\n"
        "  --repeat N        render every view N times and keep the fastest time of each pass\n"
        "                    (default 1; against a busy machine)\n"
        "  --limit           print the least lane-iterations each view could take: the counts\n"
        "                    of its coloured points, black points free (with the plain kernel)\n"
        "  --view NAME       only this view:");
    for (const BenchView &view : Views)
        std::fprintf(stderr, " %s", view.name);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    int plainPasses = 4;
    int repeats = 1;
    const char *onlyView = nullptr;
    bool showLimit = false;
    const char *target = nullptr;
    bool walk = false;
    const char *seeds = ZoomWalk::DefaultSeeds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain-passes") == 0 && i + 1 < argc) {
            plainPasses = std::clamp(std::atoi(argv[++i]), 0, PassSchedule::NumPasses);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--limit") == 0) {
            showLimit = true;
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            onlyView = argv[++i];
        } else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
            target = argv[++i];
        } else if (std::strcmp(argv[i], "--walk") == 0) {
            walk = true;
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            seeds = argv[++i];
            walk = true;
        } else {
            usage();
            return 2;
        }
    }
    const std::optional<std::vector<quint64>> walkSeeds = ZoomWalk::parseSeeds(seeds);
    if (!walkSeeds) {
        usage();
        return 2;
    }
    if (target) {
        const std::string refused = restrictDispatchTo(target);
        if (!refused.empty()) {
            std::fprintf(stderr, "corvanebench: %s\n", refused.c_str());
            return 2;
        }
    }

    // The worker path's images arrive through this thread's event loop; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const uint *colormap = Colormap::table();

    std::printf("SIMD target: %s\n", FastRender::dispatchedTargetName());
    if (walk)
        return ZoomWalk::run(*walkSeeds, colormap);
    std::printf("plain kernel compared on passes 0 to %d%s\n", plainPasses - 1,
                plainPasses < PassSchedule::NumPasses ? " (deeper passes: production only)" : "");
    if (repeats > 1)
        std::printf("fastest of %d runs per pass\n", repeats);
    std::printf("%-14s %4s %8s | %9s %8s %12s %10s %10s %12s %8s | %9s %12s %8s | %7s %s\n", "view",
                "pass", "depth", "fast ms", "resumed", "lane iter", "probe iter", "ball steps",
                "weighted", "slow row", "plain ms", "iterations", "slow row", "ratio", "identical");

    bool allIdentical = true;
    for (const BenchView &view : Views) {
        if (onlyView && std::strcmp(onlyView, view.name) != 0)
            continue;
        // Every run renders the view from scratch; each pass keeps its fastest run.
        PassResult fast[PassSchedule::NumPasses];
        PassResult plain[PassSchedule::NumPasses];
        bool identical[PassSchedule::NumPasses] = {};
        std::unique_ptr<ProductionRender> firstRun;
        for (int run = 0; run < repeats; ++run) {
            auto production = std::make_unique<ProductionRender>(view, colormap);
            for (int pass = 0; pass < PassSchedule::NumPasses;) {
                const PassResult thisRun = production->pass(pass);
                fast[pass] = run == 0 ? thisRun : fastest(fast[pass], thisRun);
                if (pass < plainPasses) {
                    QImage plainImage;
                    const PassResult plainRun = plainPass(view, pass, colormap, plainImage);
                    plain[pass] = run == 0 ? plainRun : fastest(plain[pass], plainRun);
                    const bool same = plainImage == production->result();
                    identical[pass] = (run == 0 || identical[pass]) && same;
                    allIdentical = allIdentical && same;
                }
                pass = PassSchedule::next(pass, thisRun.anyEscaped);
            }
            if (run == 0)
                firstRun = std::move(production);
        }

        double productionTotal = 0.0;
        double firstImage = 0.0;
        double productionCompared = 0.0;
        double plainCompared = 0.0;
        FastRender::PassStats total;
        for (int pass = 0; pass < PassSchedule::NumPasses;) {
            const PassResult &f = fast[pass];
            const FastRender::PassStats &work = f.work;
            productionTotal += f.milliseconds;
            const int next = PassSchedule::next(pass, f.anyEscaped);
            if (firstImage == 0.0 && next == pass + 1)
                firstImage = productionTotal;
            const quint64 weighted = work.weighted();
            total += work;
            std::printf("%-14s %4d %8d | %9.3f %8llu %12llu %10llu %10llu %12llu %8.3f |",
                        view.name, pass, PassSchedule::depth(pass), f.milliseconds,
                        static_cast<unsigned long long>(work.resumedPoints),
                        static_cast<unsigned long long>(work.laneIterations),
                        static_cast<unsigned long long>(work.probeIterations),
                        static_cast<unsigned long long>(work.ballSteps),
                        static_cast<unsigned long long>(weighted), work.slowestRowMilliseconds);
            if (plain[pass].computed) {
                productionCompared += f.milliseconds;
                plainCompared += plain[pass].milliseconds;
                const PassResult &p = plain[pass];
                std::printf(" %9.1f %12llu %8.3f | %7.1f %s\n", p.milliseconds,
                            static_cast<unsigned long long>(p.work.laneIterations),
                            p.work.slowestRowMilliseconds, p.milliseconds / f.milliseconds,
                            identical[pass] ? "yes" : "NO");
            } else {
                std::printf(" %9s %12s %8s | %7s %s\n", "-", "-", "-", "-", "-");
            }
            if (next != pass + 1)
                std::printf("%-14s  pass 0 all black: passes 1 to 3 skipped, as the worker does\n",
                            view.name);
            pass = next;
        }
        const QImage &image = firstRun->result();
        long blackPixels = 0;
        for (int y = 0; y < view.view.size.height(); ++y)
            for (int x = 0; x < view.view.size.width(); ++x)
                blackPixels += image.pixel(x, y) == Colormap::Black;
        std::printf("%-14s black pixels after pass 7: %ld\n", view.name, blackPixels);
        std::printf("%-14s basin traps, all passes: %llu built, %llu certified, %llu membership "
                    "tests, %llu points proven\n",
                    view.name, static_cast<unsigned long long>(total.basinBuilds),
                    static_cast<unsigned long long>(total.basinCertified),
                    static_cast<unsigned long long>(total.basinChecks),
                    static_cast<unsigned long long>(total.basinProofs));
        std::printf("%-14s lane-iterations, all passes: %llu (probe iterations, three per ball "
                    "step and the basin traps' builds and tests included)\n",
                    view.name, static_cast<unsigned long long>(total.weighted()));
        if (showLimit)
            std::printf("%-14s limit: %llu lane-iterations (the coloured points' counts; black "
                        "points free)\n",
                        view.name, static_cast<unsigned long long>(limitOf(view.view, image)));
        std::printf("%-14s first image: %.3f ms; whole view, production: %.3f ms", view.name,
                    firstImage, productionTotal);
        if (plainCompared > 0.0)
            std::printf("; compared passes: plain %.1f ms, production %.3f ms, ratio %.1f",
                        plainCompared, productionCompared, plainCompared / productionCompared);
        std::printf("\n");
        printWorkerPath(view, !fast[0].anyEscaped);
    }
    std::printf("images identical on every compared pass: %s\n", allIdentical ? "yes" : "NO");
    return allIdentical ? 0 : 1;
}

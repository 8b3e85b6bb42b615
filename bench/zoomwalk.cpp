// SPDX-License-Identifier: GPL-3.0-or-later
#include "zoomwalk.h"

#include "escapetime.h"
#include "passschedule.h"
#include "renderer.h"
#include "renderer_p.h"
#include "worklimit.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ZoomWalk {
namespace {

    using Clock = std::chrono::steady_clock;

    constexpr QSize WindowSize(550, 400); // a new window's
    constexpr double StepZoom = 10.0;
    // The limit iterates one pixel of every 4 x 4: a sixteenth of the plain kernel's time,
    // within a few per cent of the whole view's limit.
    constexpr int LimitSampleStep = 4;
    // Views whose work is above this many times their limit are those the proofs fail.
    constexpr double FarFromLimit = 2.0;

    // The plane coordinates are kept, not the pixel, as they become the next view's centre
    // unchanged; the count serves only to order the points.
    struct Candidate
    {
        double x;
        double y;
        int count;
    };

    // The grid's points that escape below CandidateDepth, the slowest first, ties in the order
    // of the grid (rows from the top, columns from the left).
    std::vector<Candidate> escapingGridPoints(const View &view)
    {
        std::vector<Candidate> points;
        for (int j = 0; j < GridRows; ++j) {
            // The middle of the grid cell, in integers: with 32 rows over a height of 400, the
            // rows run from 6 to 393, so no point lies on the view's edge.
            const int row = (2 * j + 1) * view.size.height() / (2 * GridRows);
            const double y = view.planeY(row);
            for (int i = 0; i < GridColumns; ++i) {
                const int column = (2 * i + 1) * view.size.width() / (2 * GridColumns);
                const double x = view.planeX(column);
                const int count = EscapeTime::iterationCount(x, y, CandidateDepth);
                // A count equal to the depth means that the point had not escaped by then, so it
                // is no candidate.
                if (count < CandidateDepth)
                    points.push_back({ x, y, count });
            }
        }
        // The sort must be stable: equal counts keep the order in which they were added, and with
        // it a seed picks the same points on every run.
        std::stable_sort(points.begin(), points.end(),
                         [](const Candidate &a, const Candidate &b) { return a.count > b.count; });
        return points;
    }

    // WalkRenderer::render() fills in everything but the seed and the step, which run() adds
    // afterwards.
    struct ViewFigures
    {
        quint64 seed = 0;
        int step = 0;
        View view;
        int firstPass = 0; // the pass of the first image the worker hands over
        double firstImage = 0.0; // milliseconds from the start of the view
        double wholeView = 0.0;
        quint64 work = 0; // weighted, all passes
        quint64 limit = 0;

        // A view without a coloured sample has a limit of 0; it gives 0 here and so never counts
        // as far from its limit.
        double workPerLimit() const { return limit == 0 ? 0.0 : double(work) / double(limit); }
    };

    // The renderer and the image, kept from view to view as the worker keeps them, and the
    // passes in the worker's order; only the passes themselves are timed, not the hand-over of
    // their images to the window.
    class WalkRenderer
    {
    public:
        // The colormap is not copied and must outlive this object. The image has the window's size
        // once and for all, so each view rendered must have that size too.
        explicit WalkRenderer(const uint *colormap)
            : colormap(colormap), image(WindowSize, QImage::Format_RGB32)
        { }

        ViewFigures render(const View &view)
        {
            ViewFigures figures;
            figures.view = view;
            renderer.startView(view, colormap);
            // Bound once but read after every pass, so it has to refer to the renderer's live
            // figures, not to a copy of them.
            const FastRender::PassStats &stats = FastRender::RendererPrivate::get(renderer).stats();
            double elapsed = 0.0;
            bool handedOver = false;
            for (int pass = 0; pass < PassSchedule::NumPasses;) {
                const auto start = Clock::now();
                // The stride is passed in pixels, hence the division. The image is never shared,
                // so bits() makes no copy of it within the timed span.
                renderer.renderPass(PassSchedule::depth(pass),
                                    reinterpret_cast<uint *>(image.bits()),
                                    size_t(image.bytesPerLine()) / sizeof(uint));
                elapsed += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                figures.work += stats.weighted();
                const int next = PassSchedule::next(pass, renderer.anyColoured());
                // The worker hands over every pass that the schedule does not skip past.
                if (!handedOver && next == pass + 1) {
                    handedOver = true;
                    figures.firstPass = pass;
                    // The time includes the skipped passes before this one, as a user would have
                    // waited for them as well.
                    figures.firstImage = elapsed;
                }
                pass = next;
            }
            figures.wholeView = elapsed;
            // Needs the image as the last pass left it, and runs after the timing is done, so its
            // own iterations cost the view nothing.
            figures.limit = limitOf(view, image, LimitSampleStep);
            return figures;
        }

    private:
        const uint *colormap;
        QImage image;
        FastRender::Renderer renderer;
    };

    void printHeader()
    {
        std::printf(
            "zoom walks: %d steps from the initial %dx%d view, each %g times deeper, centred "
            "on one of the %d slowest escapes (below %d iterations) of a %dx%d grid\n",
            Steps, WindowSize.width(), WindowSize.height(), StepZoom, Candidates, CandidateDepth,
            GridColumns, GridRows);
        std::printf("work: lane-iterations + probe iterations + 3 per ball step + the basin "
                    "traps' builds and tests (PassStats::weighted()); limit: the coloured points' "
                    "counts, black points free, from every %dth pixel of every %dth row\n",
                    LimitSampleStep, LimitSampleStep);
        // The column widths here and in printView() must change together.
        std::printf("%5s %4s %24s %24s %9s | %5s %10s %10s | %10s %10s %8s\n", "seed", "step",
                    "centre x", "centre y", "scale", "first", "first ms", "whole ms", "work M",
                    "limit M", "work/lim");
    }

    void printView(const ViewFigures &f)
    {
        // 17 significant digits bring a double back exactly, so a centre copied from the table
        // gives the same view again.
        std::printf("%5llu %4d %24.17g %24.17g %9.3g | %5d %10.1f %10.1f | %10.1f %10.1f %8.2f\n",
                    static_cast<unsigned long long>(f.seed), f.step, f.view.centerX, f.view.centerY,
                    f.view.scale, f.firstPass, f.firstImage, f.wholeView, double(f.work) / 1e6,
                    double(f.limit) / 1e6, f.workPerLimit());
        // Shows each row as soon as its view is done, even when the output goes to a file or a
        // pipe.
        std::fflush(stdout);
    }

    template<typename Figure>
    void printSpread(const char *name, const std::vector<ViewFigures> &views, Figure figure,
                     int decimals)
    {
        std::vector<double> values;
        values.reserve(views.size());
        for (const ViewFigures &f : views)
            values.push_back(figure(f));
        // A fraction of 1.0 gives the last rank, which is the maximum.
        std::printf("%-15s median %.*f, p90 %.*f, max %.*f\n", name, decimals,
                    percentile(values, 0.5), decimals, percentile(values, 0.9), decimals,
                    percentile(values, 1.0));
    }

    void printSummary(const std::vector<ViewFigures> &views)
    {
        double allTime = 0.0;
        double farTime = 0.0;
        double farTimeAtLimit = 0.0; // their time were their work at their limit, at their rate
        int far = 0;
        quint64 work = 0;
        quint64 limit = 0;
        for (const ViewFigures &f : views) {
            allTime += f.wholeView;
            work += f.work;
            limit += f.limit;
            if (f.workPerLimit() > FarFromLimit) {
                ++far;
                farTime += f.wholeView;
                // A view of 300 ms at 3 times its limit adds 100 ms. The ratio is above
                // FarFromLimit here, so the division is never by zero.
                farTimeAtLimit += f.wholeView / f.workPerLimit();
            }
        }
        std::printf("over %zu views (median and p90 by nearest rank):\n", views.size());
        printSpread(
            "first image ms", views, [](const ViewFigures &f) { return f.firstImage; }, 1);
        printSpread(
            "whole view ms", views, [](const ViewFigures &f) { return f.wholeView; }, 1);
        printSpread(
            "work/limit", views, [](const ViewFigures &f) { return f.workPerLimit(); }, 2);
        std::printf("total: whole views %.1f s, work %.3f G, limit %.3f G\n", allTime / 1e3,
                    double(work) / 1e9, double(limit) / 1e9);
        std::printf("views with work above %g x limit: %d, whole views %.1f s (at their limit, "
                    "at the same rate: %.1f s)\n",
                    FarFromLimit, far, farTime / 1e3, farTimeAtLimit / 1e3);
    }

    bool parseNumber(const std::string &text, quint64 &number)
    {
        // strtoull() alone would accept leading blanks and a sign, and would turn an empty text
        // into 0.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        char *end = nullptr;
        // strtoull() sets errno only on failure, so an older ERANGE has to be cleared first.
        errno = 0;
        number = std::strtoull(text.c_str(), &end, 10);
        return *end == '\0' && errno != ERANGE;
    }

} // namespace

std::optional<std::vector<quint64>> parseSeeds(const char *list)
{
    std::vector<quint64> seeds;
    const std::string text(list);
    // With <=, the empty item after a trailing comma, or in an empty list, is still looked at and
    // makes the list malformed.
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, end - begin);
        // Without a dash, the whole item is both first and last. In "1-2-3" the second part is
        // "2-3", which parseNumber() refuses for its dash.
        const size_t dash = item.find('-');
        quint64 first = 0;
        quint64 last = 0;
        // The order of the tests matters: the unsigned difference is taken only once last is known
        // not to be below first. "0-9999" passes, "0-10000" does not.
        if (!parseNumber(item.substr(0, dash), first)
            || !parseNumber(dash == std::string::npos ? item : item.substr(dash + 1), last)
            || last < first || last - first >= 10000)
            return std::nullopt;
        for (quint64 seed = first; seed <= last; ++seed)
            seeds.push_back(seed);
        begin = end + 1;
    }
    return seeds;
}

std::optional<View> nextView(const View &view, std::mt19937_64 &generator)
{
    std::vector<Candidate> points = escapingGridPoints(view);
    if (points.empty())
        return std::nullopt;
    // Only ever shrinks the list; with fewer points than Candidates, the choice is among those
    // there are. The list is not empty here, so the remainder below is defined.
    points.resize(std::min<size_t>(points.size(), Candidates));
    // The generator's raw output, so that the choice is the same with every standard library
    // (their distributions may differ); the bias of the remainder is below 2^-60.
    const Candidate &chosen = points[size_t(generator() % points.size())];
    // The copy carries the window's size and pixel ratio over to the next view.
    View next = view;
    next.centerX = chosen.x;
    next.centerY = chosen.y;
    // The floor is asked of the view with its new centre already set. A step that would go below
    // it stops there.
    next.scale = std::max(view.scale / StepZoom, next.smallestScale());
    return next;
}

// Takes its values by copy, as it sorts them.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // For 144 values, 0.9 gives 129.6, so the 130th smallest; 0.5 gives the 72nd, the lower of the
    // two in the middle.
    const auto rank = size_t(std::ceil(fraction * double(values.size())));
    // The clamp makes a fraction of 0 give the smallest value instead of an index before the
    // first.
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

int run(const std::vector<quint64> &seeds, const uint *colormap)
{
    printHeader();
    // One renderer serves all the walks, so its memory is kept from one seed to the next.
    WalkRenderer renderer(colormap);
    std::vector<ViewFigures> views;
    for (const quint64 seed : seeds) {
        // A new generator for every seed keeps a walk's choices independent of the other seeds in
        // the list.
        std::mt19937_64 generator(seed);
        // The initial view is only the start for step 1; it is neither rendered nor counted.
        View view = View::initial(WindowSize);
        for (int step = 1; step <= Steps; ++step) {
            const std::optional<View> next = nextView(view, generator);
            if (!next) {
                std::printf("%5llu %4d no point of the grid escapes below %d iterations: walk "
                            "ends\n",
                            static_cast<unsigned long long>(seed), step, CandidateDepth);
                // Ends this walk only: its earlier views stay in the summary, and the next seed
                // follows.
                break;
            }
            view = *next;
            ViewFigures figures = renderer.render(view);
            figures.seed = seed;
            figures.step = step;
            printView(figures);
            views.push_back(figures);
        }
    }
    // Without any view, the percentiles and totals come out as 0.
    printSummary(views);
    return 0;
}

} // namespace ZoomWalk

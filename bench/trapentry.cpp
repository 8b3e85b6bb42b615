// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement, not a test: for black points sampled from three views near a component's
// boundary, the iteration at which each orbit first enters the basin trap built for its cycle,
// per degree of the trap's polynomial, against the iteration at which the ball proof first
// holds on the same orbit. Prints per view and degree: the points certified, the mean radius,
// the mean entry iteration (and how many never entered within the limit), and the build's cost
// in complex multiply-adds and in time. Orbits of periods below 64 are checked for the trap
// about every 64 iterations, so their entries are late by up to 63 iterations.
//
// Usage: corvanetrapentry [--points N] [--limit ITERATIONS] [--degrees 8,16,...]

#include "basintrap.h"
#include "basintrap_p.h"
#include "cycleproof.h"
#include "escapetime.h"
#include "view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct EntryView
{
    const char *name;
    View view;
};

constexpr QSize WindowSize(550, 400);

const EntryView Views[] = {
    { "deep-boundary", { -0.743643887037151, 0.131825904205330, 1e-9, WindowSize } },
    { "periods 16 and 112", { 0.33671651446667961, -0.5732733580941568, 4.04e-8, WindowSize } },
    { "cardioid edge", { 0.22396866730356121, -0.52415948306268545, 4.04e-8, WindowSize } },
};

constexpr int LongestPeriod = 256;

struct BlackPoint
{
    double cx;
    double cy;
    int period;
    CycleProof::Orbit last; // the orbit's value at the limit
};

// The cycle's period: the shortest for which Newton's method from the orbit's value at the
// limit finds an attracting cycle point (only the attracting cycle's multiples can).
int periodOf(const CycleProof::Orbit &last, double cx, double cy)
{
    for (int p = 1; p <= LongestPeriod; ++p) {
        BasinTrapPrivate cycle(cx, cy, p, 2);
        if (cycle.refineCycle(last.a, last.b))
            return p;
    }
    return 0;
}

// The black points among a grid of `wanted` pixels spread over the view.
std::vector<BlackPoint> blackPoints(const View &view, int wanted, int limit)
{
    std::vector<BlackPoint> points;
    const int columns = 44;
    const int rows = 32;
    for (int i = 0; i < columns * rows && int(points.size()) < wanted; ++i) {
        // A stride prime to the grid's size visits it in an even spread.
        const int cell = i * 617 % (columns * rows);
        const int column = (cell % columns) * view.size.width() / columns + 6;
        const int row = (cell / columns) * view.size.height() / rows + 6;
        const double cx = view.planeX(column);
        const double cy = view.planeY(row);
        if (EscapeTime::iterationCount(cx, cy, limit) < limit)
            continue;
        CycleProof::Orbit orbit { cx, cy, 0 };
        while (orbit.count < limit)
            CycleProof::iterate(orbit, cx, cy);
        const int period = periodOf(orbit, cx, cy);
        if (period > 0)
            points.push_back({ cx, cy, period, orbit });
    }
    return points;
}

// The first count n = limit (mod p) at which the orbit's value lies in the trap, or -1; short
// periods are checked every 64 iterations or so, as each check is a Newton solve.
int64_t trapEntry(const BasinTrap &trap, const BlackPoint &point, int limit)
{
    const int period = point.period;
    const int stride = period * std::max(1, 64 / period);
    CycleProof::Orbit orbit { point.cx, point.cy, 0 };
    const int64_t phase = limit % period;
    for (int64_t i = 0; i < phase; ++i)
        CycleProof::iterate(orbit, point.cx, point.cy);
    while (orbit.count <= limit) {
        if (trap.contains(orbit.a, orbit.b))
            return orbit.count;
        for (int j = 0; j < stride; ++j)
            CycleProof::iterate(orbit, point.cx, point.cy);
    }
    return -1;
}

// The first count, every period, at which the ball proof holds from the orbit's value, or -1.
int64_t ballEntry(const BlackPoint &point, int limit)
{
    CycleProof::Orbit orbit { point.cx, point.cy, 0 };
    while (orbit.count <= limit) {
        if (CycleProof::traps(orbit.a, orbit.b, point.period, point.cx, point.cy))
            return orbit.count;
        for (int j = 0; j < point.period; ++j)
            CycleProof::iterate(orbit, point.cx, point.cy);
    }
    return -1;
}

struct Summary
{
    int certified = 0;
    int entered = 0;
    double radiusSum = 0.0;
    double entrySum = 0.0;
    double workSum = 0.0;
    double microsecondsSum = 0.0;
};

void printRow(const char *label, const Summary &s, int points)
{
    std::printf("  %-9s certified %3d/%d  mean R %-10.3g entered %3d, mean entry %10.0f, never "
                "%3d   build %8.0f multiply-adds, %8.1f us\n",
                label, s.certified, points, s.certified ? s.radiusSum / s.certified : 0.0,
                s.entered, s.entered ? s.entrySum / s.entered : 0.0, points - s.entered,
                points ? s.workSum / points : 0.0, points ? s.microsecondsSum / points : 0.0);
}

// The rows of one group of points: the ball proof's, then the trap's per degree.
void summarise(const std::vector<BlackPoint> &points, const std::vector<int> &degrees, int limit)
{
    const int count = int(points.size());
    Summary ball;
    for (const BlackPoint &point : points) {
        const int64_t at = ballEntry(point, limit);
        if (at >= 0) {
            ++ball.entered;
            ball.entrySum += double(at);
        }
    }
    printRow("ball", ball, count);
    for (int degree : degrees) {
        Summary s;
        for (const BlackPoint &point : points) {
            const Clock::time_point start = Clock::now();
            const BasinTrap trap(point.cx, point.cy, point.period, point.last.a, point.last.b,
                                 degree);
            s.microsecondsSum
                += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            s.workSum += double(trap.buildWork());
            if (!trap.isCertified())
                continue;
            ++s.certified;
            s.radiusSum += trap.radius();
            const int64_t at = trapEntry(trap, point, limit);
            if (at >= 0) {
                ++s.entered;
                s.entrySum += double(at);
            }
        }
        const std::string label = "d = " + std::to_string(degree);
        printRow(label.c_str(), s, count);
    }
}

std::vector<int> parseDegrees(const char *text)
{
    std::vector<int> degrees;
    for (const char *p = text; *p;) {
        char *end = nullptr;
        degrees.push_back(int(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p == '\0')
            break;
    }
    return degrees;
}

} // namespace

int main(int argc, char **argv)
{
    int wanted = 100;
    int limit = 1 << 20;
    std::vector<int> degrees { 8, 16, 32, 64, 128, 256 };
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--points"))
            wanted = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--limit"))
            limit = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--degrees"))
            degrees = parseDegrees(argv[i + 1]);
    }
    for (const EntryView &entry : Views) {
        const std::vector<BlackPoint> points = blackPoints(entry.view, wanted, limit);
        const int count = int(points.size());
        std::vector<int> periods;
        periods.reserve(points.size());
        for (const BlackPoint &point : points)
            periods.push_back(point.period);
        std::sort(periods.begin(), periods.end());
        periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
        std::string periodList;
        for (int period : periods)
            periodList += " " + std::to_string(period);
        std::printf("%s: %d black points, periods%s, limit %d\n", entry.name, count,
                    periodList.c_str(), limit);
        for (int period : periods) {
            std::vector<BlackPoint> group;
            for (const BlackPoint &point : points) {
                if (point.period == period)
                    group.push_back(point);
            }
            std::printf(" period %d: %d points\n", period, int(group.size()));
            summarise(group, degrees, limit);
        }
        std::fflush(stdout);
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "escapetime.h"

#include "colormap.h"
#include "view.h"

namespace EscapeTime {

// Renders a row one point at a time: each column's orbit runs from z = c through Step, and its
// iteration count then picks the colour and tells whether the point escaped.
int iterationCount(double ax, double ay, int maxIterations)
{
    constexpr int Limit = 4;
    double a1 = ax;
    double b1 = ay;
    int numIterations = 0;
    do {
        ++numIterations;
        const double a2 = Step<double>::real(a1, b1, ax);
        const double b2 = Step<double>::imag(a1, b1, ay);
        // Strictly greater: c = 1 steps to 2, whose square 4 stays, then to 5, giving count 2.
        if ((a2 * a2) + (b2 * b2) > Limit)
            break;

        ++numIterations;
        a1 = Step<double>::real(a2, b2, ax);
        b1 = Step<double>::imag(a2, b2, ay);
        if ((a1 * a1) + (b1 * b1) > Limit)
            break;
    } while (numIterations < maxIterations);
    // The depth is tested only after pairs, so a staying point at depth 5 returns 6.
    return numIterations;
}

bool renderRowPlain(const View &view, int row, int maxIterations, const uint *colormap,
                    uint *scanLine)
{
    bool anyEscaped = false;
    const double ay = view.planeY(row);
    const int width = view.size.width();
    for (int column = 0; column < width; ++column) {
        const double ax = view.planeX(column);
        const int numIterations = iterationCount(ax, ay, maxIterations);
        scanLine[column] = Colormap::colourAt(colormap, numIterations, maxIterations);
        // An escape exactly at the depth does not count as one.
        anyEscaped = anyEscaped || numIterations < maxIterations;
    }
    return anyEscaped;
}

} // namespace EscapeTime

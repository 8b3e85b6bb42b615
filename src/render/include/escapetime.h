// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ESCAPETIME_H
#define ESCAPETIME_H

#include <QtGlobal>

struct View;

// The plain escape-time computation of z <- z^2 + c, started at z = c, exactly as the renderer
// defines it. It is the reference form: any faster path must reproduce its pixels bit for bit.
namespace EscapeTime {

constexpr int ColormapSize = 512;
constexpr uint Black = 0xff000000u; // qRgb(0, 0, 0)

// Number of iterations after which the point (ax, ay) first exceeds the squared magnitude 4,
// or maxIterations when it stays within it (the limit is tested every second iteration).
int iterationCount(double ax, double ay, int maxIterations);

// Row `row` of the view's image, from 0 at the top: the points view.planeX(column) at the
// imaginary part view.planeY(row) for the columns 0 to view.size.width() - 1, written to
// scanLine[column]. Escaped points take colormap[count % ColormapSize], the others black.
// Returns whether any point escaped.
bool renderRowPlain(const View &view, int row, int maxIterations, const uint *colormap,
                    uint *scanLine);

} // namespace EscapeTime

#endif // ESCAPETIME_H

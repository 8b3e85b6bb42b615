// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLAINRENDER_H
#define PLAINRENDER_H

#include "escapetime.h"
#include "passschedule.h"
#include "view.h"

#include <QImage>

// The image one pass of the worker should emit for a view, computed row by row with the plain
// reference kernel: the oracle of the worker tests.
inline QImage plainPassImage(const View &view, int pass, const uint *colormap)
{
    QImage image(view.size, QImage::Format_RGB32);
    for (int row = 0; row < view.size.height(); ++row) {
        auto *scanLine = reinterpret_cast<uint *>(image.scanLine(row));
        EscapeTime::renderRowPlain(view, row, PassSchedule::depth(pass), colormap, scanLine);
    }
    return image;
}

// The point on the real axis just right of the cusp at 0.25 whose orbit first leaves the disc
// of radius 2 in iteration `count`, found by bisection (the escape time falls as c grows).
inline double realPointEscapingAt(int count)
{
    double inside = 0.25; // never escapes
    double outside = 0.5; // escapes within a few iterations
    for (;;) {
        const double mid = inside + (outside - inside) / 2;
        if (mid == inside || mid == outside)
            return inside;
        if (EscapeTime::iterationCount(mid, 0.0, 4 * count) >= count)
            inside = mid;
        else
            outside = mid;
    }
}

#endif // PLAINRENDER_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLAINRENDER_H
#define PLAINRENDER_H

#include "colormap.h"
#include "escapetime.h"
#include "passschedule.h"
#include "view.h"

#include <QImage>
#include <QRect>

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

// How many pixels of `area` in `shown`, a screenshot of the view's deepest pass, differ from
// the plain kernel's. The plain kernel to the depth of pass 2 decides most points cheaply; a
// point not escaped by then that the screen shows coloured is computed to the full depth on its
// own. Screenshots may carry any alpha.
inline int pixelsDifferingFromDeepest(const QImage &shown, const View &view, const QRect &area,
                                      const uint *colormap)
{
    const QImage shallow = plainPassImage(view, 2, colormap);
    const int deepest = PassSchedule::depth(PassSchedule::NumPasses - 1);
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb onScreen = shown.pixel(x, y) | 0xff000000u;
            QRgb expected = shallow.pixel(x, y);
            if (expected == Colormap::Black && onScreen != Colormap::Black) {
                const int count
                    = EscapeTime::iterationCount(view.planeX(x), view.planeY(y), deepest);
                expected = Colormap::colourAt(colormap, count, deepest);
            }
            differing += onScreen != expected;
        }
    }
    return differing;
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

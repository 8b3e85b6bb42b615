// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VIEW_H
#define VIEW_H

#include <QMetaType>
#include <QSize>
#include <QtGlobal>

#include <optional>

// A view of the plane as an image shows it: the point at the image's centre, the plane units per
// pixel, the size in pixels and how many of those pixels make one logical pixel of a window. It
// is a plain value; the window keeps one in logical pixels and asks the worker for the same view
// in device pixels.
struct View
{
    double centerX = 0.0;
    double centerY = 0.0;
    double scale = 0.0; // plane units per pixel
    QSize size;
    qreal devicePixelRatio = 1.0;

    // The view a new window shows.
    static View initial(QSize size);

    // The plane coordinate `offset` pixels from the centre: offset * scale + centre, in this
    // order. Every computation of a point, plain or in SIMD lanes (T a vector type), goes through
    // it, so that they all round alike and agree bit for bit.
    template<typename T>
    static T planeCoordinate(T offset, T scale, T centre)
    {
        return offset * scale + centre;
    }

    // The real part of the points of `column` and the imaginary part of those of `row`; the
    // pixel at half the width (rounded down) and half the height shows the centre.
    int centreColumn() const { return size.width() / 2; }
    double columnOffset(int column) const { return double(column - centreColumn()); }
    double rowOffset(int row) const { return double(row - size.height() / 2); }
    double planeX(int column) const
    {
        return planeCoordinate(columnOffset(column), scale, centerX);
    }
    double planeY(int row) const { return planeCoordinate(rowOffset(row), scale, centerY); }

    // The same view in device pixels: the scale divided by the ratio, the size multiplied by it
    // and rounded; at a ratio of 1 the view itself.
    View inDevicePixels() const;

    // The view zoomed by `factor` (below 1: in), its scale kept within the limits below; none
    // when the step would leave them and the scale is at that limit already, so that there is
    // nothing to do.
    std::optional<View> zoomed(double factor) const;
    // The view moved by whole pixels at its scale, the centre kept within CenterLimit.
    View scrolled(int deltaX, int deltaY) const;

    // The smallest scale at which neighbouring pixels are still distinct points around this
    // view's centre, at up to four device pixels per logical pixel.
    double smallestScale() const;

    static constexpr double ZoomInFactor = double(0.8f);
    static constexpr double ZoomOutFactor = 1 / ZoomInFactor;
    static constexpr int ScrollStep = 20; // pixels per arrow key
    // At the largest scale a 550 x 400 window spans 8.6 x 6.3 plane units, about twice the escape
    // radius on either side of the centre; the centre stays within twice the escape radius of 0
    // on both axes, so that at the largest scale the set is still in sight.
    static constexpr double LargestScale = 1.0 / 64;
    static constexpr double CenterLimit = 4.0;

    friend bool operator==(const View &a, const View &b)
    {
        return a.centerX == b.centerX && a.centerY == b.centerY && a.scale == b.scale
            && a.size == b.size && a.devicePixelRatio == b.devicePixelRatio;
    }
    friend bool operator!=(const View &a, const View &b) { return !(a == b); }
};

Q_DECLARE_METATYPE(View)

#endif // VIEW_H

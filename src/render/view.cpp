// SPDX-License-Identifier: GPL-3.0-or-later
#include "view.h"

#include <algorithm>
#include <cmath>

namespace {

// Where a step of a view value from `current` to `next` ends within [low, high]: at `next` when
// it lies inside, else at the limit it crossed. A value already beyond a limit may only move
// back towards it, and a step that is not a number leaves the value where it was.
double limitedStep(double current, double next, double low, double high)
{
    if (next > high)
        return std::max(high, std::min(next, current));
    if (next < low)
        return std::min(low, std::max(next, current));
    if (std::isnan(next))
        return current;
    return next;
}

} // namespace

View View::initial(QSize size)
{
    // Single-precision values widened to double, as the view has always used them.
    return { double(-0.637011f), double(-0.0395159f), double(0.00403897f), size, 1.0 };
}

View View::inDevicePixels() const
{
    const qreal ratio = devicePixelRatio;
    return { centerX, centerY, scale / ratio,
             QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)), ratio };
}

std::optional<View> View::zoomed(double factor) const
{
    const double next = scale * factor;
    const double limited = limitedStep(scale, next, smallestScale(), LargestScale);
    if (limited == scale && next != scale)
        return std::nullopt;
    View view = *this;
    view.scale = limited;
    return view;
}

View View::scrolled(int deltaX, int deltaY) const
{
    View view = *this;
    view.centerX = limitedStep(centerX, planeCoordinate(double(deltaX), scale, centerX),
                               -CenterLimit, CenterLimit);
    view.centerY = limitedStep(centerY, planeCoordinate(double(deltaY), scale, centerY),
                               -CenterLimit, CenterLimit);
    return view;
}

// With e = ilogb of the larger centre coordinate, a unit in the last place there is 2^(e - 52);
// the limit is 16 of them per window pixel, so with up to four device pixels per window pixel
// neighbours are still 4 units apart, and 2 units of the next binade where a row or column runs
// into it (a row spans far less than the centre's magnitude, so it reaches no further). The
// worker computes the points as x * s + c: the products err by far less than a unit and grow
// with x, and two sums more than one unit apart round to different doubles (each moves by at
// most half a unit). The set comes no nearer to 0 than 1/4, so coordinates below 1/4 count as
// 1/4: there is nothing finer to resolve there, and the scale stays a normal double.
double View::smallestScale() const
{
    const double magnitude = std::max({ std::abs(centerX), std::abs(centerY), 0.25 });
    return std::ldexp(1.0, std::ilogb(magnitude) - 52 + 4);
}

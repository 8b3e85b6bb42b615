// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef COLORMAP_H
#define COLORMAP_H

#include <QtGlobal>

#include <cstdint>

// The colours of escaped points: ColormapSize colours of the visible spectrum, from violet at
// 380 nm to red towards 780 nm, which a point takes by its iteration count.
namespace Colormap {

constexpr int ColormapSize = 512;
constexpr uint Black = 0xff000000u; // qRgb(0, 0, 0), the colour of points that did not escape

// The table, filled once on first use, from any thread; it never changes after that.
const uint *table();

// The colour of a point that escaped after `count` iterations: the table's entry at count modulo
// ColormapSize. The size is a power of two, so that remainder is the count's low bits, which
// vectors and lanes take without a division.
inline uint escapedColour(const uint *table, int64_t count)
{
    static_assert((ColormapSize & (ColormapSize - 1)) == 0, "the remainder is the low bits");
    Q_ASSERT(count >= 0);
    return table[count & (ColormapSize - 1)];
}

// The colour of a point after `count` iterations of a loop stopped at `depth`: black when it
// reached the depth without escaping.
inline uint colourAt(const uint *table, int64_t count, int64_t depth)
{
    return count < depth ? escapedColour(table, count) : Black;
}

// The colour of light of `wave` nanometres: black outside [380, 780] and for a NaN.
uint rgbFromWaveLength(double wave);

} // namespace Colormap

#endif // COLORMAP_H

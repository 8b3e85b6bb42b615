// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"

#include <array>
#include <cmath>

namespace Colormap {
namespace {

    // An opaque colour as 32-bit images hold it, 0xffRRGGBB, from channels in [0, 255]; Qt's
    // qRgb() without Qt Gui, which the renderer does not link.
    uint opaque(int red, int green, int blue)
    {
        return 0xff000000u | (uint(red & 0xff) << 16) | (uint(green & 0xff) << 8)
            | uint(blue & 0xff);
    }

} // namespace

const uint *table()
{
    static const std::array<uint, ColormapSize> Table = [] {
        std::array<uint, ColormapSize> colours {};
        for (int i = 0; i < ColormapSize; ++i) {
            const double wave = (i * 400.0) / ColormapSize + 380.0;
            colours[size_t(i)] = rgbFromWaveLength(wave);
        }
        return colours;
    }();
    return Table.data();
}

uint rgbFromWaveLength(double wave)
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;

    // A piecewise linear ramp per channel; a shared bound belongs to the lower band.
    if (wave >= 380.0 && wave <= 440.0) {
        r = -(wave - 440.0) / 60.0;
        b = 1.0;
    } else if (wave >= 440.0 && wave <= 490.0) {
        g = (wave - 440.0) / 50.0;
        b = 1.0;
    } else if (wave >= 490.0 && wave <= 510.0) {
        g = 1.0;
        b = -(wave - 510.0) / 20.0;
    } else if (wave >= 510.0 && wave <= 580.0) {
        r = (wave - 510.0) / 70.0;
        g = 1.0;
    } else if (wave >= 580.0 && wave <= 645.0) {
        r = 1.0;
        g = -(wave - 645.0) / 65.0;
    } else if (wave >= 645.0 && wave <= 780.0) {
        r = 1.0;
    }

    // Dim the colour towards both ends of the visible range.
    double s = 1.0;
    if (wave > 700.0)
        s = ((780.0 - wave) * 0.7) / 80.0 + 0.3;
    else if (wave < 420.0)
        s = ((wave - 380.0) * 0.7) / 40.0 + 0.3;

    r = std::pow(r * s, 0.8);
    g = std::pow(g * s, 0.8);
    b = std::pow(b * s, 0.8);

    return opaque(static_cast<int>(r * 255.0), static_cast<int>(g * 255.0),
                  static_cast<int>(b * 255.0));
}

} // namespace Colormap

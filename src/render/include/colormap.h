// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef COLORMAP_H
#define COLORMAP_H

#include <QtGlobal>

// The colours of escaped points: EscapeTime::ColormapSize colours of the visible spectrum, from
// violet at 380 nm to red towards 780 nm, which a point takes by its iteration count.
namespace Colormap {

// The table, filled once on first use, from any thread; it never changes after that.
const uint *table();

// The colour of light of `wave` nanometres: black outside [380, 780] and for a NaN.
uint rgbFromWaveLength(double wave);

} // namespace Colormap

#endif // COLORMAP_H

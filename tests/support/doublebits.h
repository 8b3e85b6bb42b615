// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DOUBLEBITS_H
#define DOUBLEBITS_H

#include "view.h"

#include <QSize>
#include <QString>

#include <cstring>

// Doubles by their IEEE 754 bit patterns, so that tests compare them exactly and name them
// without rounding through a decimal.

inline double fromBits(quint64 bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline QString hex(double value)
{
    return QString::number(bitsOf(value), 16);
}

// The window's initial view, whose values tst_view pins by their bit patterns, and its zoom
// factors, as the user sees their effect.
const View InitialView = View::initial(QSize(550, 400));
const double DefaultCenterX = InitialView.centerX;
const double DefaultCenterY = InitialView.centerY;
const double DefaultScale = InitialView.scale;
const double ZoomInFactor = fromBits(0x3fe99999a0000000);
const double ZoomOutFactor = fromBits(0x3ff3fffffb000001);

#endif // DOUBLEBITS_H

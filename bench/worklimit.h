// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKLIMIT_H
#define WORKLIMIT_H

#include <QtGlobal>

class QImage;
struct View;

// The least work a view could take, in iterations: every coloured point of the view's final
// image iterated once to its escape, every black point proven at no cost; from the plain
// kernel. With `sampleStep` above 1, only the middle point of every square of that many pixels
// on a side is iterated, and the sum is scaled up to the whole view.
quint64 limitOf(const View &view, const QImage &finalImage, int sampleStep = 1);

#endif // WORKLIMIT_H

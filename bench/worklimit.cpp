// SPDX-License-Identifier: GPL-3.0-or-later
#include "worklimit.h"

#include "colormap.h"
#include "escapetime.h"
#include "passschedule.h"
#include "view.h"

#include <QImage>

#include <cmath>

// Sums the escape counts of the sampled pixels that the final image shows coloured, then scales
// the sum from the samples to all pixels. The colours alone decide which points count, so the
// image must come from this view's last pass.
quint64 limitOf(const View &view, const QImage &finalImage, int sampleStep)
{
    Q_ASSERT(sampleStep >= 1 && finalImage.size() == view.size);
    const int maxIterations = PassSchedule::depth(PassSchedule::NumPasses - 1);
    const int first = sampleStep / 2;
    quint64 total = 0;
    quint64 samples = 0;
    for (int row = first; row < view.size.height(); row += sampleStep) {
        const double ay = view.planeY(row);
        for (int column = first; column < view.size.width(); column += sampleStep) {
            ++samples;
            if (finalImage.pixel(column, row) == Colormap::Black)
                continue;
            total += quint64(EscapeTime::iterationCount(view.planeX(column), ay, maxIterations));
        }
    }
    const quint64 pixels = quint64(view.size.width()) * quint64(view.size.height());
    if (samples == 0 || samples == pixels)
        return total;
    // The true ratio is used: 550 x 400 at step 4 has 137 x 100 samples, a factor of about 16.06,
    // not 16.
    return quint64(std::llround(double(total) * double(pixels) / double(samples)));
}

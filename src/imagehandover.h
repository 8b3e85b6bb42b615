// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef IMAGEHANDOVER_H
#define IMAGEHANDOVER_H

#include <QImage>
#include <QSize>

// The worker's two images: the one its passes render into, which nobody else ever sees, and the
// copy of a finished pass that goes out with the signal. The copy's buffer is filled again for
// the next pass once its receivers have let go of it, so an emitted image never changes and no
// pass allocates. Both buffers are allocated here without throwing; a size that cannot be had
// gives a null image instead of one that Qt would leave without pixels.
class ImageHandover
{
public:
    // Prepares the working image for a cycle of `size`: all black, allocated only when the size
    // changed. An empty size gives a null image. Returns false when the memory cannot be had.
    bool startCycle(QSize size);

    // Whether the cycle's image has pixels at all (not for an empty size).
    bool hasPixels() const { return !working.isNull(); }

    // The first pixel of a row of the working image.
    uint *row(int y) { return reinterpret_cast<uint *>(working.scanLine(y)); }

    // A copy of the working image, in the last copy's buffer if nobody else holds that any more,
    // carrying `devicePixelRatio`. Null when the working image is, or when a new buffer cannot
    // be allocated.
    QImage handOver(qreal devicePixelRatio);

    // Image buffers allocated here and not yet released, over all workers; for the tests.
    static int liveImages();

private:
    static QImage allocate(QSize size);

    QImage working;
    QImage handed;
};

#endif // IMAGEHANDOVER_H

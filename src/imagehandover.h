// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef IMAGEHANDOVER_H
#define IMAGEHANDOVER_H

#include <QImage>
#include <QSize>

#include <cstddef>
#include <functional>
#include <utility>

// The worker's two images of a view: the one its passes render into, and the last one emitted.
// A finished pass goes out as it is, and the next pass goes on in the other buffer with a copy of
// it, once the receivers have let go of that one; so an emitted image never changes, no pass
// allocates, and the first image comes without waiting for a copy. Both buffers are allocated
// here without throwing; a size that cannot be had gives a null image instead of one that Qt
// would leave without pixels.
class ImageHandover
{
public:
    // Prepares both buffers for a cycle of `size`; allocated only when the size changed. The
    // working one is black outside its top left part of size `written`, which the cycle's first
    // pass writes. An empty size gives a null image. Returns false when the memory cannot be
    // had.
    bool startCycle(QSize size, QSize written);

    // Whether the cycle's image has pixels at all (not for an empty size).
    bool hasPixels() const { return !working.isNull(); }

    // The working image's pixels, row r at pixels() + r * pixelsPerLine().
    uint *pixels() { return reinterpret_cast<uint *>(working.bits()); }
    size_t pixelsPerLine() const { return size_t(working.bytesPerLine()) / sizeof(uint); }

    // The finished pass to emit, carrying `devicePixelRatio`: the working image itself, or a copy
    // of it in a new buffer while a receiver still holds the other one. Null when the working
    // image is, or when that buffer cannot be allocated. Call afterEmission() once it is out,
    // with the columns of each row that the pass may have changed: the other buffer, which
    // holds the image emitted before it in the cycle, needs no more to go on from this one.
    QImage handOver(qreal devicePixelRatio);
    using ChangedColumns = std::function<std::pair<int, int>(int row)>;
    void afterEmission(const ChangedColumns &changed);

    // Image buffers allocated here and not yet released, over all workers; for the tests.
    static int liveImages();

private:
    enum Pages { Reserve, Populate }; // the pages taken when written, or at once
    static QImage allocate(QSize size, Pages pages);

    QImage working;
    QImage spare;
    bool workingHandedOver = false;
    bool spareHoldsLastEmission = false; // in this cycle
};

#endif // IMAGEHANDOVER_H

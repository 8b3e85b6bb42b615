// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef IMAGEHANDOVER_H
#define IMAGEHANDOVER_H

#include <QImage>
#include <QSize>

#include <cstddef>
#include <functional>
#include <utility>

// The worker's images of a view: the one its passes render into, and a spare. A finished pass
// goes out as it is, without a copy, and the receivers may keep it as long as they like: a pass
// is only ever rendered into a buffer that nobody else holds. The next pass goes on in the
// emitted image itself when nobody kept it, else in the spare, brought up to date with what the
// last pass changed, once the receivers have let go of it (a window lets go of its last image
// when it takes the next one); only when a receiver keeps both is a new buffer taken. Buffers
// are allocated here without throwing; a size that cannot be had gives a null image instead of
// one that Qt would leave without pixels.
class ImageHandover
{
public:
    // Whether the cycle's first pass has a buffer of `size` at hand that nobody else holds (or
    // needs none, for an empty size).
    bool bufferAtHand(QSize size) const;
    // Prepares the working image for a cycle of `size`: a buffer that nobody else holds, a new
    // one when there is none. It is black outside its top left part of size `written`, which the
    // cycle's first pass writes. An empty size gives a null image. Returns false when the memory
    // cannot be had.
    bool startCycle(QSize size, QSize written);

    // The working image's pixels, row r at pixels() + r * pixelsPerLine().
    uint *pixels() { return reinterpret_cast<uint *>(working.bits()); }
    size_t pixelsPerLine() const { return size_t(working.bytesPerLine()) / sizeof(uint); }

    // The finished pass to emit, the working image itself, carrying `devicePixelRatio`; null
    // for an empty size. Every pass of a cycle after the first emitted one is emitted.
    QImage handOver(qreal devicePixelRatio);

    // Whether the pass after an emission has a buffer at hand that nobody else holds.
    bool nextBufferAtHand() const;
    // Prepares the buffer for the pass after an emission, with `changed` the columns of each row
    // that the emitted pass may have changed: the emitted image when nobody kept it, else the
    // spare brought up to date, else a new buffer. Returns false when that cannot be allocated;
    // the emitted image is then left as it is.
    using ChangedColumns = std::function<std::pair<int, int>(int row)>;
    bool prepareNextPass(const ChangedColumns &changed);

    // Image buffers allocated here and not yet released, over all workers; for the tests.
    static int liveImages();

private:
    static QImage allocate(QSize size);
    static bool heldByNobodyElse(const QImage &image, QSize size);
    void bringSpareUpToDate(const ChangedColumns &changed);

    QImage working;
    QImage spare;
    // Whether the spare holds the working image as it was before its last pass, so that what
    // that pass changed is all it lacks.
    bool spareHoldsPrevious = false;
};

#endif // IMAGEHANDOVER_H

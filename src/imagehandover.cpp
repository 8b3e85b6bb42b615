// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagehandover.h"

#include "escapetime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace {

std::atomic<int> liveBuffers { 0 };

constexpr std::align_val_t BufferAlignment { 64 };

// Called by Qt when the last image sharing a buffer goes, on whichever thread that is.
void releaseBuffer(void *buffer)
{
    ::operator delete(buffer, BufferAlignment);
    --liveBuffers;
}

} // namespace

bool ImageHandover::startCycle(QSize size)
{
    if (size.isEmpty()) {
        working = QImage();
        return true;
    }
    if (working.size() != size) {
        working = QImage(); // the old buffer goes before the new one is taken
        working = allocate(size);
        if (working.isNull())
            return false;
    }
    // Pixels that no pass computes (the last column or row of an odd size) must not show stale
    // memory; black is also what marks a point as not yet escaped for the passes that follow.
    const qsizetype pixels = qsizetype(size.width()) * size.height();
    std::fill_n(reinterpret_cast<uint *>(working.bits()), pixels, EscapeTime::Black);
    return true;
}

QImage ImageHandover::handOver(qreal devicePixelRatio)
{
    if (working.isNull())
        return QImage();
    // A receiver that kept the last copy keeps it unchanged: the next copy takes a new buffer.
    // The acquire pairs with Qt's release of the last other reference, so that the receiver's
    // reads of the buffer come before the writes below.
    if (!handed.isDetached() || handed.size() != working.size()) {
        handed = QImage();
        handed = allocate(working.size());
        if (handed.isNull())
            return QImage();
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    std::memcpy(handed.bits(), working.constBits(), size_t(working.sizeInBytes()));
    handed.setDevicePixelRatio(devicePixelRatio);
    return handed;
}

int ImageHandover::liveImages()
{
    return liveBuffers;
}

// A buffer of our own behind the image: Qt would give an image without pixels when the memory
// runs short, and a copy-on-write of an emitted image could then fail in the middle of a pass.
QImage ImageHandover::allocate(QSize size)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    if (bytesPerLine > std::numeric_limits<qsizetype>::max() / size.height())
        return QImage();
    void *buffer = ::operator new(size_t(bytesPerLine) * size_t(size.height()), BufferAlignment,
                                  std::nothrow);
    if (!buffer)
        return QImage();
    ++liveBuffers;
    QImage image(static_cast<uchar *>(buffer), size.width(), size.height(), bytesPerLine,
                 QImage::Format_RGB32, releaseBuffer, buffer);
    if (image.isNull())
        releaseBuffer(buffer);
    return image;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagehandover.h"

#include "escapetime.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace {

std::atomic<int> liveBuffers { 0 };

// A buffer mapped for one image. Mapped rather than taken from the heap, so that its memory goes
// back to the system with the image, and a buffer that does not fit fails here instead of eating
// into what the heap keeps for other uses.
struct Mapping
{
    void *address;
    size_t bytes;
};

// Called by Qt when the last image sharing a buffer goes, on whichever thread that is.
void releaseBuffer(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    munmap(mapping->address, mapping->bytes);
    delete mapping;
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
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    void *address
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return QImage();
    auto *mapping = new (std::nothrow) Mapping { address, bytes };
    if (!mapping) {
        munmap(address, bytes);
        return QImage();
    }
    ++liveBuffers;
    QImage image(static_cast<uchar *>(address), size.width(), size.height(), bytesPerLine,
                 QImage::Format_RGB32, releaseBuffer, mapping);
    if (image.isNull())
        releaseBuffer(mapping);
    return image;
}

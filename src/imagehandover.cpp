// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagehandover.h"

#include "escapetime.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

std::atomic<int> liveBuffers { 0 };

// The buffer of one image. A large one is mapped rather than taken from the heap, so that its
// memory goes back to the system with the image, and a buffer that does not fit fails here
// instead of eating into what the heap keeps for other uses; in huge pages where the system has
// them, a fresh 3840 x 2160 buffer is then written several times faster than with a fault per
// small page. One smaller than a huge page comes from the heap, where the next image of about
// its size, as a window resized step by step asks for, finds its pages at hand: where faults
// are dear, those of a fresh 550 x 400 buffer cost a sixth of that view's first pass.
constexpr size_t SmallestMapping = size_t(2) << 20;

struct Mapping
{
    void *address;
    size_t bytes;
};

void giveBack(void *address, size_t bytes)
{
    if (bytes < SmallestMapping)
        std::free(address);
    else
        munmap(address, bytes);
}

// Called by Qt when the last image sharing a buffer goes, on whichever thread that is.
void releaseBuffer(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    giveBack(mapping->address, mapping->bytes);
    delete mapping;
    --liveBuffers;
}

void *takeMemory(size_t bytes, bool populate)
{
    if (bytes < SmallestMapping)
        return std::malloc(bytes);
    void *address
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return nullptr;
    madvise(address, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // All at once, in one call, rather than a fault per page while the first pass writes them.
    // Where the system has no such advice, the pages come with the writes all the same.
    if (populate)
        madvise(address, bytes, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(populate)
#endif
    return address;
}

// The receivers' reads of a buffer come before our writes once the last other reference is gone:
// an acquire that pairs with the release of Qt's reference count. A ThreadSanitizer build has no
// fences; it sees the order through the worker's mutex, which the delivery takes afterwards.
void acquireReleasedBuffer()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

} // namespace

bool ImageHandover::startCycle(QSize size, QSize written)
{
    if (size.isEmpty()) {
        working = QImage();
        return true;
    }
    if (working.size() != size) {
        working = QImage(); // the old buffer goes before the new one is taken
        working = allocate(size, Populate);
        if (working.isNull())
            return false;
    }
    // The second buffer, reserved only: its pages come with the copy after the first emission,
    // not before the first image.
    if (spare.size() != size) {
        spare = QImage();
        spare = allocate(size, Reserve);
        if (spare.isNull())
            return false;
    }
    // Pixels that no pass computes (the last column or row of an odd size) must not show stale
    // memory. The others are left to the first pass: a fresh buffer takes its pages as that
    // writes them, instead of once more for a fill.
    spareHoldsLastEmission = false;
    written = written.boundedTo(size);
    uint *pixels = reinterpret_cast<uint *>(working.bits());
    const size_t stride = size_t(working.bytesPerLine()) / sizeof(uint);
    for (int row = 0; row < size.height(); ++row) {
        uint *line = pixels + size_t(row) * stride;
        const int from = row < written.height() ? written.width() : 0;
        std::fill(line + from, line + size.width(), EscapeTime::Black);
    }
    return true;
}

QImage ImageHandover::handOver(qreal devicePixelRatio)
{
    workingHandedOver = false;
    if (working.isNull())
        return QImage();
    working.setDevicePixelRatio(devicePixelRatio);
    // With nobody else holding the spare, the finished image itself goes out and the next pass
    // continues in the spare (afterEmission()).
    if (spare.isDetached() && spare.size() == working.size()) {
        acquireReleasedBuffer();
        workingHandedOver = true;
        return working;
    }
    // A receiver kept the spare, which therefore stays as it is: a copy in a new buffer goes out.
    spare = QImage();
    spareHoldsLastEmission = false;
    QImage copy = allocate(working.size(), Reserve);
    if (copy.isNull())
        return QImage();
    std::memcpy(copy.bits(), working.constBits(), size_t(working.sizeInBytes()));
    copy.setDevicePixelRatio(devicePixelRatio);
    spare = copy;
    spareHoldsLastEmission = true;
    return copy;
}

void ImageHandover::afterEmission(const ChangedColumns &changed)
{
    if (!workingHandedOver)
        return;
    workingHandedOver = false;
    // Receivers may read the emitted image meanwhile; both sides only read it. The spare differs
    // from it only where the pass changed pixels, once it holds the emission before.
    if (spareHoldsLastEmission) {
        const int width = working.width();
        for (int row = 0; row < working.height(); ++row) {
            const auto [first, second] = changed(row);
            const int begin = std::clamp(first, 0, width);
            const int end = std::clamp(second, begin, width);
            const auto *from = reinterpret_cast<const uint *>(working.constScanLine(row));
            std::copy(from + begin, from + end,
                      reinterpret_cast<uint *>(spare.scanLine(row)) + begin);
        }
    } else {
        std::memcpy(spare.bits(), working.constBits(), size_t(working.sizeInBytes()));
    }
    std::swap(working, spare);
    spareHoldsLastEmission = true;
}

int ImageHandover::liveImages()
{
    return liveBuffers;
}

// A buffer of our own behind the image: Qt would give an image without pixels when the memory
// runs short, and a copy-on-write of an emitted image could then fail in the middle of a pass.
QImage ImageHandover::allocate(QSize size, Pages pages)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    if (bytesPerLine > std::numeric_limits<qsizetype>::max() / size.height())
        return QImage();
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    void *address = takeMemory(bytes, pages == Populate);
    if (!address)
        return QImage();
    auto *mapping = new (std::nothrow) Mapping { address, bytes };
    if (!mapping) {
        giveBack(address, bytes);
        return QImage();
    }
    ++liveBuffers;
    QImage image(static_cast<uchar *>(address), size.width(), size.height(), bytesPerLine,
                 QImage::Format_RGB32, releaseBuffer, mapping);
    if (image.isNull())
        releaseBuffer(mapping);
    return image;
}

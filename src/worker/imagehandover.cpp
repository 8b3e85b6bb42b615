// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagehandover.h"

#include "blockmemory.h"
#include "interruption.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

std::atomic<int> liveBuffers { 0 };

// The buffer of one image comes from BlockMemory: a large one is mapped, so that its memory goes
// back to the system with the image and a buffer that does not fit fails at once, in huge pages
// where the system has them (a fresh 3840 x 2160 buffer is then written several times faster
// than with a fault per small page); a smaller one comes from the heap, where the next image of
// about its size finds its pages at hand (where faults are dear, those of a fresh 550 x 400
// buffer cost a sixth of that view's first pass).
struct Mapping
{
    void *address;
    size_t bytes;
    BlockMemory memory; // where it came from
};

// Called by Qt when the last image sharing a buffer goes, on whichever thread that is.
void releaseBuffer(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    mapping->memory.release(mapping->address, mapping->bytes);
    delete mapping;
    --liveBuffers;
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

std::atomic<BlockMemory::Allocate> ImageHandover::allocator { nullptr };

ImageHandover::ImageHandover(Interruption &interruption, QObject *parent)
    : QObject(parent), interruption(interruption)
{ }

bool ImageHandover::heldByNobodyElse(const QImage &image, QSize size)
{
    return image.size() == size && image.isDetached();
}

bool ImageHandover::isMapping(const QImage &image)
{
    return !image.isNull() && BlockMemory(allocator).isMapped(size_t(image.sizeInBytes()));
}

bool ImageHandover::bufferAtHand(QSize size) const
{
    return size.isEmpty() || heldByNobodyElse(working, size) || heldByNobodyElse(spare, size);
}

ImageHandover::Preparation ImageHandover::startCycle(QSize size, const AskToLetGo &askToLetGo)
{
    // When the receivers still hold both buffers, the one on its way to them frees the other once
    // delivered.
    if (!bufferAtHand(size) && !waitUntilHandedOver())
        return Preparation::Interrupted;
    spareHoldsPrevious = false;
    // A buffer of another size is of no more use; the ones that receivers hold go with them.
    if (spare.size() != size)
        spare = QImage();
    if (size.isEmpty()) {
        working = QImage();
        return Preparation::Ready;
    }
    if (!heldByNobodyElse(working, size)) {
        if (heldByNobodyElse(spare, size)) {
            std::swap(working, spare);
        } else {
            // A new buffer. An old one of the size is the window's (it was emitted last): it
            // becomes the spare, free again once the window takes the next image. Any other
            // goes before the new one is taken. Short of memory, the receivers are asked only
            // for what can make room: the buffer of the size, or a mapping, whose memory goes
            // back to the system with them.
            const bool worthAsking = working.size() == size || isMapping(working);
            if (working.size() == size)
                spare = working;
            working = QImage();
            working = newBuffer(size);
            if (working.isNull()) {
                if (!worthAsking)
                    return Preparation::OutOfMemory;
                const Preparation reclaimed = reclaimForCycle(size, askToLetGo);
                if (reclaimed != Preparation::Ready)
                    return reclaimed;
            }
        }
    }
    // The pixels are left to the first pass, which writes every one of them.
    acquireReleasedBuffer();
    return Preparation::Ready;
}

// No memory for a new buffer: once the receivers have let go of what they hold, the spare (the
// window's last image of the size) serves if nobody holds it any more, else a new buffer in the
// memory they gave back.
ImageHandover::Preparation ImageHandover::reclaimForCycle(QSize size, const AskToLetGo &askToLetGo)
{
    if (!askReceiversToLetGo(askToLetGo))
        return Preparation::Interrupted;
    if (heldByNobodyElse(spare, size))
        std::swap(working, spare);
    else
        working = newBuffer(size);
    return working.isNull() ? Preparation::OutOfMemory : Preparation::Ready;
}

uint *ImageHandover::pixels()
{
    // Taken by a pass to render into: an image shared with a receiver would be copied here, and
    // the receiver would see the pass's pixels change under it.
    Q_ASSERT(working.isNull() || working.isDetached());
    return reinterpret_cast<uint *>(working.bits());
}

bool ImageHandover::handOver(qreal devicePixelRatio, const EmitImage &emitImage)
{
    if (!waitUntilHandedOver())
        return false;
    if (!working.isNull())
        working.setDevicePixelRatio(devicePixelRatio);
    const QImage image = working;
    {
        const Interruption::Locker locker = interruption.lock();
        handOverOutstanding = true;
    }
    emitImage(image);
    // Posted after the emission's queued deliveries to the same thread, so it runs once they
    // have run and let go of their references.
    // Invoked by name, so that Qt alone builds the call: a ThreadSanitizer build sees the queue's
    // ordering only for what Qt allocates.
    QMetaObject::invokeMethod(this, "handedOver", Qt::QueuedConnection);
    return true;
}

// Returns whether the last emitted image has been delivered; false when a newer request or the
// end interrupted the wait.
bool ImageHandover::waitUntilHandedOver()
{
    const Interruption::Locker locker = interruption.lock();
    waitingForHandOver = true;
    while (handOverOutstanding && !interruption.stopAsked())
        interruption.wait(locker);
    waitingForHandOver = false;
    return !handOverOutstanding;
}

// On the thread the worker belongs to, after the last emission's deliveries there. Wakes the
// worker only from the wait above: woken in its sleep between requests, it would render the view
// once more.
void ImageHandover::handedOver()
{
    const Interruption::Locker locker = interruption.lock();
    handOverOutstanding = false;
    if (waitingForHandOver)
        interruption.wake(locker);
}

bool ImageHandover::nextBufferAtHand() const
{
    return bufferAtHand(working.size());
}

ImageHandover::Preparation ImageHandover::prepareNextPass(const ChangedColumns &changed,
                                                          const AskToLetGo &askToLetGo)
{
    // The handed-over image is the receivers' now. The spare is free once they have let go of it,
    // which a window does when it takes that image; so unless a buffer is at hand already, that
    // delivery comes first.
    if (!nextBufferAtHand() && !waitUntilHandedOver())
        return Preparation::Interrupted;
    if (working.isNull())
        return Preparation::Ready;
    const QSize size = working.size();
    // Nobody kept the emitted image (a window drops those that come during a drag): the next
    // pass goes on in it, and the spare falls one pass further behind.
    if (heldByNobodyElse(working, size)) {
        acquireReleasedBuffer();
        spareHoldsPrevious = false;
        return Preparation::Ready;
    }
    // Receivers hold both (one keeps an older image): a new buffer, and the old spare is theirs.
    if (!heldByNobodyElse(spare, size)) {
        spare = QImage();
        spare = newBuffer(size);
        if (spare.isNull())
            return reclaimHandedOver(askToLetGo);
        spareHoldsPrevious = false;
    }
    acquireReleasedBuffer();
    bringSpareUpToDate(changed);
    std::swap(working, spare);
    spareHoldsPrevious = true;
    return Preparation::Ready;
}

// No memory for a second buffer: the next pass goes on in the handed-over image, which holds the
// last pass as it left it, once the receivers have let go of it.
ImageHandover::Preparation ImageHandover::reclaimHandedOver(const AskToLetGo &askToLetGo)
{
    if (!askReceiversToLetGo(askToLetGo))
        return Preparation::Interrupted;
    if (!heldByNobodyElse(working, working.size()))
        return Preparation::OutOfMemory;
    acquireReleasedBuffer();
    spareHoldsPrevious = false;
    return Preparation::Ready;
}

// Asks the receivers to let go of their images and waits until the thread the worker belongs to
// has delivered that request, as for an emitted image; false when a newer request or the end
// interrupted a wait. A receiver that keeps an image anyway does not hold the worker up.
bool ImageHandover::askReceiversToLetGo(const AskToLetGo &askToLetGo)
{
    if (!waitUntilHandedOver())
        return false;
    {
        const Interruption::Locker locker = interruption.lock();
        handOverOutstanding = true;
    }
    askToLetGo();
    QMetaObject::invokeMethod(this, "handedOver", Qt::QueuedConnection);
    return waitUntilHandedOver();
}

// Receivers may read the emitted image meanwhile; both sides only read it. The spare differs
// from it only where its last pass changed pixels, when it holds the image from before.
void ImageHandover::bringSpareUpToDate(const ChangedColumns &changed)
{
    Q_ASSERT(spare.isDetached());
    if (!spareHoldsPrevious) {
        std::memcpy(spare.bits(), working.constBits(), size_t(working.sizeInBytes()));
        return;
    }
    const int width = working.width();
    uint *to = reinterpret_cast<uint *>(spare.bits());
    const size_t stride = size_t(spare.bytesPerLine()) / sizeof(uint);
    for (int row = 0; row < working.height(); ++row) {
        const auto [first, second] = changed(row);
        const int begin = std::clamp(first, 0, width);
        const int end = std::clamp(second, begin, width);
        const auto *from = reinterpret_cast<const uint *>(working.constScanLine(row));
        std::copy(from + begin, from + end, to + size_t(row) * stride + begin);
    }
}

int ImageHandover::liveImages()
{
    return liveBuffers;
}

// A buffer of our own behind the image: Qt would give an image without pixels when the memory
// runs short, and a copy-on-write of an emitted image could then fail in the middle of a pass.
QImage ImageHandover::newBuffer(QSize size)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    if (bytesPerLine > std::numeric_limits<qsizetype>::max() / size.height())
        return QImage();
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    const BlockMemory memory(allocator);
    void *address = memory.takeForWriting(bytes);
    if (!address)
        return QImage();
    auto *mapping = new (std::nothrow) Mapping { address, bytes, memory };
    if (!mapping) {
        memory.release(address, bytes);
        return QImage();
    }
    ++liveBuffers;
    QImage image(static_cast<uchar *>(address), size.width(), size.height(), bytesPerLine,
                 QImage::Format_RGB32, releaseBuffer, mapping);
    if (image.isNull())
        releaseBuffer(mapping);
    return image;
}

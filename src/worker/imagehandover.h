// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef IMAGEHANDOVER_H
#define IMAGEHANDOVER_H

#include "blockmemory.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

class Interruption;

// The worker's images of a view and their way to the thread it belongs to: the image its passes
// render into, and a spare. A finished pass goes out as it is, without a copy, and the receivers
// may keep it as long as they like: a pass is only ever rendered into a buffer that nobody else
// holds. An emitted image is outstanding until that thread has delivered it; the next emission
// waits for that, and so does the next pass when no buffer is free before, so that a receiver
// that falls behind finds one image waiting, not one per pass. The next pass goes on in the
// emitted image itself when nobody kept it, else in the spare, brought up to date with what the
// last pass changed, once the receivers have let go of it (a window lets go of its last image
// when it takes the next one); only when a receiver keeps both is a new buffer taken. Buffers are
// allocated here without throwing; a size that cannot be had gives a null image instead of one
// that Qt would leave without pixels. When memory runs short for a new buffer, the receivers are
// asked to let go of the images they hold, and once that request has been delivered, the pass
// goes on in a buffer nobody holds any more (the emitted image, which holds the last pass as it
// was); a receiver that keeps its image then leaves the view unfinished, as a failed allocation
// does, and the caller says so.
//
// Made on the thread the worker belongs to, which must run an event loop; used by the worker's
// thread, which waits for deliveries on the worker's interruption. Its mutex guards the
// hand-over's state; a wait ends early once a stop is asked.
class ImageHandover : public QObject
{
    Q_OBJECT

public:
    explicit ImageHandover(Interruption &interruption, QObject *parent = nullptr);

    // How the preparation of a buffer ended: ready to render into; interrupted by a newer
    // request or the end; or without a buffer, for want of memory, the handed-over image (if
    // any) left as it is.
    enum class Preparation { Ready, Interrupted, OutOfMemory };

    // Asks the receivers, from the worker's thread, to let go of the images they hold (the
    // worker emits its signal for that); called only when memory runs short.
    using AskToLetGo = std::function<void()>;

    // Prepares the working image for a cycle of `size`: a buffer that nobody else holds, after
    // the last emission's delivery when that frees the only one, else a new one, else one that
    // the receivers let go of when asked; the cycle's first pass writes all its pixels. An empty
    // size gives a null image.
    Preparation startCycle(QSize size, const AskToLetGo &askToLetGo);

    // The working image's pixels, row r at pixels() + r * pixelsPerLine(); nobody else holds them.
    uint *pixels();
    size_t pixelsPerLine() const { return size_t(working.bytesPerLine()) / sizeof(uint); }

    // Hands the finished pass over once the last emission has been delivered: the working image
    // itself, carrying `devicePixelRatio` (null for an empty size), goes to `emitImage`, which
    // emits it; it is outstanding until the emission's queued deliveries have run. Returns false,
    // handing nothing over, when a newer request or the end comes first. Every pass of a cycle
    // after the first one handed over is handed over.
    using EmitImage = std::function<void(const QImage &image)>;
    bool handOver(qreal devicePixelRatio, const EmitImage &emitImage);

    // Prepares the buffer for the pass after a hand-over, with `changed` the columns of each row
    // that the handed-over pass may have changed: that image when nobody kept it, else the spare
    // brought up to date once the receivers have let go of it, else a new buffer, else the
    // handed-over image once the receivers have let go of it when asked.
    using ChangedColumns = std::function<std::pair<int, int>(int row)>;
    Preparation prepareNextPass(const ChangedColumns &changed, const AskToLetGo &askToLetGo);

    // Image buffers allocated here and not yet released, over all workers; for the tests.
    static int liveImages();

private slots:
    void handedOver();

private:
    bool waitUntilHandedOver();
    bool askReceiversToLetGo(const AskToLetGo &askToLetGo);
    Preparation reclaimForCycle(QSize size, const AskToLetGo &askToLetGo);
    Preparation reclaimHandedOver(const AskToLetGo &askToLetGo);
    bool bufferAtHand(QSize size) const;
    bool nextBufferAtHand() const;
    static QImage newBuffer(QSize size);
    static bool heldByNobodyElse(const QImage &image, QSize size);
    static bool isMapping(const QImage &image);
    void bringSpareUpToDate(const ChangedColumns &changed);

    Interruption &interruption;

    QImage working;
    QImage spare;
    // Whether the spare holds the working image as it was before its last pass, so that what
    // that pass changed is all it lacks.
    bool spareHoldsPrevious = false;

    // Where buffers come from: the system, or an allocator a test sets to make memory run short.
    static std::atomic<BlockMemory::Allocate> allocator;

    // Guarded by mutex: whether the last emission (of an image, or of the request to let go of
    // them) awaits its delivery, and whether the worker waits for that.
    bool handOverOutstanding = false;
    bool waitingForHandOver = false;

    friend class GlintmillProbe;
    Q_DISABLE_COPY(ImageHandover)
};

#endif // IMAGEHANDOVER_H

// SPDX-License-Identifier: GPL-3.0-or-later
// The images on their way from the worker to the window: how many there are while the window
// falls behind, that an emitted one never changes, and what happens when one of them cannot be
// allocated: the passes go on in the one buffer there is, or the window says that memory ran
// short.

#include "colormap.h"
#include "emissionrecorder.h"
#include "passschedule.h"
#include "plainrender.h"
#include "probes.h"
#include "procthreads.h"
#include "testenvironment.h"
#include "views.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>

namespace {

// A window whose worker's emissions are counted as they happen, on the worker's thread, with the
// cache key of the last one, and so are its words that memory ran short; with `keepImages`, a
// receiver there keeps every image besides, and does not let go of them when asked.
struct CountedWindow
{
    explicit CountedWindow(bool keepImages = false)
    {
        QObject::connect(
            &probe.worker(), &Glintmill::renderedImage, &probe.worker(),
            [this, keepImages](const QImage &image, double) {
                lastKey = image.cacheKey();
                if (keepImages)
                    kept.append(image);
                ++emissions;
            },
            Qt::DirectConnection);
        QObject::connect(
            &probe.worker(), &Glintmill::outOfMemory, &probe.worker(), [this] { ++shortages; },
            Qt::DirectConnection);
    }

    CorvaneWidget widget;
    CorvaneWidgetProbe probe { widget };
    std::atomic<int> emissions { 0 };
    std::atomic<int> shortages { 0 };
    std::atomic<qint64> lastKey { 0 };
    QList<QImage> kept; // on the worker's thread while it renders
};

// Bytes of address space the process has mapped now.
qint64 mappedBytes()
{
    const qint64 kilobytes = processStatusKilobytes("VmSize");
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

// Limits the process's address space for as long as it lives.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_AS, &saved);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(bytes);
        applied = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }
    bool applied = false;

private:
    rlimit saved {};
    Q_DISABLE_COPY(AddressSpaceLimit)
};

// Keeps every image it is given, or only the newest as a window does, with a copy of the pixels
// of each from the moment it came; on any thread.
class Keeper : public QObject
{
public:
    explicit Keeper(bool newestOnly) : newestOnly(newestOnly) { }
    void keep(const QImage &image)
    {
        const QImage copy = image.copy();
        QMutexLocker locker(&mutex);
        if (newestOnly)
            kept.clear();
        kept.append(image);
        copies.append(copy);
    }
    int count() const
    {
        QMutexLocker locker(&mutex);
        return int(copies.size());
    }
    // Once the worker is done.
    QList<QImage> kept;
    QList<QImage> copies;

private:
    const bool newestOnly;
    mutable QMutex mutex;
};

// Image buffers from the heap, at most one alive at a time.
void *oneImageAtATime(size_t bytes)
{
    return GlintmillProbe::liveImages() < 1 ? std::malloc(bytes) : nullptr;
}

// While it lives, the worker's image buffers come from `allocate`.
class ImageAllocator
{
public:
    explicit ImageAllocator(BlockMemory::Allocate allocate)
    {
        GlintmillProbe::setImageAllocator(allocate);
    }
    ~ImageAllocator() { GlintmillProbe::setImageAllocator(nullptr); }
    Q_DISABLE_COPY(ImageAllocator)
};

} // namespace

class tst_Handover : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void atMostTwoImagesWhileWindowIsBlocked_data();
    void atMostTwoImagesWhileWindowIsBlocked();
    void requestWhileWindowIsBlocked();
    void emittedImagesNeverChange_data();
    void emittedImagesNeverChange();
    void allocationFailures_data();
    void allocationFailures();
    void everyPassInOneBuffer();
};

void tst_Handover::atMostTwoImagesWhileWindowIsBlocked_data()
{
    QTest::addColumn<bool>("showingPicture"); // of the same size, when the request goes out
    QTest::addColumn<int>("aliveWhileBlocked");
    // The emitted pass alone: the next one waits for a buffer until the window has taken it.
    QTest::newRow("a new window") << false << 1;
    // The window's picture and the emitted pass, which the worker rendered into its spare.
    QTest::newRow("a window showing a picture") << true << 2;
}

void tst_Handover::atMostTwoImagesWhileWindowIsBlocked()
{
    QFETCH(bool, showingPicture);
    QFETCH(int, aliveWhileBlocked);

    CountedWindow counted;
    CorvaneWidget &widget = counted.widget;
    CorvaneWidgetProbe &probe = counted.probe;
    std::atomic<int> &emissions = counted.emissions;
    widget.resize(1500, 1500);
    if (showingPicture) {
        probe.scroll(0, 0);
        QVERIFY(waitUntilIdle(probe.worker()));
        QCOMPARE(GlintmillProbe::liveImages(), 2);
    }
    const int before = emissions;
    probe.scroll(1000, 0); // far outside the set: each pass takes a moment

    // The window's thread delivers nothing: the worker emits one pass and waits.
    int most = 0;
    QElapsedTimer blocked;
    blocked.start();
    while (!GlintmillProbe::waitingForDelivery(probe.worker()) && blocked.elapsed() < 60000) {
        most = qMax(most, GlintmillProbe::liveImages());
        QThread::msleep(1);
    }
    QVERIFY(GlintmillProbe::waitingForDelivery(probe.worker()));
    QThread::msleep(50); // and goes no further
    QCOMPARE(emissions - before, 1);
    QCOMPARE(GlintmillProbe::liveImages(), aliveWhileBlocked);

    // Caught up, the window is given every later pass, still with at most two images alive.
    QElapsedTimer caughtUp;
    caughtUp.start();
    while (emissions - before < PassSchedule::NumPasses && caughtUp.elapsed() < 20000) {
        QCoreApplication::processEvents();
        most = qMax(most, GlintmillProbe::liveImages());
    }
    QCOMPARE(emissions - before, PassSchedule::NumPasses);
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    QVERIFY(waitUntilIdle(probe.worker()));
    QCOMPARE(probe.pixmap().cacheKey(), counted.lastKey.load());
}

void tst_Handover::requestWhileWindowIsBlocked()
{
    CountedWindow counted;
    CorvaneWidget &widget = counted.widget;
    CorvaneWidgetProbe &probe = counted.probe;
    widget.resize(1500, 1500);
    probe.scroll(1000, 0); // far outside the set
    QVERIFY(waitUntilIdle(probe.worker()));
    const int before = counted.emissions;

    // One pass of a view emitted and not taken, the window's picture beside it: a new request
    // finds no buffer free, and waits without taking another.
    probe.scroll(0, 100);
    QElapsedTimer blocked;
    blocked.start();
    while (!GlintmillProbe::waitingForDelivery(probe.worker()) && blocked.elapsed() < 60000)
        QThread::msleep(1);
    probe.scroll(0, 100);
    QThread::msleep(50);
    QCOMPARE(counted.emissions - before, 1);
    QCOMPARE(GlintmillProbe::liveImages(), 2);

    // Once the window's thread goes on, the newest view is rendered in full.
    QVERIFY(waitForDeepestImage(probe));
    QCOMPARE(counted.emissions - before, 1 + PassSchedule::NumPasses);
}

void tst_Handover::emittedImagesNeverChange_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("newestOnly");
    QTest::newRow("kept by a receiver on the worker's thread") << false << false;
    QTest::newRow("kept by a receiver on the window's thread") << true << false;
    QTest::newRow("the newest kept on the window's thread, as by the window") << true << true;
}

void tst_Handover::emittedImagesNeverChange()
{
    QFETCH(bool, queued);
    QFETCH(bool, newestOnly);
    Keeper keeper(newestOnly);
    Glintmill worker;
    QObject::connect(
        &worker, &Glintmill::renderedImage, queued ? static_cast<QObject *>(&keeper) : &worker,
        [&keeper](const QImage &image, double) { keeper.keep(image); },
        queued ? Qt::QueuedConnection : Qt::DirectConnection);
    // Small, on the boundary, where each of the first four passes changes pixels in many rows:
    // a pass that goes on from a stale buffer shows.
    const View view { -0.745, 0.11, 1e-4, QSize(40, 30) };
    worker.render(view);
    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(keeper.count(), PassSchedule::NumPasses);

    // Each image as it came is its pass, and the ones kept are still as they came.
    for (int pass = 0; pass < PassSchedule::NumPasses; ++pass) {
        QVERIFY2(keeper.copies[pass] == plainPassImage(view, pass, Colormap::table()),
                 qPrintable(QString::number(pass)));
    }
    const int firstKept = PassSchedule::NumPasses - int(keeper.kept.size());
    for (int i = 0; i < keeper.kept.size(); ++i)
        QVERIFY2(keeper.kept[i] == keeper.copies[firstKept + i], qPrintable(QString::number(i)));
    QVERIFY(keeper.copies.first() != keeper.copies.last());
}

void tst_Handover::allocationFailures_data()
{
    QTest::addColumn<double>("imagesOfRoom"); // address space left, in images of the large view
    QTest::addColumn<bool>("keepImages"); // whether a receiver keeps every emitted image
    QTest::addColumn<int>("emittedPasses"); // of the large view, before the worker gives up
    QTest::addColumn<int>("emittedAgain"); // for the next request, at the same size and limit
    QTest::addColumn<bool>("memoryShort"); // whether the window is told that memory ran short
    // No image of the size fits: each request ends with word of it, and the window keeps its
    // small picture, which could not make room.
    QTest::newRow("the first image") << 0.5 << false << 0 << 0 << true;
    // One image fits: the window gives it back for each next pass, which goes on in it.
    QTest::newRow("the next pass's buffer")
        << 1.5 << false << PassSchedule::NumPasses << PassSchedule::NumPasses << false;
    // A receiver that does not give its image back leaves the view unfinished, and said so.
    QTest::newRow("one buffer, kept") << 1.5 << true << 1 << 0 << true;
    QTest::newRow("a new buffer, the others kept") << 2.5 << true << 2 << 0 << true;
}

void tst_Handover::allocationFailures()
{
#ifdef CORVANE_SANITIZED
    QSKIP("a sanitizer's shadow memory leaves no room for an address-space limit");
#endif
    QFETCH(double, imagesOfRoom);
    QFETCH(bool, keepImages);
    QFETCH(int, emittedPasses);
    QFETCH(int, emittedAgain);
    QFETCH(bool, memoryShort);

    CountedWindow counted(keepImages);
    CorvaneWidget &widget = counted.widget;
    CorvaneWidgetProbe &probe = counted.probe;
    std::atomic<int> &emissions = counted.emissions;

    // A small picture first, with the worker's thread and its memory already in place.
    widget.resize(40, 30);
    probe.scroll(4000, 0); // far out, where every pass of the large view below is quick
    QVERIFY(waitUntilIdle(probe.worker()));
    QCOMPARE(emissions.load(), PassSchedule::NumPasses);
    counted.kept.clear();
    const qint64 shownKey = probe.pixmap().cacheKey();

    // A large view (81 MB an image, more than the heap keeps in reserve anywhere, and 20 MB of
    // marks) with only so much room left; so far out that the plain kernel is quick there too.
    probe.placeView(View::CenterLimit, 0.0, 1e-4);
    const QSize large(4500, 4500);
    const qint64 imageBytes = qint64(large.width()) * large.height() * 4;
    const qint64 marksBytes = qint64(large.width()) * large.height();
    {
        const qint64 limitBytes = mappedBytes() + marksBytes + qint64(imagesOfRoom * imageBytes);
        AddressSpaceLimit limit(limitBytes);
        QVERIFY(limit.applied);
        widget.resize(large);
        const int expectedEmissions[] = { emittedPasses, emittedAgain };
        for (int round = 0; round < 2; ++round) {
            const int expected = expectedEmissions[round];
            const int emissionsBefore = emissions;
            const int shortagesBefore = counted.shortages;
            probe.scroll(0, round * 20); // the view itself, then the next one
            QVERIFY(waitUntilIdle(probe.worker()));

            // The passes that had their buffers went out, and the window is told when the last
            // of them is not the view's last pass. It shows that last pass, or the last picture
            // before, or when it gave its buffer back for nothing, the reduced copy it kept.
            QCOMPARE(emissions - emissionsBefore, expected);
            QCOMPARE(counted.shortages - shortagesBefore, memoryShort ? 1 : 0);
            QTRY_COMPARE(probe.memoryShortSize(), memoryShort ? large : QSize());
            if (emittedPasses == 0)
                QCOMPARE(probe.pixmap().cacheKey(), shownKey);
            else if (memoryShort)
                QVERIFY(probe.pixmapReduction() > 1);
            else
                QCOMPARE(probe.pixmap().cacheKey(), counted.lastKey.load());
        }
        counted.kept.clear();
    }
    // The one buffer held every pass as the last one left it.
    if (!memoryShort)
        QVERIFY(showsImage(probe, deepestImageOfLastRequest(probe)));

    // With room again, the next request renders, and the word of the shortage goes.
    widget.resize(41, 31);
    probe.scroll(0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(probe.pixmap().size() == QSize(41, 31), 20000);
    QCOMPARE(probe.memoryShortSize(), QSize());
}

// With room for one image buffer only, every pass of a view on the boundary, where each of the
// first passes changes many pixels, goes into the one buffer once the window has given it back:
// each arrives, as the plain kernel computes it. So does the next request, whose first pass goes
// into the buffer of the picture the window showed.
void tst_Handover::everyPassInOneBuffer()
{
    EmissionRecorder recorder;
    recorder.keepCopies();
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    recorder.attach(probe.worker());
    int shortages = 0;
    QObject::connect(&probe.worker(), &Glintmill::outOfMemory, &widget,
                     [&shortages] { ++shortages; });
    const ImageAllocator oneImage(oneImageAtATime);

    widget.resize(40, 30);
    probe.placeView(-0.745, 0.11, 1e-4);
    for (int request = 0; request < 2; ++request) {
        const int before = recorder.count();
        probe.scroll(request, 0);
        QVERIFY(waitUntilIdle(probe.worker()));
        QCOMPARE(recorder.count() - before, PassSchedule::NumPasses);
        const View view = probe.lastRequest().view;
        const QList<std::pair<QImage, double>> emitted = recorder.all();
        for (int pass = 0; pass < PassSchedule::NumPasses; ++pass) {
            QVERIFY2(emitted[before + pass].first == plainPassImage(view, pass, Colormap::table()),
                     qPrintable(QStringLiteral("request %1, pass %2").arg(request).arg(pass)));
        }
        QVERIFY(showsImage(probe, emitted.last().first));
        QCOMPARE(GlintmillProbe::liveImages(), 1);
    }
    QCoreApplication::processEvents();
    QCOMPARE(shortages, 0);
    QCOMPARE(probe.memoryShortSize(), QSize());
}

QTEST_MAIN(tst_Handover)
#include "tst_handover.moc"

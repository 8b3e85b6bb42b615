// SPDX-License-Identifier: GPL-3.0-or-later
// The images on their way from the worker to the window: how many there are while the window
// falls behind, that an emitted one never changes, and what happens when one of them cannot be
// allocated.

#include "plainrender.h"
#include "probes.h"
#include "testenvironment.h"
#include "views.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTest>

#include <sys/resource.h>

#include <atomic>

namespace {

// A window whose worker's emissions are counted as they happen, on the worker's thread.
struct CountedWindow
{
    CountedWindow()
    {
        QObject::connect(
            &probe.worker(), &Glintmill::renderedImage, &probe.worker(),
            [this](const QImage &, double) { ++emissions; }, Qt::DirectConnection);
    }

    CorvaneWidget widget;
    CorvaneWidgetProbe probe { widget };
    std::atomic<int> emissions { 0 };
};

// Bytes of address space the process has mapped now.
qint64 mappedBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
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

// Keeps every image it is given, with a copy of its pixels from that moment; on any thread.
class Keeper : public QObject
{
public:
    void keep(const QImage &image)
    {
        const QImage copy = image.copy();
        QMutexLocker locker(&mutex);
        kept.append(image);
        copies.append(copy);
    }
    int count() const
    {
        QMutexLocker locker(&mutex);
        return int(kept.size());
    }
    // Once the worker is done.
    QList<QImage> kept;
    QList<QImage> copies;

private:
    mutable QMutex mutex;
};

} // namespace

class tst_Handover : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void atMostTwoImagesWhileWindowIsBlocked();
    void emittedImagesNeverChange_data();
    void emittedImagesNeverChange();
    void allocationFailures_data();
    void allocationFailures();
};

void tst_Handover::atMostTwoImagesWhileWindowIsBlocked()
{
    CountedWindow counted;
    CorvaneWidget &widget = counted.widget;
    CorvaneWidgetProbe &probe = counted.probe;
    std::atomic<int> &emissions = counted.emissions;
    widget.resize(1500, 1500);
    probe.scroll(1000, 0); // far outside the set: each pass takes a moment

    // The window's thread delivers nothing: the worker emits one pass, renders the next and
    // holds it back until the first has been delivered.
    int most = 0;
    QElapsedTimer blocked;
    blocked.start();
    while (!GlintmillProbe::waitingForDelivery(probe.worker()) && blocked.elapsed() < 60000) {
        most = qMax(most, GlintmillProbe::liveImages());
        QThread::msleep(1);
    }
    QVERIFY(GlintmillProbe::waitingForDelivery(probe.worker()));
    QCOMPARE(emissions.load(), 1);
    QCOMPARE(GlintmillProbe::liveImages(), 2); // the worker's own and the one waiting

    // Caught up, the window is given every later pass, still with at most two images alive.
    QElapsedTimer caughtUp;
    caughtUp.start();
    while (emissions < EscapeTime::NumPasses && caughtUp.elapsed() < 20000) {
        QCoreApplication::processEvents();
        most = qMax(most, GlintmillProbe::liveImages());
    }
    QCOMPARE(emissions.load(), EscapeTime::NumPasses);
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    QTRY_VERIFY(!probe.pixmap().isNull());
}

void tst_Handover::emittedImagesNeverChange_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("kept by a receiver on the worker's thread") << false;
    QTest::newRow("kept by a receiver on the window's thread") << true;
}

void tst_Handover::emittedImagesNeverChange()
{
    QFETCH(bool, queued);
    Keeper keeper;
    Glintmill worker;
    QObject::connect(
        &worker, &Glintmill::renderedImage, queued ? static_cast<QObject *>(&keeper) : &worker,
        [&keeper](const QImage &image, double) { keeper.keep(image); },
        queued ? Qt::QueuedConnection : Qt::DirectConnection);
    // The default view, small, whose passes differ from each other.
    const QSize size(40, 30);
    const double scale = 0.05;
    worker.render(-0.637011, -0.0395159, scale, size);
    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(keeper.count(), EscapeTime::NumPasses);

    for (int pass = 0; pass < EscapeTime::NumPasses; ++pass) {
        QVERIFY2(keeper.kept[pass] == keeper.copies[pass], qPrintable(QString::number(pass)));
        QVERIFY(keeper.kept[pass]
                == plainPassImage(-0.637011, -0.0395159, scale, size, pass,
                                  GlintmillProbe::colormap(worker)));
    }
    QVERIFY(keeper.kept.first() != keeper.kept.last());
}

void tst_Handover::allocationFailures_data()
{
    QTest::addColumn<double>("imagesOfRoom"); // address space left, in images of the large view
    QTest::addColumn<bool>("emitted"); // whether the worker gets any pass of it out
    QTest::newRow("the first image") << 0.5 << false;
    QTest::newRow("the next pass's buffer") << 0.9 << false;
    QTest::newRow("the window's copy") << 2.6 << true;
}

void tst_Handover::allocationFailures()
{
#ifdef CORVANE_SANITIZED
    QSKIP("a sanitizer's shadow memory leaves no room for an address-space limit");
#endif
    QFETCH(double, imagesOfRoom);
    QFETCH(bool, emitted);

    CountedWindow counted;
    CorvaneWidget &widget = counted.widget;
    CorvaneWidgetProbe &probe = counted.probe;
    std::atomic<int> &emissions = counted.emissions;

    // A small picture first, with the worker's thread and its memory already in place.
    widget.resize(40, 30);
    probe.scroll(4000, 0); // so far out that the large view below is all outside the set
    QVERIFY(waitUntilIdle(probe.worker()));
    QCOMPARE(emissions.load(), EscapeTime::NumPasses);
    const qint64 shownKey = probe.pixmap().cacheKey();
    const int emissionsBefore = emissions;

    // A large view (81 MB an image, more than the heap keeps in reserve anywhere, and 20 MB of
    // marks) with only so much room left.
    const QSize large(4500, 4500);
    const qint64 imageBytes = qint64(large.width()) * large.height() * 4;
    const qint64 marksBytes = qint64(large.width()) * large.height();
    {
        const qint64 limitBytes = mappedBytes() + marksBytes + qint64(imagesOfRoom * imageBytes);
        AddressSpaceLimit limit(limitBytes);
        QVERIFY(limit.applied);
        widget.resize(large);
        probe.scroll(0, 0);
        QVERIFY(waitUntilIdle(probe.worker()));

        // Nothing but the last finished picture is shown.
        QCOMPARE(emissions > emissionsBefore, emitted);
        QCOMPARE(probe.pixmap().cacheKey(), shownKey);
    }

    // With room again, the next request renders.
    widget.resize(41, 31);
    probe.scroll(0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(probe.pixmap().size() == QSize(41, 31), 20000);
}

QTEST_MAIN(tst_Handover)
#include "tst_handover.moc"

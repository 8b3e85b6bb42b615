// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"
#include "doublebits.h"
#include "emissionrecorder.h"
#include "passschedule.h"
#include "plainrender.h"
#include "probes.h"
#include "procthreads.h"
#include "views.h"

#include <QTest>

#include <climits>
#include <memory>

namespace {

const ViewCase WholeSet { -0.5, 0.0, 0.15, QSize(20, 16) };
const ViewCase Exterior { 3.0, 3.0, 0.01, QSize(8, 6) };

// Points just outside the cusp at 0.25, whose orbits creep through the gap for about 314 000
// iterations: nothing is proven, passes 0 to 6 are all black, and pass 7 runs every point to its
// escape, which takes about a third of a second.
const ViewCase SlowExterior { 0.25 + 1e-10, 0.0, 1e-17, QSize(16, 200) };

} // namespace

class tst_Glintmill : public QObject
{
    Q_OBJECT

private slots:
    void emissionSequence_data();
    void emissionSequence();
    void oddSizeComputesEveryPixel();
    void viewsOfOneSizeShareTheWorkersMemory_data();
    void viewsOfOneSizeShareTheWorkersMemory();
    void requestDuringCycle_data();
    void requestDuringCycle();
    void requestDuringDeepPass();
    void unallocatableImageEmitsNothing();
    void destroyReturnsPromptly_data();
    void destroyReturnsPromptly();
    void destroyDuringDeepPass();
    void workerThreadRunsNicer();
};

void tst_Glintmill::emissionSequence_data()
{
    QTest::addColumn<ViewCase>("view");
    QTest::addColumn<QList<int>>("passes");
    // Pixels the first emission shows in colour, where the row is there for that.
    QTest::addColumn<QList<QPoint>>("colouredFirst");

    const QList<int> all { 0, 1, 2, 3, 4, 5, 6, 7 };
    const QList<int> fromFour { 4, 5, 6, 7 };
    const double nearCusp = realPointEscapingAt(200);

    QTest::newRow("whole set") << WholeSet << all << QList<QPoint>();
    QTest::newRow("odd size 7 x 5")
        << ViewCase { -0.5, 0.0, 0.5, QSize(7, 5) } << all << QList<QPoint>();
    QTest::newRow("interior, all black")
        << ViewCase { -0.1, 0.0, 0.001, QSize(8, 8) } << fromFour << QList<QPoint>();
    QTest::newRow("black in pass 0, coloured in pass 4")
        << ViewCase { nearCusp, 0.0, 1e-15, QSize(2, 2) } << fromFour
        << QList<QPoint> { QPoint(1, 1) };
    QTest::newRow("0 x 0") << ViewCase { -0.5, 0.0, 0.1, QSize(0, 0) } << fromFour
                           << QList<QPoint>();
    // Far outside the set: a single column or row is computed like any other, and coloured.
    QTest::newRow("1 x 1") << ViewCase { 3.0, 0.0, 0.1, QSize(1, 1) } << all
                           << QList<QPoint> { QPoint(0, 0) };
    QTest::newRow("1 x 9") << ViewCase { 3.0, 0.0, 0.1, QSize(1, 9) } << all
                           << QList<QPoint> { QPoint(0, 8) };
    QTest::newRow("9 x 1") << ViewCase { 3.0, 0.0, 0.1, QSize(9, 1) } << all
                           << QList<QPoint> { QPoint(8, 0) };
    QTest::newRow("negative") << ViewCase { -0.5, 0.0, 0.1, QSize(-3, -2) } << fromFour
                              << QList<QPoint>();
    QTest::newRow("invalid size") << ViewCase { -0.5, 0.0, 0.1, QSize() } << fromFour
                                  << QList<QPoint>();
}

void tst_Glintmill::emissionSequence()
{
    QFETCH(ViewCase, view);
    QFETCH(QList<int>, passes);
    QFETCH(QList<QPoint>, colouredFirst);

    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    request(worker, view);

    QVERIFY(waitUntilIdle(worker)); // nothing else follows
    QCOMPARE(recorder.count(), passes.size());

    const auto emissions = recorder.all();
    for (int i = 0; i < passes.size(); ++i) {
        const QImage expected = plainPassImage(view, passes[i], Colormap::table());
        QCOMPARE(hex(emissions[i].second), hex(view.scale));
        // Qt gives a null image, of size 0 x 0, for a zero or negative width or height.
        QCOMPARE(emissions[i].first.size(), view.size.isEmpty() ? QSize(0, 0) : view.size);
        QVERIFY2(emissions[i].first == expected, qPrintable(QStringLiteral("emission %1").arg(i)));
    }
    for (const QPoint pixel : colouredFirst)
        QVERIFY(emissions[0].first.pixel(pixel) != Colormap::Black);
}

// Far outside the set every point escapes: at an odd size the last column and row are coloured
// like all the others, in every pass.
void tst_Glintmill::oddSizeComputesEveryPixel()
{
    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    const QSize size(5, 3);
    request(worker, ViewCase { Exterior.centerX, Exterior.centerY, Exterior.scale, size });
    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(recorder.count(), 8);

    for (const auto &emission : recorder.all()) {
        const QImage &image = emission.first;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                QVERIFY2(image.pixel(x, y) != Colormap::Black,
                         qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
        }
    }
}

// The worker keeps its buffers and the renderer's memory from one view to the next of the same
// size, and once an emission's buffer is free again it copies into it only the columns that the
// next pass may change: every emitted pass of both views must still be the plain kernel's image.
void tst_Glintmill::viewsOfOneSizeShareTheWorkersMemory_data()
{
    QTest::addColumn<ViewCase>("first");
    QTest::addColumn<ViewCase>("second");

    const QSize odd(301, 203);
    const QSize even(200, 150);
    // Boundary views, compared up to pass 3: the plain kernel's deeper passes would take minutes.
    const ViewCase spiral { -0.75, 0.1, 2e-4, odd, 3 };
    const ViewCase seahorse { -0.1, 0.65, 1e-4, odd, 3 };
    QTest::newRow("301 x 203, one boundary after another") << spiral << seahorse;
    QTest::newRow("200 x 150, the other way round")
        << ViewCase { seahorse.centerX, seahorse.centerY, seahorse.scale, even, 4 }
        << ViewCase { spiral.centerX, spiral.centerY, spiral.scale, even, 4 };
    const ViewCase small { -0.745, 0.11, 2e-3, QSize(33, 21), 5 };
    QTest::newRow("33 x 21, the same view twice") << small << small;
    QTest::newRow("33 x 21, then moved by a few pixels")
        << small
        << ViewCase { small.centerX + 5 * small.scale, small.centerY, small.scale, small.size, 5 };
}

void tst_Glintmill::viewsOfOneSizeShareTheWorkersMemory()
{
    QFETCH(ViewCase, first);
    QFETCH(ViewCase, second);

    EmissionRecorder recorder;
    recorder.keepCopies();
    Glintmill worker;
    recorder.attach(worker);
    const ViewCase views[] { first, second };
    for (int i = 0; i < 2; ++i) {
        request(worker, views[i]);
        QVERIFY(waitUntilIdle(worker));
        QCOMPARE(recorder.count(), (i + 1) * PassSchedule::NumPasses);
    }
    const auto emissions = recorder.all();
    for (int i = 0; i < 2; ++i) {
        for (int pass = 0; pass <= views[i].lastPass; ++pass) {
            const QImage expected = plainPassImage(views[i], pass, Colormap::table());
            QVERIFY2(emissions[i * PassSchedule::NumPasses + pass].first == expected,
                     qPrintable(QStringLiteral("view %1, pass %2").arg(i + 1).arg(pass)));
        }
    }
}

void tst_Glintmill::requestDuringCycle_data()
{
    QTest::addColumn<int>("heldEmission");
    QTest::addColumn<QList<ViewCase>>("requests");
    QTest::addColumn<int>("expectedOldEmissions");
    QTest::addColumn<ViewCase>("expectedNewView");

    const ViewCase first { 3.0, 0.0, 0.02, QSize(6, 4) };
    const ViewCase second { 3.0, 0.0, 0.03, QSize(6, 4) };

    QTest::newRow("two requests during pass 1: only the newest is rendered")
        << 0 << QList<ViewCase> { first, second } << 1 << second;
    QTest::newRow("identical request restarts from pass 0")
        << 2 << QList<ViewCase> { WholeSet } << 3 << WholeSet;
    QTest::newRow("request after pass 7 was emitted: no sleep")
        << 7 << QList<ViewCase> { second } << 8 << second;
}

void tst_Glintmill::requestDuringCycle()
{
    QFETCH(int, heldEmission);
    QFETCH(QList<ViewCase>, requests);
    QFETCH(int, expectedOldEmissions);
    QFETCH(ViewCase, expectedNewView);

    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    recorder.holdAt(heldEmission);
    request(worker, WholeSet);

    // The worker is held inside an emission: the requests land at a known point of its cycle.
    recorder.waitUntilHeld();
    for (const ViewCase &view : requests)
        request(worker, view);
    recorder.release();

    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(recorder.count(), expectedOldEmissions + 8);

    const auto emissions = recorder.all();
    for (int i = 0; i < expectedOldEmissions; ++i)
        QCOMPARE(hex(emissions[i].second), hex(WholeSet.scale));
    for (int pass = 0; pass < 8; ++pass) {
        const auto &emission = emissions[expectedOldEmissions + pass];
        QCOMPARE(hex(emission.second), hex(expectedNewView.scale));
        QVERIFY(emission.first == plainPassImage(expectedNewView, pass, Colormap::table()));
    }
}

// A request that arrives while the deep pass 7 of a slow view runs stops it at its next row:
// pass 7 of the old view never arrives, the new view does.
void tst_Glintmill::requestDuringDeepPass()
{
    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    recorder.holdAt(2); // passes 4, 5, 6 of an all-black pass 0
    request(worker, SlowExterior);
    recorder.waitUntilHeld();
    recorder.release();
    const ViewCase next { 3.0, 0.0, 0.02, QSize(6, 4) };
    request(worker, next);

    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(recorder.count(), 3 + 8);
    const auto emissions = recorder.all();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(hex(emissions[i].second), hex(SlowExterior.scale));
    for (int pass = 0; pass < 8; ++pass) {
        QCOMPARE(hex(emissions[3 + pass].second), hex(next.scale));
        QVERIFY(emissions[3 + pass].first == plainPassImage(next, pass, Colormap::table()));
    }
}

void tst_Glintmill::unallocatableImageEmitsNothing()
{
    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    request(worker, ViewCase { -0.5, 0.0, 1e-5, QSize(200000, 200000) });
    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(recorder.count(), 0);

    // The worker sleeps as usual and renders the next request.
    request(worker, Exterior);
    QVERIFY(waitUntilIdle(worker));
    QCOMPARE(recorder.count(), 8);
    QCOMPARE(recorder.all().last().first.size(), Exterior.size);
}

void tst_Glintmill::destroyReturnsPromptly_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("expectedEmissions");
    QTest::newRow("never started") << QStringLiteral("never started") << 0;
    QTest::newRow("sleeping") << QStringLiteral("sleeping") << 8;
    QTest::newRow("held in its first emission") << QStringLiteral("held") << 1;
}

void tst_Glintmill::destroyReturnsPromptly()
{
    QFETCH(QString, state);
    QFETCH(int, expectedEmissions);

    EmissionRecorder recorder;
    auto worker = std::make_unique<Glintmill>();
    recorder.attach(*worker);

    if (state == QLatin1String("sleeping")) {
        request(*worker, Exterior);
        QVERIFY(waitUntilIdle(*worker));
    } else if (state == QLatin1String("held")) {
        // A view whose whole render would take minutes: held in its first emission, let go only
        // once the destructor has asked the worker to stop, so the next row sees the request.
        recorder.holdAt(0);
        request(*worker, View::initial(QSize(550, 400)));
        recorder.waitUntilHeld();
        const ReleaseWhenStopping releaser(recorder, *worker);
        worker.reset();
    }
    worker.reset();

    QCOMPARE(recorder.count(), expectedEmissions);
}

// Destroying the worker while pass 7 of the slow view runs ends it at its next row, with
// nothing more emitted.
void tst_Glintmill::destroyDuringDeepPass()
{
    EmissionRecorder recorder;
    auto worker = std::make_unique<Glintmill>();
    recorder.attach(*worker);
    recorder.holdAt(2); // passes 4, 5, 6 of an all-black pass 0
    request(*worker, SlowExterior);
    recorder.waitUntilHeld();
    recorder.release();
    worker.reset();
    QCOMPARE(recorder.count(), 3);
}

// The worker yields to the GUI thread and the rest of the desktop: its nice value, which is
// what the kernel schedules normal threads by, lies above the GUI thread's.
void tst_Glintmill::workerThreadRunsNicer()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the threads' nice values from /proc");
#endif
    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    request(worker, Exterior);
    QTRY_VERIFY(recorder.count() > 0); // the thread runs its cycle

    const QList<ProcThread> workers = ProcThread::named("Glintmill");
    QCOMPARE(workers.size(), 1);
    const int workerNice = workers.first().niceValue();
    const int guiNice = ProcThread::current().niceValue();
    qInfo("nice values: GUI thread %d, worker thread %d", guiNice, workerNice);
    QVERIFY(guiNice != INT_MIN && workerNice != INT_MIN);
    QVERIFY(workerNice > guiNice);
}

QTEST_GUILESS_MAIN(tst_Glintmill)
#include "tst_glintmill.moc"

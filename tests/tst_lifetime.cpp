// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"
#include "emissionrecorder.h"
#include "plainrender.h"
#include "probes.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {

// Every queued slot call the application delivers, by receiver.
class DeliveryWatch : public QObject
{
public:
    QList<const QObject *> receivers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            receivers.append(watched);
        return false;
    }
};

} // namespace

class tst_Lifetime : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void queuedImagesNeverReachDestroyedWindow_data();
    void queuedImagesNeverReachDestroyedWindow();
};

void tst_Lifetime::queuedImagesNeverReachDestroyedWindow_data()
{
    QTest::addColumn<bool>("holdWorkerInEmission");
    QTest::newRow("first pass queued, worker waiting for its delivery") << false;
    QTest::newRow("worker inside an emission while the window goes") << true;
}

void tst_Lifetime::queuedImagesNeverReachDestroyedWindow()
{
    QFETCH(bool, holdWorkerInEmission);

    DeliveryWatch watch;
    qApp->installEventFilter(&watch);
    EmissionRecorder recorder;
    auto widget = std::make_unique<CorvaneWidget>();
    CorvaneWidgetProbe probe(*widget);
    // Connected after the window, so each image is already queued for the window when the
    // recorder sees it.
    recorder.attach(probe.worker());
    if (holdWorkerInEmission)
        recorder.holdAt(0);
    widget->resize(17, 9);
    // Far outside the set, so every pass is quick; moved there before the window is shown, so
    // that the request show() sends is for the same view and whichever the worker takes first
    // gives the same image.
    probe.scroll(1000, 0);
    widget->show();

    // No event loop runs from here on, so the emitted image stays queued, and the worker waits
    // with the next pass until it has been delivered.
    if (holdWorkerInEmission) {
        recorder.waitUntilHeld(false);
    } else {
        const View last = probe.lastRequest().view;
        const QImage first = plainPassImage(last, 0, Colormap::table());
        QElapsedTimer waited;
        waited.start();
        while (!GlintmillProbe::waitingForDelivery(probe.worker()) && waited.elapsed() < 60000)
            QThread::msleep(5);
        QVERIFY(GlintmillProbe::waitingForDelivery(probe.worker()));
        QCOMPARE(recorder.count(), 1);
        QVERIFY(recorder.all().last().first == first);
    }
    QVERIFY(recorder.count() > 0);
    QVERIFY(!watch.receivers.contains(widget.get()));

    const CorvaneWidget *gone = widget.get();
    if (holdWorkerInEmission) {
        const ReleaseWhenStopping releaser(recorder, probe.worker());
        widget.reset();
    } else {
        widget.reset();
    }

    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&watch);
    QVERIFY(!watch.receivers.contains(gone));
}

QTEST_MAIN(tst_Lifetime)
#include "tst_lifetime.moc"

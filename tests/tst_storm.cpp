// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "emissionrecorder.h"
#include "inputevents.h"
#include "plainrender.h"
#include "probes.h"
#include "testenvironment.h"
#include "views.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <climits>
#include <cstring>

namespace {

constexpr int EventsPerStorm = 3000;
constexpr int DeepPassBursts = 4;

// A seeded random sequence of everything a user and a window system can send the window:
// keys, wheel turns of every size and sign, drags with any button, resizes from nothing to
// large, event-loop turns that deliver queued images, and bursts while deep passes run.
class Storm
{
public:
    Storm(CorvaneWidget &widget, EmissionRecorder &recorder, quint32 seed)
        : widget(widget), recorder(recorder), random(seed)
    { }

    int run()
    {
        int burstsLeft = DeepPassBursts;
        while (eventsSent < EventsPerStorm && !QTest::currentTestFailed()) {
            if (burstsLeft > 0 && bounded(EventsPerStorm / DeepPassBursts) == 0) {
                deepPassBurst();
                --burstsLeft;
                continue;
            }
            randomAction();
        }
        endOpenDrag();
        return eventsSent;
    }

    // A small size that the slowest worker still renders to its deepest pass in well under a
    // second: the last resize of a storm.
    int finalResize()
    {
        widget.resize(bounded(2, 25), bounded(2, 17));
        return 1;
    }

private:
    int bounded(int highest) { return int(random.bounded(quint32(highest))); }
    int bounded(int lowest, int highest) { return random.bounded(lowest, highest); }
    bool chance(int percent) { return bounded(100) < percent; }

    QPoint randomPos()
    {
        // Inside the window mostly, but also its corner (0, 0) and points outside it.
        switch (bounded(8)) {
        case 0:
            return QPoint(0, 0);
        case 1:
            return QPoint(bounded(-500, 500), bounded(-500, 500));
        default:
            return QPoint(bounded(qMax(1, widget.width())), bounded(qMax(1, widget.height())));
        }
    }

    void randomAction()
    {
        const int roll = bounded(100);
        if (roll < 30)
            randomKey();
        else if (roll < 55)
            randomWheel();
        else if (roll < 70)
            randomDrag();
        else if (roll < 85)
            randomResize();
        else
            QCoreApplication::processEvents();
    }

    void randomKey()
    {
        static const int Keys[]
            = { Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Left, Qt::Key_Right,  Qt::Key_Up,
                Qt::Key_Down, Qt::Key_Equal, Qt::Key_A,    Qt::Key_Escape, Qt::Key_Space };
        const int key = Keys[bounded(int(std::size(Keys)))];
        const Qt::KeyboardModifiers modifiers = chance(20) ? Qt::KeypadModifier : Qt::NoModifier;
        InputEvents::key(widget, key, modifiers, chance(20));
        eventsSent += 2;
    }

    int randomWheelDelta()
    {
        static const int Deltas[] = { 1, 7, 8, 15, 16, 119, 120, 121, 127, 240, 247, 360, 1200 };
        const int sign = chance(50) ? 1 : -1;
        switch (bounded(20)) {
        case 0:
            return bounded(-100000, 100001);
        case 1:
            // Turns far beyond any real wheel: the scale leaves the range of doubles.
            return chance(50) ? INT_MAX : INT_MIN;
        case 2:
            return 0;
        default:
            return sign * Deltas[bounded(int(std::size(Deltas)))];
        }
    }

    void randomWheel()
    {
        // Keep the scale-destroying turns rare, so most of a storm works on finite views.
        int delta = randomWheelDelta();
        if ((delta == INT_MAX || delta == INT_MIN) && !chance(5))
            delta = delta > 0 ? 120 : -120;
        InputEvents::wheel(widget, delta, randomPos(), chance(10));
        ++eventsSent;
    }

    void randomDrag()
    {
        static const Qt::MouseButton Buttons[]
            = { Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton };
        const Qt::MouseButton button = Buttons[bounded(int(std::size(Buttons)))];
        if (chance(10)) {
            // A release without its press, of any button.
            InputEvents::release(widget, randomPos(), button, held);
            held &= ~Qt::MouseButtons(button);
            ++eventsSent;
            return;
        }
        InputEvents::press(widget, randomPos(), button, held);
        held |= button;
        ++eventsSent;
        const int moves = bounded(12);
        for (int i = 0; i < moves; ++i) {
            InputEvents::move(widget, randomPos(), held);
            ++eventsSent;
            if (chance(10)) {
                randomKey(); // keys and turns in the middle of a drag
                randomWheel();
            }
            if (chance(10))
                QCoreApplication::processEvents(); // images arrive during the drag
        }
        if (chance(85)) {
            InputEvents::release(widget, randomPos(), button, held);
            held &= ~Qt::MouseButtons(button);
            ++eventsSent;
        }
    }

    QSize randomSize()
    {
        switch (bounded(10)) {
        case 0:
            return QSize(0, 0);
        case 1:
            return QSize(1, 1);
        case 2:
            return chance(50) ? QSize(0, bounded(1, 9)) : QSize(bounded(1, 9), 0);
        case 3:
            return chance(50) ? QSize(2001, 1501) : QSize(3999, 2999);
        case 4:
            return QSize(2 * bounded(1, 40) + 1, 2 * bounded(1, 30) + 1); // odd
        default:
            return QSize(bounded(2, 800), bounded(2, 600));
        }
    }

    void randomResize()
    {
        widget.resize(randomSize());
        ++eventsSent;
    }

    // A small window, so deep passes are reached quickly with any worker; once the worker has
    // handed over three passes of it, a burst of requests lands while the next pass runs.
    void deepPassBurst()
    {
        endOpenDrag();
        widget.resize(bounded(8, 33), bounded(6, 25));
        ++eventsSent;
        const int before = recorder.count();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count() >= before + 3, 60000);
        const int burst = bounded(20, 120);
        for (int i = 0; i < burst; ++i) {
            switch (bounded(3)) {
            case 0:
                randomKey();
                break;
            case 1:
                randomWheel();
                break;
            default:
                widget.resize(bounded(1, 33), bounded(1, 25));
                ++eventsSent;
                break;
            }
        }
    }

    void endOpenDrag()
    {
        for (Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton }) {
            if (held & button) {
                InputEvents::release(widget, randomPos(), button, held);
                held &= ~Qt::MouseButtons(button);
                ++eventsSent;
            }
        }
    }

    CorvaneWidget &widget;
    EmissionRecorder &recorder;
    QRandomGenerator random;
    Qt::MouseButtons held;
    int eventsSent = 0;
};

} // namespace

class tst_Storm : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void lastRequestWins_data();
    void lastRequestWins();
};

void tst_Storm::lastRequestWins_data()
{
    QTest::addColumn<quint32>("seed");

    // A failing run prints its seed; CORVANE_STORM_SEED repeats it.
    const QByteArray replay = qgetenv("CORVANE_STORM_SEED");
    if (!replay.isEmpty()) {
        const quint32 seed = replay.toUInt();
        QTest::addRow("seed %u", seed) << seed;
        return;
    }
    for (quint32 seed : { 1u, 2u, 3u, 20261222u })
        QTest::addRow("seed %u", seed) << seed;
}

void tst_Storm::lastRequestWins()
{
    QFETCH(quint32, seed);
    const auto printSeed = qScopeGuard([seed] {
        if (QTest::currentTestFailed())
            qWarning("storm failed with seed %u (repeat with CORVANE_STORM_SEED=%u)", seed, seed);
    });

    EmissionRecorder recorder;
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    recorder.attach(probe.worker());
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    Storm storm(widget, recorder, seed);
    const quint64 firstSerial = probe.lastRequest().serial;
    const int events = storm.run() + storm.finalResize();

    // The last request is for the view the window now holds.
    const RenderRequest last = probe.lastRequest();
    QVERIFY(!QTest::currentTestFailed());
    qInfo("seed %u: %d events, %llu requests", seed, events, last.serial - firstSerial);
    QCOMPARE(bitsOf(last.view.centerX), bitsOf(probe.centerX()));
    QCOMPARE(bitsOf(last.view.centerY), bitsOf(probe.centerY()));
    QCOMPARE(bitsOf(last.view.scale), bitsOf(probe.curScale()));
    QCOMPARE(last.view.size, widget.size());

    // Quiet: the deepest pass of the last request is the last image the worker hands over, so
    // once the worker is idle the window must show exactly it, at the current scale and the
    // window's size, and no stale image can follow it.
    QVERIFY2(waitForDeepestImage(probe),
             "the window does not show the last request's deepest pass");
    QCOMPARE(bitsOf(probe.pixmapScale()), bitsOf(probe.curScale()));
    QCOMPARE(probe.pixmap().size(), widget.size());
    QCOMPARE(probe.pixmapOffset(), QPoint());

    // The window repaints without error.
    widget.repaint();
    const QPixmap picture = widget.grab();
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), widget.size());
}

QTEST_MAIN(tst_Storm)
#include "tst_storm.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "inputevents.h"
#include "probes.h"
#include "testenvironment.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A small window keeps the worker, which renders every request, cheap.
const QSize WindowSize(40, 30);

// The ends of the view: the largest scale, the smallest one around the default centre (16 units
// in the last place of its real part, 2^-53 in [0.5, 1)) and the centre's bound.
const double LargestScale = 0x1p-6;
const double SmallestDefaultScale = 0x1p-49;
// Holds for either axis and either sign: both parts of the centre stay within -4 and 4.
const double CenterLimit = 4.0;

// The zoom of a wheel turn of whole degrees: ZoomInFactor to the single-precision degrees / 15.
double wheelFactor(int degrees)
{
    // The quotient is rounded to single precision before it is widened. 1 / 15 computed in double
    // has other bits and would fail the exact comparison. Whole notches are exact: 15 degrees give
    // 1.0 and so ZoomInFactor itself. Negative degrees give a negative exponent and zoom out.
    return std::pow(ZoomInFactor, double(float(degrees) / 15.0f));
}

// One input event (or image delivery, or resize) and what it is expected to cause.
struct Step
{
    // The order matters. Press, Move and Release index the event types in runSteps(), and every
    // kind indexes the names in describe(), so a new kind needs its name at the same place there.
    enum Kind { Press, Move, Release, Key, Wheel, Deliver, Resize, Place, Deactivate, Hide, Show };
    // Nothing and PassedOn both mean no request; they differ in whether the event stays accepted.
    // Accepted and Dropped are about a delivered image, not about an event.
    enum Outcome { Nothing, Scrolls, Zooms, Requests, Lands, PassedOn, Accepted, Dropped };

    Kind kind = Press;
    QPoint pos; // pointer position; the new size for Resize
    // The button that caused the event, as in QMouseEvent; a move has none.
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons; // held during or after the event
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false;
    QPoint angleDelta;

    // The default, so a step without a chained expectation must cause no request. key() and
    // deliver() start from PassedOn and Accepted, and resizeTo() from Requests.
    Outcome outcome = Nothing;
    // In window pixels, as a change of the centre; runSteps() multiplies it by the scale before
    // the event.
    QPoint scroll;
    double zoomFactor = 1.0;
    // The view a Place step puts the window in, or a step that Lands must request.
    double centerX = 0.0;
    double centerY = 0.0;
    double scale = 0.0;

    // Like its siblings below, works on a copy and returns it, so calls can be chained on a
    // temporary and the original step stays as it was.
    Step scrolls(int deltaX, int deltaY) const
    {
        Step step = *this;
        step.outcome = Scrolls;
        step.scroll = QPoint(deltaX, deltaY);
        return step;
    }
    Step zooms(double factor) const
    {
        Step step = *this;
        step.outcome = Zooms;
        step.zoomFactor = factor;
        return step;
    }
    // Requests exactly this view: a step stopped at a limit.
    Step lands(double x, double y, double s) const
    {
        Step step = *this;
        step.outcome = Lands;
        step.centerX = x;
        step.centerY = y;
        step.scale = s;
        return step;
    }
    // Suits only steps that leave the centre at its default, since the centre is compared as well.
    Step landsAtScale(double s) const { return lands(DefaultCenterX, DefaultCenterY, s); }
    // Taken, but nothing changes: a key past a limit.
    Step none() const
    {
        Step step = *this;
        step.outcome = Nothing;
        return step;
    }
    // For deliver(): the image must not be taken, and the dragged picture must stay at its offset.
    Step dropped() const
    {
        Step step = *this;
        step.outcome = Dropped;
        return step;
    }
};

Step mouse(Step::Kind kind, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    Step step;
    step.kind = kind;
    step.pos = QPoint(x, y);
    step.button = button;
    step.buttons = buttons;
    return step;
}

// Qt counts the pressed button among the held ones during a press, so it is added to whatever else
// is held.
Step press(int x, int y, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons held = {})
{
    return mouse(Step::Press, x, y, button, held | button);
}

Step move(int x, int y, Qt::MouseButtons held = Qt::LeftButton)
{
    return mouse(Step::Move, x, y, Qt::NoButton, held);
}

// On a release the button is no longer among the held ones, so the held set names just the others,
// such as the left button while the right one is let go.
Step release(int x, int y, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons held = {})
{
    return mouse(Step::Release, x, y, button, held);
}

// Expects the key to be passed on. A key the window handles needs zooms(), scrolls() or one of the
// landing forms, and one it takes without effect needs none().
Step key(int code, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false)
{
    Step step;
    step.kind = Step::Key;
    step.key = code;
    step.modifiers = modifiers;
    step.autoRepeat = autoRepeat;
    step.outcome = Step::PassedOn;
    return step;
}

// Deltas are in eighths of a degree, Qt's unit: 120 is a notch of 15 degrees. The vertical delta
// comes first here, although it is the y of the point.
Step wheel(int delta, int horizontal = 0)
{
    Step step;
    step.kind = Step::Wheel;
    step.angleDelta = QPoint(horizontal, delta);
    return step;
}

// An image of the window's size at the current scale, so that it is drawn at natural size.
Step deliver()
{
    Step step;
    step.kind = Step::Deliver;
    step.outcome = Step::Accepted;
    return step;
}

// Expects one request with centre and scale unchanged, so the new size must differ from the
// current one.
Step resizeTo(int width, int height)
{
    Step step;
    step.kind = Step::Resize;
    step.pos = QPoint(width, height);
    step.outcome = Step::Requests;
    return step;
}

// Puts the window straight into a view, which must not send a request itself. The next step's
// expectation is then computed from this view.
Step place(double centerX, double centerY, double scale)
{
    Step step;
    step.kind = Step::Place;
    step.centerX = centerX;
    step.centerY = centerY;
    step.scale = scale;
    return step;
}

Step placeAtScale(double scale)
{
    return place(DefaultCenterX, DefaultCenterY, scale);
}

// Another window becomes the active one.
Step deactivate()
{
    Step step;
    step.kind = Step::Deactivate;
    return step;
}

Step hide()
{
    Step step;
    step.kind = Step::Hide;
    return step;
}

Step show()
{
    Step step;
    step.kind = Step::Show;
    return step;
}

using Steps = QList<Step>;

// Names the failing step, counted from 1: wheel(-9) at index 2 gives "step 3 (wheel 0, -9)". Kinds
// without a position or delta print 0, 0.
QString describe(int index, const Step &step)
{
    static const char *const KindNames[]
        = { "press",  "move",  "release",    "key",  "wheel", "deliver",
            "resize", "place", "deactivate", "hide", "show" };
    const QPoint argument = step.kind == Step::Wheel ? step.angleDelta : step.pos;
    return QStringLiteral("step %1 (%2 %3, %4)")
        .arg(index + 1)
        .arg(QLatin1String(KindNames[step.kind]))
        .arg(argument.x())
        .arg(argument.y());
}

} // namespace

// With Step known to the meta-type system, a list of steps can be a test data column.
Q_DECLARE_METATYPE(Step)

class tst_Navigation : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it constructs the application, which is when the platform is
    // chosen.
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void keyPresses_data();
    void keyPresses() { runSteps(); }
    void wheelTurns_data();
    void wheelTurns() { runSteps(); }
    void leftDrags_data();
    void leftDrags() { runSteps(); }
    void viewLimits_data();
    void viewLimits() { runSteps(); }
    void lostReleases_data();
    void lostReleases() { runSteps(); }
    void smallestScaleKeepsPixelsApart_data();
    void smallestScaleKeepsPixelsApart();

private:
    // Fetches the column "steps" of whichever test function is running, so each data function that
    // feeds it must use that column name. A failed check returns from here, and the slots do
    // nothing after the call.
    static void runSteps();
};

// Sends each step's event to a shown window and checks the render request it causes, if any:
// a scroll moves the centre by whole pixels at the current scale, a zoom multiplies the scale.
void tst_Navigation::runSteps()
{
    QFETCH(Steps, steps);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(WindowSize);
    widget.show();
    widget.activateWindow();
    // The window must be active first, or a Deactivate step would have no change to cause.
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    // Stays hidden until a Deactivate step shows it, and lives until all steps are done.
    QWidget other;

    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        const QString where = describe(i, step);
        // The view and the offset are saved before the event, because expectations are relative to
        // them: a scroll of 20 pixels means 20 times the scale before the step.
        const RenderRequest before = probe.lastRequest();
        const double centerX = probe.centerX();
        const double centerY = probe.centerY();
        const double scale = probe.curScale();
        const QPoint offset = probe.pixmapOffset();
        // A colour of its own for each step, so a delivered image can't be mistaken for an earlier
        // one. The red part is 10 plus the index, which stays distinct up to index 245.
        const QRgb colour = qRgb(10 + i, 20, 30);
        // Only a key step changes this; for the other kinds acceptance is not examined.
        bool accepted = true;

        switch (step.kind) {
        case Step::Press:
        case Step::Move:
        case Step::Release: {
            static const QEvent::Type MouseEventTypes[]
                = { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease };
            QMouseEvent event(MouseEventTypes[step.kind], step.pos, widget.mapToGlobal(step.pos),
                              step.button, step.buttons, Qt::NoModifier);
            // sendEvent() returns after the handler has run, so the request, if any, is there to
            // be read directly below.
            QCoreApplication::sendEvent(&widget, &event);
            break;
        }
        case Step::Key: {
            QKeyEvent event(QEvent::KeyPress, step.key, step.modifiers, QString(), step.autoRepeat);
            QCoreApplication::sendEvent(&widget, &event);
            // False when the window leaves the key to others, which is what PassedOn expects.
            accepted = event.isAccepted();
            break;
        }
        case Step::Wheel: {
            const QPointF centre(widget.width() / 2, widget.height() / 2);
            QWheelEvent event(centre, widget.mapToGlobal(centre), QPoint(), step.angleDelta,
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&widget, &event);
            break;
        }
        case Step::Deliver: {
            QImage image(widget.size(), QImage::Format_RGB32);
            image.fill(colour);
            // The current scale makes the picture natural-sized, so pointer pixels and picture
            // pixels agree during a drag.
            probe.deliver(image, probe.curScale());
            break;
        }
        case Step::Resize:
            widget.resize(step.pos.x(), step.pos.y());
            break;
        case Step::Place:
            probe.placeView(step.centerX, step.centerY, step.scale);
            break;
        case Step::Deactivate:
            other.show();
            other.activateWindow();
            // Activation changes through the event loop, so this waits; the request is read only
            // after the window has seen the change.
            QTRY_VERIFY2(!widget.isActiveWindow(), qPrintable(where));
            break;
        case Step::Hide:
            widget.hide();
            break;
        case Step::Show:
            widget.show();
            break;
        }

        const RenderRequest after = probe.lastRequest();
        // Requests are told apart by serial, so one with the very same view, as from a click
        // without movement, still counts.
        const bool requested = after.serial != before.serial;
        switch (step.outcome) {
        case Step::Nothing:
        case Step::PassedOn:
            QVERIFY2(!requested, qPrintable(where));
            // Nothing demands an accepted event, PassedOn an ignored one.
            QVERIFY2(accepted == (step.outcome == Step::Nothing), qPrintable(where));
            break;
        case Step::Scrolls:
        case Step::Zooms:
        case Step::Requests: {
            // Exactly one request per step: a handler that sent two would fail here even if the
            // last view were right.
            QVERIFY2(after.serial == before.serial + 1, qPrintable(where));
            QVERIFY2(accepted, qPrintable(where));
            double expectedX = centerX;
            double expectedY = centerY;
            double expectedScale = scale;
            if (step.outcome == Step::Scrolls) {
                // A single product and a single sum in double. The result is compared bit for bit,
                // so the window has to round in the same way.
                expectedX = centerX + step.scroll.x() * scale;
                expectedY = centerY + step.scroll.y() * scale;
            } else if (step.outcome == Step::Zooms) {
                expectedScale = scale * step.zoomFactor;
            }
            QCOMPARE(hex(after.view.centerX), hex(expectedX));
            QCOMPARE(hex(after.view.centerY), hex(expectedY));
            QCOMPARE(hex(after.view.scale), hex(expectedScale));
            QCOMPARE(after.view.size, widget.size());
            break;
        }
        // The expected view is absolute here. A step stopped at a limit can't be described as a
        // sum or product of the view before it.
        case Step::Lands:
            QVERIFY2(after.serial == before.serial + 1, qPrintable(where));
            QCOMPARE(hex(after.view.centerX), hex(step.centerX));
            QCOMPARE(hex(after.view.centerY), hex(step.centerY));
            QCOMPARE(hex(after.view.scale), hex(step.scale));
            break;
        case Step::Accepted:
        case Step::Dropped: {
            QVERIFY2(!requested, qPrintable(where));
            // One pixel is enough, since the image has one colour and that colour belongs to this
            // step.
            const bool taken = probe.pixmap().pixel(0, 0) == colour;
            QVERIFY2(taken == (step.outcome == Step::Accepted), qPrintable(where));
            // A dropped image leaves the dragged picture where the pointer put it.
            if (step.outcome == Step::Dropped)
                QVERIFY2(probe.pixmapOffset() == offset, qPrintable(where));
            break;
        }
        }
    }
}

void tst_Navigation::keyPresses_data()
{
    QTest::addColumn<Steps>("steps");

    QTest::newRow("plus zooms in") << Steps { key(Qt::Key_Plus).zooms(ZoomInFactor) };
    QTest::newRow("minus zooms out") << Steps { key(Qt::Key_Minus).zooms(ZoomOutFactor) };
    QTest::newRow("keypad plus") << Steps {
        key(Qt::Key_Plus, Qt::KeypadModifier).zooms(ZoomInFactor)
    };
    // Each repetition multiplies the scale that the one before left.
    QTest::newRow("auto-repeated plus acts again")
        << Steps { key(Qt::Key_Plus).zooms(ZoomInFactor),
                   key(Qt::Key_Plus, {}, true).zooms(ZoomInFactor) };
    QTest::newRow("left") << Steps { key(Qt::Key_Left).scrolls(-20, 0) };
    QTest::newRow("right") << Steps { key(Qt::Key_Right).scrolls(20, 0) };
    QTest::newRow("down") << Steps { key(Qt::Key_Down).scrolls(0, -20) };
    // Up adds to the centre's y and Down subtracts, by the same 20 pixels as on the x axis.
    QTest::newRow("up") << Steps { key(Qt::Key_Up).scrolls(0, 20) };
    // Without a chained expectation a key must be ignored and cause no request.
    QTest::newRow("equals passed on") << Steps { key(Qt::Key_Equal) };
    QTest::newRow("letter passed on") << Steps { key(Qt::Key_A) };
    QTest::newRow("page up passed on") << Steps { key(Qt::Key_PageUp) };
}

void tst_Navigation::wheelTurns_data()
{
    QTest::addColumn<Steps>("steps");

    const double zoomInTwice = ZoomInFactor * ZoomInFactor; // rounded once
    // The reciprocal of the squared factor, so its bits need not be those of ZoomOutFactor times
    // itself.
    const double zoomOutTwice = 1 / zoomInTwice;

    QTest::newRow("one notch forwards") << Steps { wheel(120).zooms(ZoomInFactor) };
    QTest::newRow("one notch backwards") << Steps { wheel(-120).zooms(ZoomOutFactor) };
    // 127 / 8 is 15 whole degrees with 7 eighths left over; only the whole degrees zoom.
    QTest::newRow("127 zooms one notch") << Steps { wheel(127).zooms(ZoomInFactor) };
    // Rounds towards zero, not down: -127 is -15 degrees with -7 left, where rounding down would
    // give -16.
    QTest::newRow("-127 zooms one notch back") << Steps { wheel(-127).zooms(ZoomOutFactor) };
    QTest::newRow("two notches") << Steps { wheel(240).zooms(zoomInTwice) };
    QTest::newRow("two notches backwards") << Steps { wheel(-240).zooms(zoomOutTwice) };
    QTest::newRow("8 is one degree") << Steps { wheel(8).zooms(wheelFactor(1)) };
    QTest::newRow("-8 is one degree back") << Steps { wheel(-8).zooms(wheelFactor(-1)) };
    QTest::newRow("15 is one degree") << Steps { wheel(15).zooms(wheelFactor(1)) };
    QTest::newRow("119 is 14 degrees") << Steps { wheel(119).zooms(wheelFactor(14)) };
    QTest::newRow("-119 is 14 degrees back") << Steps { wheel(-119).zooms(wheelFactor(-14)) };
    // The horizontal delta counts when the vertical one is 0, as in this row; in the next row both
    // are set and the vertical one decides.
    QTest::newRow("horizontal wheel") << Steps { wheel(0, 120).zooms(ZoomInFactor) };
    QTest::newRow("vertical wins over horizontal")
        << Steps { wheel(-120, 120).zooms(ZoomOutFactor) };

    // Below one degree nothing happens yet; the rest waits for the next event.
    QTest::newRow("1 carries") << Steps { wheel(1) };
    QTest::newRow("-7 carries") << Steps { wheel(-7) };
    QTest::newRow("no rotation") << Steps { wheel(0) };
    QTest::newRow("7 and 1 make a degree") << Steps { wheel(7), wheel(1).zooms(wheelFactor(1)) };
    // -14 is one degree back and leaves -6, so the final -2 makes -8, another degree.
    QTest::newRow("-7 and -7 make a degree")
        << Steps { wheel(-7), wheel(-7).zooms(wheelFactor(-1)), wheel(-2).zooms(wheelFactor(-1)) };
    // 9 gives a degree and leaves 1; then 1 + 9 = 10 gives the second and leaves 2. Without the
    // carry no step of 3 would zoom at all.
    QTest::newRow("touchpad steps of 3")
        << Steps { wheel(3), wheel(3), wheel(3).zooms(wheelFactor(1)),
                   wheel(3), wheel(3), wheel(3).zooms(wheelFactor(1)) };
    QTest::newRow("127 leaves 7 for the next")
        << Steps { wheel(127).zooms(ZoomInFactor), wheel(1).zooms(wheelFactor(1)) };
    // The first turn leaves 7, and 7 + 119 = 126 is 15 degrees, so the same delta now zooms a
    // whole notch.
    QTest::newRow("119 and 119") << Steps { wheel(119).zooms(wheelFactor(14)),
                                            wheel(119).zooms(ZoomInFactor) };
    // The rest keeps its sign: -9 leaves -1, and -1 - 7 = -8 is a degree back.
    QTest::newRow("-9 leaves -1 for the next")
        << Steps { wheel(-9).zooms(wheelFactor(-1)), wheel(-7).zooms(wheelFactor(-1)) };
    // The largest turns zoom by 0 and infinity, which stop at the ends of the scale; the degree
    // carried over is then a step past the end, which does nothing.
    QTest::newRow("largest turn back after a carry")
        << Steps { wheel(-4), wheel(INT_MIN).landsAtScale(LargestScale), wheel(-4) };
    // 4 + INT_MAX is 2147483651, more than an int holds. It is 268435456 degrees with 3 left, so
    // the last 5 completes a degree, which does nothing at the limit. A sum that wrapped round
    // would zoom the wrong way.
    QTest::newRow("largest turn forwards after a carry")
        << Steps { wheel(4), wheel(INT_MAX).landsAtScale(SmallestDefaultScale), wheel(5) };
    // 7 - 7 leaves nothing, so after the next 7 the turn of -15 reaches -8 and gives one degree
    // back.
    QTest::newRow("turning back cancels")
        << Steps { wheel(7), wheel(-7), wheel(7), wheel(-15).zooms(wheelFactor(-1)) };
    // 60 is 7 degrees with 4 left, then 64 is 8 degrees: two half notches add up to the 15 degrees
    // of a whole one.
    QTest::newRow("half notches") << Steps { wheel(60).zooms(wheelFactor(7)),
                                             wheel(60).zooms(wheelFactor(8)) };
}

void tst_Navigation::leftDrags_data()
{
    QTest::addColumn<Steps>("steps");

    // With an image of the window's size, a release scrolls by minus the picture's movement, so
    // that the next image shows the picture where it was dropped.
    QTest::newRow("right and down") << Steps { deliver(), press(10, 10), move(25, 15), move(40, 20),
                                               release(40, 20).scrolls(-30, -10) };
    QTest::newRow("left and up") << Steps { deliver(), press(30, 20), move(5, 2),
                                            release(5, 2).scrolls(25, 18) };
    // The release position counts, not the last move: 22 - 10 = 12 and 13 - 10 = 3.
    QTest::newRow("release elsewhere than the last move")
        << Steps { deliver(), press(10, 10), move(20, 10), release(22, 13).scrolls(-12, -3) };
    // A click still sends a request, with the centre unchanged.
    QTest::newRow("click without movement")
        << Steps { deliver(), press(12, 7), release(12, 7).scrolls(0, 0) };
    // An image taken during a drag would replace the picture under the pointer. The last delivery
    // shows that the release ends this.
    QTest::newRow("images during the drag are dropped")
        << Steps { deliver(),    press(10, 10),
                   move(15, 10), deliver().dropped(),
                   move(20, 10), release(20, 10).scrolls(-10, 0),
                   deliver() };

    // The old pixmap keeps its size after a resize; the centre goes to the pixel it shows at the
    // window's middle.
    QTest::newRow("release after widening")
        << Steps { deliver(), resizeTo(51, 30), press(5, 5), release(5, 5).scrolls(5, 0) };
    // The correction is half the difference between window and picture in whole pixels, cut
    // towards zero: (39 - 40) / 2 is 0, while widening to 51 gives (51 - 40) / 2 = 5.
    QTest::newRow("release after narrowing")
        << Steps { deliver(), resizeTo(39, 30), press(5, 5), release(5, 5).scrolls(0, 0) };
    // The correction and the drag combine: (60 - 40) / 2 - 3 = 7 and (41 - 30) / 2 - 4 = 1.
    QTest::newRow("drag after growing both ways")
        << Steps { deliver(), resizeTo(60, 41), press(5, 5), move(8, 9),
                   release(8, 9).scrolls(7, 1) };

    // A second drag over the same pixmap scrolls only by its own share.
    QTest::newRow("second drag before the image arrives")
        << Steps { deliver(),
                   press(10, 10),
                   move(40, 20),
                   release(40, 20).scrolls(-30, -10),
                   press(20, 20),
                   move(30, 15),
                   release(30, 15).scrolls(-10, 5) };
    // The drags go 10 right, 10 left, then 3 right and 4 down. Each release scrolls by minus its
    // own movement, although the same picture is still shown, moved by all of them.
    QTest::newRow("third drag before the image arrives")
        << Steps { deliver(),
                   press(10, 10),
                   release(20, 10).scrolls(-10, 0),
                   press(20, 10),
                   release(10, 10).scrolls(10, 0),
                   press(10, 10),
                   release(13, 14).scrolls(-3, -4) };
    // The same two drags with an image between them must scroll alike, so the new picture must not
    // start with the old offset.
    QTest::newRow("second drag after the image arrived")
        << Steps { deliver(), press(10, 10), release(40, 20).scrolls(-30, -10),
                   deliver(), press(20, 20), release(30, 15).scrolls(-10, 5) };
    // The click scrolls by (50 - 40) / 2 = 5 only. The 10 pixels of the first drag were already
    // paid by its release, and the resize must not bring them back.
    QTest::newRow("second click after a resize")
        << Steps { deliver(),        press(10, 10), release(20, 10).scrolls(-10, 0),
                   resizeTo(50, 30), press(5, 5),   release(5, 5).scrolls(5, 0) };
    // The release adds its -30 to the 20 of the key instead of returning to the view at the press.
    // The closing click scrolls by 0, so neither movement is counted twice.
    QTest::newRow("arrow key during a drag is kept") << Steps { deliver(),
                                                                press(10, 10),
                                                                move(40, 10),
                                                                key(Qt::Key_Right).scrolls(20, 0),
                                                                release(40, 10).scrolls(-30, 0),
                                                                press(5, 5),
                                                                release(5, 5).scrolls(0, 0) };

    // The top-left pixel is a pointer position like any other.
    QTest::newRow("press at (0, 0)") << Steps { deliver(), press(0, 0), deliver().dropped(),
                                                move(10, 5), release(10, 5).scrolls(-10, -5) };
    // The position (0, 0) can't stand for "no drag": the image that arrives there must still be
    // dropped, and the movement still counts from (10, 10).
    QTest::newRow("drag through (0, 0)")
        << Steps { deliver(),           press(10, 10), move(0, 0),
                   deliver().dropped(), move(5, 5),    release(5, 5).scrolls(5, 5) };
    QTest::newRow("release at (0, 0)")
        << Steps { deliver(), press(10, 8), move(0, 0), release(0, 0).scrolls(10, 8) };

    // No image yet: the drag moves the view by its own movement, a click not at all.
    QTest::newRow("click before the first image")
        << Steps { press(20, 15), release(20, 15).scrolls(0, 0) };
    QTest::newRow("drag before the first image")
        << Steps { press(10, 10), move(30, 5), release(30, 5).scrolls(-20, 5) };
    // Without a picture, too, each drag counts only its own movement: 20 right and 5 up, then 5
    // right.
    QTest::newRow("two drags before the first image")
        << Steps { press(10, 10), release(30, 5).scrolls(-20, 5), press(10, 10),
                   release(15, 10).scrolls(-5, 0) };
    // There is no picture to centre, so the resize adds nothing. Treating the missing picture as
    // one of size 0 would add 61 / 2 = 30 and 41 / 2 = 20 pixels.
    QTest::newRow("drag before the first image after a resize")
        << Steps { resizeTo(61, 41), press(10, 10), release(12, 10).scrolls(-2, 0) };

    // Other buttons do nothing, and a release without a press ends no drag.
    QTest::newRow("right button ignored")
        << Steps { deliver(), press(10, 10, Qt::RightButton), move(30, 20, Qt::RightButton),
                   deliver(), release(30, 20, Qt::RightButton) };
    // The image accepted at the end shows that no drag was started.
    QTest::newRow("middle button ignored")
        << Steps { deliver(), press(10, 10, Qt::MiddleButton), move(30, 20, Qt::MiddleButton),
                   release(30, 20, Qt::MiddleButton), deliver() };
    // The move reports the left button as held, but without a press it begins no drag, and the
    // image is taken.
    QTest::newRow("release without a press")
        << Steps { deliver(), release(25, 12), move(30, 15), deliver() };
    // Only the left button's own release ends the drag. After the right one is let go the image is
    // still dropped, and the movement of (10, 5) is scrolled once, at the end.
    QTest::newRow("left with the right button held")
        << Steps { deliver(),
                   press(10, 10),
                   press(10, 10, Qt::RightButton, Qt::LeftButton),
                   move(20, 15, Qt::LeftButton | Qt::RightButton),
                   release(20, 15, Qt::RightButton, Qt::LeftButton),
                   deliver().dropped(),
                   release(20, 15).scrolls(-10, -5) };
}

void tst_Navigation::viewLimits_data()
{
    QTest::addColumn<Steps>("steps");

    // A step that stays inside the limits is the plain product or sum, however near the limit;
    // one that would cross a limit stops at it, and a step past it does nothing.
    const double justInside = LargestScale * ZoomInFactor;
    QTest::newRow("minus just inside the largest scale")
        << Steps { placeAtScale(justInside), key(Qt::Key_Minus).zooms(ZoomOutFactor) };
    // The first minus would pass the limit and lands on it. A key, a notch and a single degree
    // then send nothing, and plus works from the exact limit, so turned-back steps leave no debt
    // behind.
    QTest::newRow("minus from a scale that would end past the largest")
        << Steps { placeAtScale(LargestScale * 0.9),
                   key(Qt::Key_Minus).landsAtScale(LargestScale),
                   key(Qt::Key_Minus).none(),
                   wheel(-120),
                   wheel(-8),
                   key(Qt::Key_Plus).zooms(ZoomInFactor) };
    // At 1.1 times the smallest scale a whole step in would go below the limit, so the view stops
    // there; the way back is a plain zoom again.
    QTest::newRow("plus stops at the smallest scale")
        << Steps { placeAtScale(SmallestDefaultScale * 1.1),
                   key(Qt::Key_Plus).landsAtScale(SmallestDefaultScale), key(Qt::Key_Plus).none(),
                   wheel(120), key(Qt::Key_Minus).zooms(ZoomOutFactor) };
    // 1.25 times leaves just enough room for a whole step, so the result must be the plain
    // product.
    QTest::newRow("plus just above the smallest scale")
        << Steps { placeAtScale(SmallestDefaultScale * 1.25),
                   key(Qt::Key_Plus).zooms(ZoomInFactor) };
    // The eighth carried at the limit is kept: 1 + 7 = 8 is one degree in.
    QTest::newRow("a degree in from the largest scale")
        << Steps { placeAtScale(LargestScale), wheel(1), wheel(7).zooms(wheelFactor(1)) };

    // The smallest scale follows the centre's magnitude, down to a quarter.
    QTest::newRow("smallest scale near 0")
        << Steps { place(0.0, 0.0, 1e-10), wheel(INT_MAX).lands(0.0, 0.0, 0x1p-50) };
    // The larger magnitude of the two parts decides. Doubles in [4, 8) are 2^-50 apart, and 16 of
    // those steps are 2^-46; the 0.5 has no say.
    QTest::newRow("smallest scale at the centre's bound")
        << Steps { place(-CenterLimit, 0.5, 1e-10),
                   wheel(INT_MAX).lands(-CenterLimit, 0.5, 0x1p-46) };
    // 1.5 lies in [1, 2), where doubles are 2^-52 apart, so the limit is 16 * 2^-52 = 2^-48.
    QTest::newRow("smallest scale follows the imaginary part")
        << Steps { place(0.3, 1.5, 1e-10), wheel(INT_MAX).lands(0.3, 1.5, 0x1p-48) };
    // The last double before 2 still has the spacing of [1, 2), hence 2^-48 and not the 2^-47 that
    // 2 itself would give.
    QTest::newRow("smallest scale just below 2")
        << Steps { place(-1.9999999999999998, 0.0, 1e-10),
                   wheel(INT_MAX).lands(-1.9999999999999998, 0.0, 0x1p-48) };

    // The centre stops at its bound; the request goes out all the same.
    QTest::newRow("right stops at the bound")
        << Steps { place(3.6, 1.0, LargestScale), key(Qt::Key_Right).scrolls(20, 0),
                   key(Qt::Key_Right).lands(CenterLimit, 1.0, LargestScale),
                   key(Qt::Key_Right).lands(CenterLimit, 1.0, LargestScale),
                   key(Qt::Key_Left).scrolls(-20, 0) };
    // 20 pixels at 2^-6 are 0.3125, so -3.9 would become -4.2125 and stops at -4. Up then moves by
    // the full 0.3125 from the bound.
    QTest::newRow("up and down stop at the bound")
        << Steps { place(0.0, -3.9, LargestScale),
                   key(Qt::Key_Down).lands(0.0, -CenterLimit, LargestScale),
                   key(Qt::Key_Up).scrolls(0, 20) };
    // The drag of 30 pixels to the left asks for 3.9 + 30 / 64 = 4.36875, so the centre stops at
    // 4.
    QTest::newRow("a drag past the bound")
        << Steps { place(3.9, 0.0, LargestScale), deliver(), press(30, 10), move(0, 10),
                   release(0, 10).lands(CenterLimit, 0.0, LargestScale) };
}

void tst_Navigation::lostReleases_data()
{
    QTest::addColumn<Steps>("steps");

    // Without its release, a drag ends when the window sees that the button is no longer held:
    // the view follows the picture to where it was last dragged, and images are taken again.
    QTest::newRow("move without a button") << Steps { deliver(),
                                                      press(10, 10),
                                                      move(25, 15),
                                                      deliver().dropped(),
                                                      move(30, 20, Qt::NoButton).scrolls(-15, -5),
                                                      deliver(),
                                                      release(30, 20) };
    // The other button doesn't keep the drag alive. The view scrolls by the 10 pixels up to the
    // last move with the left button held, not by the 20 up to this one.
    QTest::newRow("move with only the right button")
        << Steps { deliver(),    press(10, 10),
                   move(20, 10), move(30, 10, Qt::RightButton).scrolls(-10, 0),
                   deliver(),    release(30, 10, Qt::RightButton) };
    // Losing activation ends the drag at (14, 13), so the release that comes later scrolls nothing
    // more.
    QTest::newRow("another window becomes active")
        << Steps { deliver(), press(10, 10),  move(14, 13), deactivate().scrolls(-4, -3),
                   deliver(), release(20, 20) };
    // Hiding scrolls by minus the movement (-6, -4). Showing the window again sends no request of
    // its own.
    QTest::newRow("the window is hidden")
        << Steps { deliver(), press(10, 10), move(4, 6),     hide().scrolls(6, 4),
                   show(),    deliver(),     release(20, 20) };
    QTest::newRow("the window is hidden and shown before the first image")
        << Steps { press(10, 10), move(20, 10), hide().scrolls(-10, 0), show() };
    // The picture already stands 10 pixels to the right when the new drag starts, and only the new
    // 3 pixels are scrolled.
    QTest::newRow("a new drag after a lost release")
        << Steps { deliver(),
                   press(10, 10),
                   move(20, 10),
                   move(25, 10, Qt::NoButton).scrolls(-10, 0),
                   press(5, 5),
                   move(8, 5),
                   release(8, 5).scrolls(-3, 0) };

    // Without a drag, nothing of this does anything.
    QTest::newRow("no drag") << Steps { deliver(),    move(20, 10, Qt::NoButton),
                                        deactivate(), hide(),
                                        show(),       deliver() };
    // The drag is over, so the loss of activation must not scroll a second time.
    QTest::newRow("after a release")
        << Steps { deliver(), press(10, 10), release(15, 10).scrolls(-5, 0), deactivate(),
                   deliver() };
}

void tst_Navigation::smallestScaleKeepsPixelsApart_data()
{
    QTest::addColumn<double>("centerX");
    QTest::addColumn<double>("centerY");
    // True where the limit comes from the centre's own spacing, so that a scale 32 times smaller
    // must merge some pixels.
    QTest::addColumn<bool>("tight"); // near 0 no scale merges the pixels

    QTest::newRow("default centre") << DefaultCenterX << DefaultCenterY << true;
    QTest::newRow("0") << 0.0 << 0.0 << false;
    // Just below a power of two the pixels on one side lie where doubles are twice as far apart as
    // at the centre, the hardest place for a limit taken from the centre. The rows for 1/2 and 2
    // test the same.
    QTest::newRow("just below 1/4") << 0.24999999999999997 << -0.1 << true;
    QTest::newRow("just below 1/2") << -0.49999999999999994 << 0.0 << true;
    QTest::newRow("just below 2 on the imaginary axis") << 0.0 << 1.9999999999999998 << true;
    // Around such a centre doubles are so dense that even far smaller scales keep pixels distinct,
    // hence not tight.
    QTest::newRow("tiny") << 1e-300 << -4.9e-324 << false;
    QTest::newRow("the centre's bound") << CenterLimit << -CenterLimit << true;
}

// Zoomed in as far as it goes, the window's pixels are still distinct plane points, also when
// the image is rendered at up to four device pixels per window pixel, as the worker computes
// them (x * scale + centre) over a 1920-pixel-wide window. Not much farther in they would not
// be: the limit leaves room for the device pixels, not more than 32 times.
void tst_Navigation::smallestScaleKeepsPixelsApart()
{
    QFETCH(double, centerX);
    QFETCH(double, centerY);
    QFETCH(bool, tight);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(WindowSize);
    widget.show();
    probe.placeView(centerX, centerY, DefaultScale);
    const QPoint middle(widget.width() / 2, widget.height() / 2);
    // One event takes the view from the default scale to the limit, whatever the centre.
    InputEvents::wheel(widget, INT_MAX, middle);
    const double smallest = probe.curScale();
    // Rules out a scale of 0 from the infinite zoom, and a wheel turn that did nothing.
    QVERIFY(smallest > 0.0 && smallest < DefaultScale);

    // Neighbouring pixels must give strictly increasing coordinates. The formula has to round as
    // the worker's does, product first and then sum. The negated comparison also rejects NaN.
    const auto pixelsApart = [](double centre, double scale, int pixels) {
        for (int x = -pixels / 2; x < pixels / 2; ++x) {
            if (!(x * scale + centre < (x + 1) * scale + centre))
                return false;
        }
        return true;
    };
    for (const double ratio : { 1.0, 1.25, 1.5, 2.0, 3.0, 4.0 }) {
        // With 16 units in the last place per window pixel, four device pixels leave 4 units each.
        // The pixel count grows by the same ratio, so the same part of the plane is covered.
        const double deviceScale = smallest / ratio;
        const int pixels = int(std::lround(1920 * ratio));
        QVERIFY2(pixelsApart(centerX, deviceScale, pixels), qPrintable(QString::number(ratio)));
        QVERIFY2(pixelsApart(centerY, deviceScale, pixels), qPrintable(QString::number(ratio)));
    }
    // A 32nd of 16 units is half a unit, so some neighbours round to the same double. One axis is
    // enough: the limit follows the larger part, and the other may have finer spacing, as 0 has
    // beside 1.9999999999999998.
    if (tight)
        QVERIFY(!pixelsApart(centerX, smallest / 32, 1920)
                || !pixelsApart(centerY, smallest / 32, 1920));
}

QTEST_MAIN(tst_Navigation)
#include "tst_navigation.moc"

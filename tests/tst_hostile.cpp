// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"
#include "doublebits.h"
#include "emissionrecorder.h"
#include "inputevents.h"
#include "plainrender.h"
#include "probes.h"
#include "testenvironment.h"
#include "views.h"

#include <QSet>
#include <QTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const double Infinity = std::numeric_limits<double>::infinity();

// Zooms through the window's invocable slot, as the keys and the wheel do, repainting now and
// then so the scaled preview runs at every magnification on the way.
void zoomSteps(CorvaneWidget &widget, double factor, int steps)
{
    for (int i = 0; i < steps; ++i) {
        QVERIFY(QMetaObject::invokeMethod(&widget, "zoom", Q_ARG(double, factor)));
        if (i % 16 == 0 || (i > 60 && i < 80))
            widget.repaint();
    }
}

// A window that reaches its first image quickly whatever the worker: small, and so far out
// in the plane that every point escapes at once.
void showExteriorView(CorvaneWidget &widget, CorvaneWidgetProbe &probe)
{
    widget.resize(17, 9);
    widget.show();
    probe.scroll(1000, 0); // the centre moves to about 3.4 on the real axis
    QTRY_VERIFY_WITH_TIMEOUT(
        !probe.pixmap().isNull() && bitsOf(probe.pixmapScale()) == bitsOf(probe.curScale()), 20000);
}

// What a user does over and over, through real key and wheel events.
enum class Action { Plus, Minus, Left, Right, Up, Down, NotchIn, NotchOut, LargestIn, LargestOut };

void act(CorvaneWidget &widget, Action action)
{
    const QPoint middle(widget.width() / 2, widget.height() / 2);
    switch (action) {
    case Action::Plus:
        return InputEvents::key(widget, Qt::Key_Plus);
    case Action::Minus:
        return InputEvents::key(widget, Qt::Key_Minus);
    case Action::Left:
        return InputEvents::key(widget, Qt::Key_Left);
    case Action::Right:
        return InputEvents::key(widget, Qt::Key_Right);
    case Action::Up:
        return InputEvents::key(widget, Qt::Key_Up);
    case Action::Down:
        return InputEvents::key(widget, Qt::Key_Down);
    case Action::NotchIn:
        return InputEvents::wheel(widget, 120, middle);
    case Action::NotchOut:
        return InputEvents::wheel(widget, -120, middle);
    case Action::LargestIn:
        return InputEvents::wheel(widget, INT_MAX, middle);
    case Action::LargestOut:
        return InputEvents::wheel(widget, INT_MIN, middle);
    }
}

// One run of the same action: `count` times, or only until the requested view renders detail
// (then `count` is the most it may take). Where it should end at a limit, the scale or the real
// part of the centre it must end at, and the next action must do nothing or stay there.
struct Phase
{
    Action action = Action::Plus;
    int count = 0;
    bool untilDetail = false;
    double scale = 0.0; // 0: not checked
    double centerX = Infinity; // infinite: not checked
};

Phase repeat(Action action, int count)
{
    Phase phase;
    phase.action = action;
    phase.count = count;
    return phase;
}

Phase untilDetail(Action action, int most)
{
    Phase phase = repeat(action, most);
    phase.untilDetail = true;
    return phase;
}

Phase endsAtScale(Phase phase, double scale)
{
    phase.scale = scale;
    return phase;
}

Phase endsAtCenterX(Phase phase, double centerX)
{
    phase.centerX = centerX;
    return phase;
}

using Phases = QList<Phase>;

// The window these tests navigate: small, so that the reference renders are quick.
const QSize DetailWindow(64, 48);

// Whether a view shows detail: at the depth of the second pass, the plain reference colours its
// pixels in many colours. A view inside the set is black, one far outside a few bands.
bool rendersDetail(const RenderRequest &request, const uint *colormap)
{
    const QImage image = plainPassImage(request.view, 1, colormap);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size() >= 12;
}

} // namespace

Q_DECLARE_METATYPE(Phases)

class tst_Hostile : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void navigationComesBack_data();
    void navigationComesBack();
    void windowLargerThanMemory_data();
    void windowLargerThanMemory();
    void hostilePreviewPaintsBackgroundAndBanner_data();
    void hostilePreviewPaintsBackgroundAndBanner();
};

void tst_Hostile::navigationComesBack_data()
{
    QTest::addColumn<Phases>("phases");

    // The ends of the range around the default centre: 16 units in the last place of its real
    // part, and the largest scale. The centre's bound is 4 on either axis.
    const double smallest = 0x1p-49;
    const double largest = 0x1p-6;

    QTest::newRow("3400 plus, then minus until detail")
        << Phases { endsAtScale(repeat(Action::Plus, 3400), smallest),
                    untilDetail(Action::Minus, 300) };
    QTest::newRow("3300 minus, then plus until detail")
        << Phases { endsAtScale(repeat(Action::Minus, 3300), largest),
                    untilDetail(Action::Plus, 300) };
    QTest::newRow("3400 plus, then 3400 minus")
        << Phases { endsAtScale(repeat(Action::Plus, 3400), smallest),
                    endsAtScale(repeat(Action::Minus, 3400), largest) };
    QTest::newRow("3300 minus, then 3300 plus, then minus until detail")
        << Phases { endsAtScale(repeat(Action::Minus, 3300), largest),
                    endsAtScale(repeat(Action::Plus, 3300), smallest),
                    untilDetail(Action::Minus, 300) };
    QTest::newRow("4000 notches in, then out until detail")
        << Phases { endsAtScale(repeat(Action::NotchIn, 4000), smallest),
                    untilDetail(Action::NotchOut, 300) };
    QTest::newRow("4000 notches out, then in until detail")
        << Phases { endsAtScale(repeat(Action::NotchOut, 4000), largest),
                    untilDetail(Action::NotchIn, 300) };
    QTest::newRow("largest turn in, then largest turn out")
        << Phases { endsAtScale(repeat(Action::LargestIn, 1), smallest),
                    endsAtScale(repeat(Action::LargestOut, 1), largest) };
    QTest::newRow("largest turn out, then in, then notches out until detail")
        << Phases { endsAtScale(repeat(Action::LargestOut, 1), largest),
                    endsAtScale(repeat(Action::LargestIn, 1), smallest),
                    untilDetail(Action::NotchOut, 300) };
    QTest::newRow("right and left at the largest scale")
        << Phases { endsAtScale(repeat(Action::Minus, 3300), largest),
                    endsAtCenterX(repeat(Action::Right, 5000), 4.0),
                    endsAtCenterX(repeat(Action::Left, 10000), -4.0),
                    untilDetail(Action::Right, 300) };
    QTest::newRow("up and down at the largest scale")
        << Phases { endsAtScale(repeat(Action::NotchOut, 100), largest), repeat(Action::Up, 5000),
                    repeat(Action::Down, 10000), untilDetail(Action::Up, 300) };
    QTest::newRow("plus at the centre's bound, then minus and left until detail")
        << Phases { endsAtScale(repeat(Action::Minus, 3300), largest),
                    endsAtCenterX(repeat(Action::Right, 5000), 4.0),
                    endsAtScale(repeat(Action::Plus, 3400), 0x1p-46),
                    endsAtScale(repeat(Action::Minus, 3400), largest),
                    untilDetail(Action::Left, 300) };
}

// However far the user goes in one direction, the view stays finite and positive, stops at the
// limit, and a bounded number of steps back renders detail again.
void tst_Hostile::navigationComesBack()
{
    QFETCH(Phases, phases);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(DetailWindow);
    widget.show();
    const uint *colormap = Colormap::table();
    QVERIFY(rendersDetail(probe.lastRequest(), colormap));

    for (const Phase &phase : phases) {
        int done = 0;
        for (; done < phase.count; ++done) {
            if (phase.untilDetail && rendersDetail(probe.lastRequest(), colormap))
                break;
            act(widget, phase.action);
            if (done % 16 == 0)
                widget.repaint();
        }
        if (phase.untilDetail) {
            qInfo("detail after %d steps", done);
            QVERIFY2(rendersDetail(probe.lastRequest(), colormap), "no detail within the steps");
        }

        const RenderRequest request = probe.lastRequest();
        QVERIFY(std::isfinite(request.view.centerX) && std::abs(request.view.centerX) <= 4.0);
        QVERIFY(std::isfinite(request.view.centerY) && std::abs(request.view.centerY) <= 4.0);
        QVERIFY(std::isfinite(request.view.scale) && request.view.scale > 0.0);
        QCOMPARE(bitsOf(request.view.scale), bitsOf(probe.curScale()));
        if (phase.scale != 0.0) {
            QCOMPARE(hex(request.view.scale), hex(phase.scale));
            // At the limit, the same action again does nothing.
            act(widget, phase.action);
            QCOMPARE(probe.lastRequest().serial, request.serial);
        }
        if (std::isfinite(phase.centerX)) {
            QCOMPARE(hex(request.view.centerX), hex(phase.centerX));
            act(widget, phase.action);
            QCOMPARE(hex(probe.lastRequest().view.centerX), hex(phase.centerX));
        }
    }

    // The window takes the worker's images of the last view, and paints them.
    QTRY_VERIFY_WITH_TIMEOUT(bitsOf(probe.pixmapScale()) == bitsOf(probe.curScale()), 20000);
    widget.repaint();
    QCOMPARE(widget.grab().size(), widget.size());
}

void tst_Hostile::windowLargerThanMemory_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("100000 x 100000") << QSize(100000, 100000);
    QTest::newRow("1000000 x 100000") << QSize(1000000, 100000);
    QTest::newRow("largest widget size") << QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void tst_Hostile::windowLargerThanMemory()
{
    QFETCH(QSize, size);

    EmissionRecorder recorder;
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    recorder.attach(probe.worker());
    showExteriorView(widget, probe);
    // The deepest pass of the small view, with no image of it still on its way.
    QVERIFY(waitForDeepestImage(probe));
    const RenderRequest small = probe.lastRequest();
    const int emissionsBefore = recorder.count();
    const qint64 shownKey = probe.pixmap().cacheKey();

    widget.resize(size);
    QCOMPARE(widget.size(), size);
    QCOMPARE(probe.lastRequest().view.size, size);
    QVERIFY(waitUntilIdle(probe.worker())); // the worker fails to allocate the image and sleeps
    widget.repaint();

    // Nothing was handed over, and the window goes on showing what it showed.
    QCOMPARE(recorder.count(), emissionsBefore);
    QCOMPARE(probe.pixmap().cacheKey(), shownKey);
    QCOMPARE(bitsOf(probe.pixmapScale()), bitsOf(small.view.scale));

    // A normal size renders again.
    widget.resize(41, 31);
    QCOMPARE(probe.lastRequest().view.size, QSize(41, 31));
    QVERIFY(waitForDeepestImage(probe));
    for (const auto &emission : recorder.all())
        QVERIFY(emission.first.size() != size);
}

void tst_Hostile::hostilePreviewPaintsBackgroundAndBanner_data()
{
    QTest::addColumn<double>("zoomFactor");
    QTest::addColumn<int>("steps");

    // 68 and 69 steps in, where the preview's pixel coordinates leave the int range, are
    // tst_painting's previewBeyondPixelRange, pixel by pixel.
    QTest::newRow("to the smallest scale: magnification 2^41")
        << std::pow(ZoomInFactor, 4.0) << 1000;
    QTest::newRow("to the largest scale") << ZoomOutFactor << 4000;
    QTest::newRow("infinite factor from the smallest scale") << Infinity << 1;
}

// While the image of an extreme scale is being rendered, the window draws the old image's
// preview at a magnification far outside what pixels can hold, or shrunk to a small part of the
// window: it must still paint its black background and the help banner, and nothing of the old
// picture where the preview does not reach.
void tst_Hostile::hostilePreviewPaintsBackgroundAndBanner()
{
    QFETCH(double, zoomFactor);
    QFETCH(int, steps);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    probe.scroll(1000, 0); // far outside the set: a picture of one bright colour
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.pixmap().size() == widget.size() && probe.pixmapScale() == probe.curScale(), 20000);
    if (zoomFactor == Infinity)
        zoomSteps(widget, std::pow(ZoomInFactor, 4.0), 1000); // to the smallest scale first
    zoomSteps(widget, zoomFactor, steps);

    // The picture of this paint, before any image of the new scale can be taken over.
    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), widget.size());
    const int bottom = picture.height() - 1;
    for (int x = 0; x < picture.width(); x += 7)
        QCOMPARE(picture.pixel(x, bottom), Colormap::Black);

    const int bannerHeight = widget.fontMetrics().lineSpacing() + 5;
    int bright = 0;
    for (int y = 0; y < bannerHeight; ++y) {
        for (int x = 0; x < picture.width(); ++x)
            bright += qGray(picture.pixel(x, y)) > 160 ? 1 : 0;
    }
    QVERIFY2(bright > 20, "no banner text");
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"

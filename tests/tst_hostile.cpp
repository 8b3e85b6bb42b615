#include "doublebits.h"
#include "emissionrecorder.h"
#include "plainrender.h"
#include "probes.h"

#include <QTest>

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

// Arrow-key sized scrolls, repainting after each.
void scrollSteps(CorvaneWidgetProbe &probe, CorvaneWidget &widget, int deltaX, int deltaY,
                 int steps)
{
    for (int i = 0; i < steps; ++i) {
        probe.scroll(deltaX, deltaY);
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

enum class Hostile {
    ScaleZero,
    ScaleInfinite,
    ScaleNotANumber,
    CentrePastPlusMax,
    CentrePastMinusMax,
    CentreNotANumber,
};

} // namespace

Q_DECLARE_METATYPE(Hostile)

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void hostileView_data();
    void hostileView();
    void windowLargerThanMemory_data();
    void windowLargerThanMemory();
    void hostilePreviewPaintsBackgroundAndBanner_data();
    void hostilePreviewPaintsBackgroundAndBanner();
};

void tst_Hostile::hostileView_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::newRow("4000 steps in, two 4-notch turns: the scale underflows to 0, then 4000 out")
        << Hostile::ScaleZero;
    QTest::newRow("4000 steps out: the scale overflows to infinity, then 4000 in")
        << Hostile::ScaleInfinite;
    QTest::newRow("zero times infinity: the scale is not a number") << Hostile::ScaleNotANumber;
    QTest::newRow("centre past +1e308") << Hostile::CentrePastPlusMax;
    QTest::newRow("centre past -1e308") << Hostile::CentrePastMinusMax;
    QTest::newRow("centre +inf - inf: not a number") << Hostile::CentreNotANumber;
}

void tst_Hostile::hostileView()
{
    QFETCH(Hostile, hostile);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    showExteriorView(widget, probe);

    switch (hostile) {
    case Hostile::ScaleZero:
        // Steps of 0.8 stop at twice the smallest denormal, since 1.6 rounds back to 2; two
        // wheel turns of four notches (0.8 to the fourth power each) take the scale to 0.
        zoomSteps(widget, ZoomInFactor, 4000);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(2 * std::numeric_limits<double>::denorm_min()));
        zoomSteps(widget, std::pow(ZoomInFactor, 4.0), 2);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(0.0));
        zoomSteps(widget, ZoomOutFactor, 4000);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(0.0));
        break;
    case Hostile::ScaleInfinite:
        zoomSteps(widget, ZoomOutFactor, 4000);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(Infinity));
        zoomSteps(widget, ZoomInFactor, 4000);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(Infinity));
        break;
    case Hostile::ScaleNotANumber:
        zoomSteps(widget, std::pow(ZoomInFactor, 4.0), 1000);
        QCOMPARE(bitsOf(probe.curScale()), bitsOf(0.0));
        zoomSteps(widget, Infinity, 1);
        QVERIFY(std::isnan(probe.curScale()));
        break;
    case Hostile::CentrePastPlusMax:
    case Hostile::CentrePastMinusMax: {
        // About 3180 steps out give a scale near 1e306; then 20-pixel steps walk the centre up
        // to the largest doubles and over them into infinity.
        while (probe.curScale() < 1e306)
            zoomSteps(widget, ZoomOutFactor, 1);
        QVERIFY(std::isfinite(probe.curScale()));
        const int sign = hostile == Hostile::CentrePastPlusMax ? 1 : -1;
        while (std::isfinite(probe.centerX()) && std::abs(probe.centerX()) < 1e308)
            scrollSteps(probe, widget, sign * 20, sign * 20, 1);
        QVERIFY(std::abs(probe.centerX()) >= 1e308);
        scrollSteps(probe, widget, sign * 20, sign * 20, 5000);
        QCOMPARE(bitsOf(probe.centerX()), bitsOf(sign * Infinity));
        break;
    }
    case Hostile::CentreNotANumber:
        zoomSteps(widget, ZoomOutFactor, 4000);
        scrollSteps(probe, widget, 20, 0, 1);
        QCOMPARE(bitsOf(probe.centerX()), bitsOf(Infinity));
        scrollSteps(probe, widget, -20, 0, 1);
        QVERIFY(std::isnan(probe.centerX()));
        break;
    }

    // Scroll after that, then let the hostile view render: its images arrive like any other.
    scrollSteps(probe, widget, 20, -20, 3);
    const RenderRequest last = probe.lastRequest();
    QCOMPARE(bitsOf(last.scaleFactor), bitsOf(probe.curScale()));
    QCOMPARE(bitsOf(last.centerX), bitsOf(probe.centerX()));
    QCOMPARE(bitsOf(last.centerY), bitsOf(probe.centerY()));
    const QImage deepest
        = plainPassImage(last.centerX, last.centerY, last.scaleFactor, last.resultSize,
                         EscapeTime::NumPasses - 1, GlintmillProbe::colormap(probe.worker()));
    QTRY_VERIFY_WITH_TIMEOUT(bitsOf(probe.pixmapScale()) == bitsOf(probe.curScale())
                                 && probe.pixmap().toImage().convertToFormat(QImage::Format_RGB32)
                                     == deepest,
                             20000);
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
    // Wait for the deepest pass of the small view, so no image of it is still on its way.
    const RenderRequest small = probe.lastRequest();
    const QImage deepest
        = plainPassImage(small.centerX, small.centerY, small.scaleFactor, small.resultSize,
                         EscapeTime::NumPasses - 1, GlintmillProbe::colormap(probe.worker()));
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.pixmap().toImage().convertToFormat(QImage::Format_RGB32) == deepest, 20000);
    // Every pass of it looks the same, and the worker hands over one at a time: wait until the
    // last of them has come.
    int emissionsBefore = -1;
    while (recorder.count() != emissionsBefore) {
        emissionsBefore = recorder.count();
        QTest::qWait(200);
    }
    const qint64 shownKey = probe.pixmap().cacheKey();

    widget.resize(size);
    QCOMPARE(widget.size(), size);
    QCOMPARE(probe.lastRequest().resultSize, size);
    QTest::qWait(300); // the worker fails to allocate the image and sleeps
    widget.repaint();

    // Nothing was handed over, and the window goes on showing what it showed.
    QCOMPARE(recorder.count(), emissionsBefore);
    QCOMPARE(probe.pixmap().cacheKey(), shownKey);
    QCOMPARE(bitsOf(probe.pixmapScale()), bitsOf(small.scaleFactor));

    // A normal size renders again.
    widget.resize(41, 31);
    const RenderRequest normal = probe.lastRequest();
    QCOMPARE(normal.resultSize, QSize(41, 31));
    const QImage expected
        = plainPassImage(normal.centerX, normal.centerY, normal.scaleFactor, normal.resultSize,
                         EscapeTime::NumPasses - 1, GlintmillProbe::colormap(probe.worker()));
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.pixmap().toImage().convertToFormat(QImage::Format_RGB32) == expected, 20000);
    for (const auto &emission : recorder.all())
        QVERIFY(emission.first.size() != size);
}

void tst_Hostile::hostilePreviewPaintsBackgroundAndBanner_data()
{
    QTest::addColumn<double>("zoomFactor");
    QTest::addColumn<int>("steps");

    QTest::newRow("69 steps in: the preview leaves the int range") << ZoomInFactor << 69;
    QTest::newRow("scale 0: infinite magnification") << std::pow(ZoomInFactor, 4.0) << 1000;
    QTest::newRow("scale infinite: magnification 0") << ZoomOutFactor << 4000;
    QTest::newRow("scale not a number") << Infinity << 1;
}

// While the image of a hostile scale is being rendered, the window draws the old image's
// preview at a magnification far outside what pixels can hold: it must still paint its black
// background and the help banner, and nothing of the old picture where the preview is skipped.
void tst_Hostile::hostilePreviewPaintsBackgroundAndBanner()
{
    QFETCH(double, zoomFactor);
    QFETCH(int, steps);

    // At 550 x 400 the preview's pixel coordinates hold for 68 zoom steps and no more.
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    probe.scroll(1000, 0); // far outside the set: a picture of one bright colour
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.pixmap().size() == widget.size() && probe.pixmapScale() == probe.curScale(), 20000);
    if (zoomFactor == Infinity)
        zoomSteps(widget, std::pow(ZoomInFactor, 4.0), 1000); // to 0 first, then 0 * inf
    zoomSteps(widget, zoomFactor, steps);

    // The picture of this paint, before any image of the new scale can be taken over.
    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), widget.size());
    const int bottom = picture.height() - 1;
    for (int x = 0; x < picture.width(); x += 7)
        QCOMPARE(picture.pixel(x, bottom), EscapeTime::Black);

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

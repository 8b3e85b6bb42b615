// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "inputevents.h"
#include "probes.h"
#include "testenvironment.h"

#include <QTest>

#include <cstring>

// Drives a CorvaneWidget and checks which view it asks its worker to render and which picture it
// keeps showing. Each test function builds its own widget and looks inside through a
// CorvaneWidgetProbe, mostly at the last request, whose serial tells how many requests have gone
// out. The wanted view (centre and scale) and the displayed image with its own scale are checked
// separately, because the view changes at once and the image only when a new one is delivered.
class tst_CorvaneWidget : public QObject
{
    Q_OBJECT

public:
    // QTest calls this before it creates the application object, which is when Qt picks its
    // platform plugin; a later choice would have no effect.
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void windowProperties();
    void firstRequestIsTheDefaultView();
    void resizeSendsRequestWithNewSize();
    void zoomInThenOutGivesBackDefaultScale();
    void scroll_data();
    void scroll();
    void updatePixmap_data();
    void updatePixmap();
};

void tst_CorvaneWidget::windowProperties()
{
    CorvaneWidget widget;
    QCOMPARE(widget.windowTitle(), QStringLiteral("Corvane"));
    QCOMPARE(widget.cursor().shape(), Qt::CrossCursor);
    QCOMPARE(widget.size(), QSize(550, 400));
    QVERIFY(widget.isWindow());

    // No request goes out before the window is shown.
    CorvaneWidgetProbe probe(widget);
    // Serial 0 stands for "nothing requested yet"; the first real request carries 1.
    QCOMPARE(probe.lastRequest().serial, quint64(0));
    QVERIFY(!probe.worker().isRunning());
}

void tst_CorvaneWidget::firstRequestIsTheDefaultView()
{
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();

    const RenderRequest request = probe.lastRequest();
    QCOMPARE(request.serial, quint64(1));
    // The default view is spelled out here instead of using the Default constants, so an
    // accidental change to one of them fails. The hex() strings are compared because QCOMPARE on
    // two doubles tolerates a small relative difference.
    QCOMPARE(hex(request.view.centerX), QStringLiteral("bfe46264e0000000"));
    QCOMPARE(hex(request.view.centerY), QStringLiteral("bfa43b6da0000000"));
    QCOMPARE(hex(request.view.scale), QStringLiteral("3f708b2ac0000000"));
    QCOMPARE(request.view.size, QSize(550, 400));
    QVERIFY(probe.worker().isRunning());
    // The request is out, but no image has been delivered; the scale kept for the picture starts
    // at the default all the same.
    QVERIFY(probe.pixmap().isNull());
    QCOMPARE(hex(probe.pixmapScale()), hex(DefaultScale));
}

void tst_CorvaneWidget::resizeSendsRequestWithNewSize()
{
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    // Read after show(), so that the request for the first view is not counted as the resize's.
    const quint64 before = probe.lastRequest().serial;

    widget.resize(301, 203);
    const RenderRequest request = probe.lastRequest();
    QCOMPARE(request.serial, before + 1);
    QCOMPARE(request.view.size, QSize(301, 203));
    QCOMPARE(hex(request.view.centerX), hex(DefaultCenterX));
    QCOMPARE(hex(request.view.centerY), hex(DefaultCenterY));
    QCOMPARE(hex(request.view.scale), hex(DefaultScale));
}

void tst_CorvaneWidget::zoomInThenOutGivesBackDefaultScale()
{
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    const quint64 before = probe.lastRequest().serial;

    probe.zoom(ZoomInFactor);
    QCOMPARE(hex(probe.curScale()), hex(DefaultScale * ZoomInFactor));
    QCOMPARE(probe.lastRequest().serial, before + 1);
    QCOMPARE(hex(probe.lastRequest().view.scale), hex(DefaultScale * ZoomInFactor));
    QCOMPARE(hex(probe.pixmapScale()), hex(DefaultScale)); // the displayed image is unchanged

    probe.zoom(ZoomOutFactor);
    // In floating point, multiplying by two factors need not lead back to the exact start. This
    // holds for the present constants; a new zoom factor or default scale can fail here although
    // the zoom code is right.
    QCOMPARE(hex(probe.curScale()), hex(DefaultScale));
    QCOMPARE(probe.lastRequest().serial, before + 2);

    // A factor of exactly 1 changes nothing but still asks for the view again.
    probe.zoom(1.0);
    QCOMPARE(hex(probe.curScale()), hex(DefaultScale));
    QCOMPARE(probe.lastRequest().serial, before + 3);
}

void tst_CorvaneWidget::scroll_data()
{
    QTest::addColumn<int>("deltaX");
    QTest::addColumn<int>("deltaY");
    // The rows compute the new centre as centre + delta * scale. The comparison is exact, so code
    // that rounds in another order, such as adding the scale once per pixel, may fail.
    QTest::addColumn<double>("expectedX");
    QTest::addColumn<double>("expectedY");
    // Whether the centre ends above the real axis; the default centre lies below it.
    QTest::addColumn<bool>("aboveRealAxis");

    // The arrow keys' steps are checked through real key presses in tst_navigation.
    QTest::newRow("down 13 crosses the real axis")
        << 0 << 13 << DefaultCenterX << DefaultCenterY + 13 * DefaultScale << true;
    QTest::newRow("left and up") << -30 << -10 << DefaultCenterX + -30 * DefaultScale
                                 << DefaultCenterY + -10 * DefaultScale << false;
    // A scroll by nothing leaves the centre alone but still has to send one request, as the serial
    // check in scroll() applies to this row too.
    QTest::newRow("zero") << 0 << 0 << DefaultCenterX << DefaultCenterY << false;
}

void tst_CorvaneWidget::scroll()
{
    QFETCH(int, deltaX);
    QFETCH(int, deltaY);
    QFETCH(double, expectedX);
    QFETCH(double, expectedY);
    QFETCH(bool, aboveRealAxis);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    const quint64 before = probe.lastRequest().serial;

    probe.scroll(deltaX, deltaY);
    QCOMPARE(hex(probe.centerX()), hex(expectedX));
    QCOMPARE(hex(probe.centerY()), hex(expectedY));
    QCOMPARE(hex(probe.curScale()), hex(DefaultScale));

    const RenderRequest request = probe.lastRequest();
    QCOMPARE(request.serial, before + 1);
    QCOMPARE(hex(request.view.centerX), hex(expectedX));
    QCOMPARE(hex(request.view.centerY), hex(expectedY));
    // 13 pixels' worth exceeds the default centre's magnitude.
    QCOMPARE(request.view.centerY > 0, aboveRealAxis);
}

void tst_CorvaneWidget::updatePixmap_data()
{
    QTest::addColumn<bool>("dragging");
    QTest::newRow("taken when no drag is in progress") << false;
    QTest::newRow("dropped during a drag") << true;
}

// An image delivered with another scale than the shown one replaces the picture and its scale,
// unless a left-button drag is in progress: then the dragged picture stays as it is. The
// requested view is untouched either way.
void tst_CorvaneWidget::updatePixmap()
{
    QFETCH(bool, dragging);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();

    QImage first(550, 400, QImage::Format_RGB32);
    first.fill(qRgb(1, 2, 3));
    // Gives both rows a known picture at the default scale, which the second delivery then either
    // replaces or leaves.
    probe.deliver(first, DefaultScale);
    QCOMPARE(probe.pixmap().pixel(3, 4), qRgb(1, 2, 3));
    // No release follows, so the drag is still in progress when the second image arrives.
    if (dragging)
        InputEvents::press(widget, QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
    // Taken after the press, so the later check covers the second delivery alone.
    const quint64 serial = probe.lastRequest().serial;

    QImage second(550, 400, QImage::Format_RGB32);
    second.fill(qRgb(200, 100, 50));
    // Differs from the scale of the first image, so pixmapScale() shows which of the two
    // deliveries the widget kept.
    const double scale = DefaultScale * ZoomInFactor;
    probe.deliver(second, scale);

    QCOMPARE(probe.pixmap().size(), QSize(550, 400));
    QCOMPARE(probe.pixmap().pixel(3, 4), dragging ? qRgb(1, 2, 3) : qRgb(200, 100, 50));
    QCOMPARE(hex(probe.pixmapScale()), hex(dragging ? DefaultScale : scale));
    QCOMPARE(probe.pixmapOffset(), QPoint());
    // The drag's start point must survive the dropped image, or the next mouse move would be
    // measured from the wrong place; without a drag it is still the default (0, 0).
    QCOMPARE(probe.lastDragPos(), dragging ? QPoint(40, 30) : QPoint());
    QCOMPARE(probe.lastRequest().serial, serial);
    QCOMPARE(hex(probe.curScale()), hex(DefaultScale));
    QCOMPARE(hex(probe.centerX()), hex(DefaultCenterX));
    QCOMPARE(hex(probe.centerY()), hex(DefaultCenterY));
}

QTEST_MAIN(tst_CorvaneWidget)
#include "tst_corvanewidget.moc"

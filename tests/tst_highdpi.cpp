// SPDX-License-Identifier: GPL-3.0-or-later
// The window at device pixel ratios 1, 1.5 and 2: one application per ratio, each started with
// QT_SCALE_FACTOR set here, on the offscreen platform. At every ratio the worker renders device
// pixels, and everything the user sees and does stays where it is at ratio 1. Then a window that
// moves to a screen of another ratio.

#include "doublebits.h"
#include "inputevents.h"
#include "plainrender.h"
#include "probes.h"
#include "testenvironment.h"
#include "views.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

// The views that ratio 1 gives, by data tag, for the runs at the other ratios.
QHash<QByteArray, View> viewsAtRatioOne;

// Converts to RGB32, the format of the images the tests deliver, so that pixels compare directly.
// The grab has the widget's logical size times its ratio, so x and y index device pixels.
QImage grabbed(CorvaneWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QSize deviceSize(QSize logical, qreal ratio)
{
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

// The size is in device pixels. With the ratio set on it, the image covers size / ratio logical
// pixels, so one of deviceSize() fills the window at natural size.
QImage filledImage(QSize size, qreal ratio, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

class tst_HighDpi : public QObject
{
    Q_OBJECT

public:
    // The ratio must be the one the running application was started with; initTestCase() checks
    // that.
    explicit tst_HighDpi(qreal ratio) : ratio(ratio) { }

private slots:
    void initTestCase();
    void requestAtDevicePixels_data();
    void requestAtDevicePixels();
    void paintsDevicePixelsOfThePlainKernel();
    void navigationInLogicalPixels_data();
    void navigationInLogicalPixels();
    void previewWhereItIsAtRatioOne_data();
    void previewWhereItIsAtRatioOne();

private:
    qreal ratio;
};

// When this fails, QTest runs none of the other test functions, so a scale factor that had no
// effect shows up here once and not as many wrong sizes.
void tst_HighDpi::initTestCase()
{
    qInfo("device pixel ratio %g", ratio);
    CorvaneWidget widget;
    QCOMPARE(widget.devicePixelRatioF(), ratio);
}

void tst_HighDpi::requestAtDevicePixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("550 x 400") << QSize(550, 400);
    // Odd sides give half pixels at ratio 1.5, so this row checks the rounding of the requested
    // size.
    QTest::newRow("odd 301 x 151") << QSize(301, 151);
}

void tst_HighDpi::requestAtDevicePixels()
{
    QFETCH(QSize, size);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(size);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    const RenderRequest request = probe.lastRequest();
    QCOMPARE(request.view.size, deviceSize(size, ratio));
    // More pixels over the same part of the plane: 550 pixels at scale s span as much as 825 at s
    // / 1.5. The hex texts are compared because QCOMPARE on two doubles accepts small differences.
    QCOMPARE(hex(request.view.scale), hex(DefaultScale / ratio));
    QCOMPARE(request.view.devicePixelRatio, ratio);
    QCOMPARE(hex(request.view.centerX), hex(DefaultCenterX));
    QCOMPARE(hex(request.view.centerY), hex(DefaultCenterY));
    if (ratio == 1.0)
        QCOMPARE(hex(request.view.scale), hex(DefaultScale));

    // The images the window takes carry the ratio and the device size.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.pixmap().isNull(), 20000);
    QCOMPARE(probe.pixmap().devicePixelRatio(), ratio);
    QCOMPARE(probe.pixmap().size(), deviceSize(size, ratio));
}

void tst_HighDpi::paintsDevicePixelsOfThePlainKernel()
{
    // A view far outside the set, so that all passes are quick; the window's grab at device
    // pixels shows below the banner exactly what the plain kernel gives for the device view.
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(120, 90);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Moves the view before any image is awaited, so that the deepest image is the one of the
    // scrolled request.
    probe.scroll(400, 300);
    QVERIFY(waitForDeepestImage(probe));
    const QImage deepest = deepestImageOfLastRequest(probe);

    const QImage shown = grabbed(widget);
    QCOMPARE(shown.size(), deepest.size());
    // The banner is one text line and 5 logical pixels high. The product is rounded up, and one
    // more row is skipped for a partly covered edge: a line spacing of 14 at ratio 1.5 gives 28.5,
    // then 29, then 30 rows.
    const int bannerRows = qCeil((QFontMetrics(widget.font()).lineSpacing() + 5) * ratio) + 1;
    for (int y = bannerRows; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != deepest.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("device pixel %1, %2").arg(x).arg(y)));
}

// The action text is also the data tag, and the tag is the key under which the run at ratio 1
// leaves its view for the later runs. Renaming an action is harmless, but its wording is parsed by
// the test below.
void tst_HighDpi::navigationInLogicalPixels_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : { "Right", "Left", "Up", "Down", "Plus", "Minus", "wheel forwards",
                                "wheel backwards", "drag 30, 10", "drag -25, -7" })
        QTest::newRow(action) << QString::fromLatin1(action);
}

void tst_HighDpi::navigationInLogicalPixels()
{
    QFETCH(QString, action);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // A picture of the device size, as the worker gives it, so that a drag has one to move.
    probe.deliver(filledImage(deviceSize(widget.size(), ratio), ratio, qRgb(40, 90, 160)),
                  probe.lastRequest().view.scale);

    // The middle of the window at its initial size of 550 x 400, in logical pixels.
    const QPoint centre(275, 200);
    const QMap<QString, int> keys {
        { QStringLiteral("Right"), Qt::Key_Right }, { QStringLiteral("Left"), Qt::Key_Left },
        { QStringLiteral("Up"), Qt::Key_Up },       { QStringLiteral("Down"), Qt::Key_Down },
        { QStringLiteral("Plus"), Qt::Key_Plus },   { QStringLiteral("Minus"), Qt::Key_Minus }
    };
    if (keys.contains(action)) {
        InputEvents::key(widget, keys.value(action));
    } else if (action.startsWith(QLatin1String("wheel"))) {
        InputEvents::wheel(widget, action.endsWith(QLatin1String("forwards")) ? 120 : -120, centre);
    } else {
        // Cuts off the five characters of "drag ", so "drag -25, -7" leaves "-25, -7" and the
        // parts -25 and -7.
        const QStringList parts = action.mid(5).split(QStringLiteral(", "));
        const QPoint drag(parts[0].toInt(), parts[1].toInt());
        InputEvents::press(widget, centre, Qt::LeftButton, Qt::NoButton);
        InputEvents::move(widget, centre + drag, Qt::LeftButton);
        QCOMPARE(probe.pixmapOffset(), drag); // the picture follows the pointer exactly
        InputEvents::release(widget, centre + drag, Qt::LeftButton, Qt::LeftButton);
    }

    const RenderRequest request = probe.lastRequest();
    QCOMPARE(request.view.size, deviceSize(widget.size(), ratio));
    // The request holds the device scale while the window keeps its logical one, so only this
    // division depends on the ratio.
    QCOMPARE(hex(request.view.scale), hex(probe.curScale() / ratio));
    // The view in logical terms, which must not depend on the ratio; the checks below compare its
    // centre and scale bit for bit.
    const View view { probe.centerX(), probe.centerY(), probe.curScale(), widget.size() };
    const QByteArray tag = QTest::currentDataTag();
    // The first run only records. The hash is global because each ratio has its own application
    // and its own test object.
    if (ratio == 1.0) {
        viewsAtRatioOne.insert(tag, view);
        return;
    }
    QVERIFY2(viewsAtRatioOne.contains(tag), "ratio 1 runs first");
    const View expected = viewsAtRatioOne.value(tag);
    QCOMPARE(hex(view.centerX), hex(expected.centerX));
    QCOMPARE(hex(view.centerY), hex(expected.centerY));
    QCOMPARE(hex(view.scale), hex(expected.scale));
}

void tst_HighDpi::previewWhereItIsAtRatioOne_data()
{
    QTest::addColumn<double>("zoomFactor");
    QTest::addColumn<QRect>("preview"); // the 550 x 400 picture's place, in logical pixels
    QTest::newRow("one zoom in") << ZoomInFactor << QRect(-68, -49, 687, 499);
    // 440 x 320 is 0.8 of the window, centred: (550 - 440) / 2 = 55 columns and (400 - 320) / 2 =
    // 40 rows stay free on either side.
    QTest::newRow("one zoom out") << ZoomOutFactor << QRect(55, 40, 440, 320);
}

void tst_HighDpi::previewWhereItIsAtRatioOne()
{
    QFETCH(double, zoomFactor);
    QFETCH(QRect, preview);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QRgb colour = qRgb(200, 60, 20);
    probe.deliver(filledImage(deviceSize(widget.size(), ratio), ratio, colour),
                  probe.lastRequest().view.scale);
    // The picture now has another scale than the view and is drawn as a preview. No event loop
    // runs between this and the grab, so no queued image of the new scale can replace it.
    probe.zoom(zoomFactor);

    // Device pixel centres more than a device pixel inside the logical rectangle show the
    // picture, those more than one outside show black.
    const QImage shown = grabbed(widget);
    const int bannerRows = qCeil((QFontMetrics(widget.font()).lineSpacing() + 5) * ratio) + 1;
    // The zoomed-out row at ratio 1.5 starts at (82.5, 60) and is 660 x 480 device pixels, so the
    // inner rectangle runs from (83.5, 61) to (741.5, 539).
    const QRectF inner = QRectF(QRectF(preview).topLeft() * ratio, QSizeF(preview.size()) * ratio)
                             .adjusted(1, 1, -1, -1);
    // Growing the inner rectangle by 2 undoes its margin of 1 and adds 1 outside. Pixels between
    // the two may have any colour, which allows for rounding and blended edges.
    const QRectF outer = inner.adjusted(-2, -2, 2, 2);
    for (int y = bannerRows; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QPointF centreOfPixel(x + 0.5, y + 0.5);
            const QRgb pixel = shown.pixel(x, y);
            if (inner.contains(centreOfPixel) && pixel != colour)
                QFAIL(qPrintable(QStringLiteral("no picture at %1, %2").arg(x).arg(y)));
            if (!outer.contains(centreOfPixel) && pixel != qRgb(0, 0, 0))
                QFAIL(qPrintable(QStringLiteral("picture at %1, %2").arg(x).arg(y)));
        }
    }
}

// Two screens side by side, of ratios 1 and 2.
class tst_ScreenChange : public QObject
{
    Q_OBJECT

private slots:
    void movingToAnotherRatioRendersAgain();
};

void tst_ScreenChange::movingToAnotherRatioRendersAgain()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Fails unless the platform read the configuration that main() wrote.
    QCOMPARE(screens.size(), 2);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QCOMPARE(widget.devicePixelRatioF(), 1.0);
    QCOMPARE(probe.lastRequest().view.size, QSize(550, 400));

    // Kept to tell a new request from the one sent when the window was shown.
    const quint64 serial = probe.lastRequest().serial;
    // The window handle exists only once the native window has been created, so the widget must be
    // shown before this.
    widget.windowHandle()->setScreen(screens.at(1));
    QTRY_COMPARE(widget.devicePixelRatioF(), 2.0);
    const RenderRequest request = probe.lastRequest();
    QVERIFY(request.serial > serial);
    QCOMPARE(request.view.size, QSize(1100, 800));
    QCOMPARE(hex(request.view.scale), hex(DefaultScale / 2));
    QCOMPARE(request.view.devicePixelRatio, 2.0);
}

// Only one QApplication may exist at a time, and it reads its environment when it is constructed.
// So each variable is set before its application, and each application of the loop is destroyed
// before the next begins.
int main(int argc, char **argv)
{
    TestEnvironment::useOffscreenPlatform();
    int status = 0;
    // Ratio 1 must stay first: navigationInLogicalPixels() at the other ratios compares with the
    // views it stored.
    for (const char *factor : { "1", "1.5", "2" }) {
        qputenv("QT_SCALE_FACTOR", factor);
        QApplication app(argc, argv);
        tst_HighDpi test(QByteArray(factor).toDouble());
        // Any failing run leaves the status nonzero, whatever later runs return.
        status |= QTest::qExec(&test, argc, argv);
    }

    // A factor of 2 left in place would multiply the ratios of the screens, giving 2 and 4 where
    // the test expects 1 and 2.
    qunsetenv("QT_SCALE_FACTOR");
    // Declared before the application, so the file is deleted only after the application is gone.
    QTemporaryDir directory;
    QFile config(directory.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(R"({ "screens": [
        { "name": "one", "x": 0, "y": 0, "width": 1000, "height": 800, "logicalDpi": 96,
          "logicalBaseDpi": 96, "dpr": 1 },
        { "name": "two", "x": 1000, "y": 0, "width": 1000, "height": 800, "logicalDpi": 96,
          "logicalBaseDpi": 96, "dpr": 2 } ] })");
    // Closing writes out the buffered text before the platform plugin opens the file by name.
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    tst_ScreenChange test;
    status |= QTest::qExec(&test, argc, argv);
    return status;
}

#include "tst_highdpi.moc"

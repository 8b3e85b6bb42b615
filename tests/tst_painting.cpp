// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "inputevents.h"
#include "probes.h"
#include "testenvironment.h"
#include "views.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const QString WaitingMessage = QStringLiteral("Rendering initial image, please wait...");
const QString BannerText = QStringLiteral("Use mouse wheel or the '+' and '-' keys to zoom. Press "
                                          "and hold left mouse button to scroll.");

QImage grabbed(CorvaneWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every pixel tells which image pixel it is: column in red and the high bits of green, row in
// blue and the low bits of green. The top bit of green keeps every pixel off black.
QRgb codeFor(int column, int row)
{
    return qRgb(column & 0xff, 0x80 | ((column >> 8) << 2) | (row >> 8), row & 0xff);
}

QPoint decode(QRgb pixel)
{
    if (pixel == qRgb(0, 0, 0))
        return QPoint(-1, -1);
    const int green = qGreen(pixel);
    return QPoint(qRed(pixel) | (((green >> 2) & 0x7) << 8), qBlue(pixel) | ((green & 0x3) << 8));
}

QImage codedImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int row = 0; row < size.height(); ++row)
        for (int column = 0; column < size.width(); ++column)
            image.setPixel(column, row, codeFor(column, row));
    return image;
}

QImage filledImage(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

int lightPixelsIn(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qRed(image.pixel(x, y)) > 200 && qBlue(image.pixel(x, y)) > 200;
    return count;
}

int bannerHeight(const CorvaneWidget &widget)
{
    return QFontMetrics(widget.font()).lineSpacing() + 5;
}

const QString MemoryShortText
    = QStringLiteral("Not enough memory to show a 7000 \u00d7 7000 picture");

// The box of the pixels where `image` differs from `other`, of the same size.
QRect differingBox(const QImage &image, const QImage &other)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != other.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class tst_Painting : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::useOffscreenPlatform(); }

private slots:
    void waitingMessageCentredWithoutBanner_data();
    void waitingMessageCentredWithoutBanner();
    void emptyImageShowsWaitingMessageAgain_data();
    void emptyImageShowsWaitingMessageAgain();
    void naturalSizeAtOffset_data();
    void naturalSizeAtOffset();
    void previewGeometry_data();
    void previewGeometry();
    void bannerBox_data();
    void bannerBox();
    void bannerTextStart();
    void bannerUntouchedByPreview();
    void previewBeyondPixelRange_data();
    void previewBeyondPixelRange();
    void standInForGivenBackImage_data();
    void standInForGivenBackImage();
    void memoryShortageNotice_data();
    void memoryShortageNotice();
    void failedPaintInTitle();
    void failedPaintTriedAgain();
};

void tst_Painting::waitingMessageCentredWithoutBanner_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("550 x 400") << QSize(550, 400);
    QTest::newRow("odd 301 x 151") << QSize(301, 151);
}

void tst_Painting::waitingMessageCentredWithoutBanner()
{
    QFETCH(QSize, size);
    CorvaneWidget widget;
    widget.resize(size);
    const QImage image = grabbed(widget);
    QCOMPARE(image.size(), size);

    // White text on black, anti-aliased in greys; nothing else is drawn.
    QRect textBox;
    bool sawWhite = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel),
                     qPrintable(QStringLiteral("coloured pixel at %1, %2").arg(x).arg(y)));
            if (qRed(pixel) != 0)
                textBox |= QRect(x, y, 1, 1);
            if (pixel == qRgb(255, 255, 255))
                sawWhite = true;
        }
    }
    QVERIFY(sawWhite);

    // One line of the message, centred both ways to within the rounding of half a pixel.
    const QFontMetrics metrics(widget.font());
    QVERIFY2(qAbs(textBox.width() - metrics.horizontalAdvance(WaitingMessage)) <= 3,
             qPrintable(QString::number(textBox.width())));
    QVERIFY(textBox.height() <= metrics.height());
    const int leftMargin = textBox.left();
    const int rightMargin = size.width() - 1 - textBox.right();
    QVERIFY2(qAbs(leftMargin - rightMargin) <= 2,
             qPrintable(QStringLiteral("margins %1 and %2").arg(leftMargin).arg(rightMargin)));
    const int topMargin = textBox.top();
    const int bottomMargin = size.height() - 1 - textBox.bottom();
    QVERIFY2(qAbs(topMargin - bottomMargin) <= metrics.height() / 2,
             qPrintable(QStringLiteral("margins %1 and %2").arg(topMargin).arg(bottomMargin)));

    // No banner: the rows along the top edge stay black.
    QVERIFY(textBox.top() > bannerHeight(widget));
}

void tst_Painting::emptyImageShowsWaitingMessageAgain_data()
{
    QTest::addColumn<QImage>("empty");
    QTest::newRow("null image") << QImage();
    QTest::newRow("zero width") << QImage(0, 400, QImage::Format_RGB32);
    QTest::newRow("zero height") << QImage(550, 0, QImage::Format_RGB32);
}

void tst_Painting::emptyImageShowsWaitingMessageAgain()
{
    QFETCH(QImage, empty);
    CorvaneWidget fresh;
    const QImage waiting = grabbed(fresh);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    probe.deliver(filledImage(widget.size(), qRgb(40, 90, 160)), probe.curScale());
    QVERIFY(grabbed(widget) != waiting);

    probe.deliver(empty, probe.curScale());
    QVERIFY(probe.pixmap().isNull());
    QCOMPARE(grabbed(widget), waiting);
}

void tst_Painting::naturalSizeAtOffset_data()
{
    QTest::addColumn<QPoint>("drag");
    QTest::newRow("at the origin") << QPoint(0, 0);
    QTest::newRow("dragged right and down") << QPoint(30, 10);
    QTest::newRow("dragged left and up") << QPoint(-25, -7);
}

void tst_Painting::naturalSizeAtOffset()
{
    QFETCH(QPoint, drag);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    const QImage source = codedImage(widget.size());
    probe.deliver(source, probe.curScale());

    const QPoint start(200, 150);
    InputEvents::press(widget, start, Qt::LeftButton, Qt::NoButton);
    InputEvents::move(widget, start + drag, Qt::LeftButton);
    QCOMPARE(probe.pixmapOffset(), drag);

    // Below the banner, window pixel (x, y) shows image pixel (x, y) - drag, black off the image.
    const QImage image = grabbed(widget);
    for (int y = bannerHeight(widget); y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint from = QPoint(x, y) - drag;
            const QRgb expected = source.rect().contains(from) ? source.pixel(from) : qRgb(0, 0, 0);
            if (image.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("window pixel %1, %2").arg(x).arg(y)));
        }
    }
}

void tst_Painting::previewGeometry_data()
{
    QTest::addColumn<double>("zoomFactor");
    QTest::addColumn<QRect>("preview"); // where the scaled 550 x 400 image lies, in window pixels

    // The drawn size is the exact scale times the image, about 687.5 x 500 and 440 x 320; its
    // corner is placed by the truncated size, 687 x 499 and 440 x 320.
    QTest::newRow("one zoom in") << ZoomInFactor << QRect(-68, -49, 687, 499);
    QTest::newRow("one zoom out") << ZoomOutFactor << QRect(55, 40, 440, 320);
}

void tst_Painting::previewGeometry()
{
    QFETCH(double, zoomFactor);
    QFETCH(QRect, preview);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    probe.deliver(codedImage(widget.size()), DefaultScale);
    probe.zoom(zoomFactor);
    const double scaleFactor = 1 / zoomFactor;

    // Each window pixel shows the image pixel under its centre, unsmoothed, and black off the
    // image (-1); a centre within a hundredth of a pixel of an edge may show either neighbour.
    const auto allowed = [scaleFactor](int windowPixel, int corner, int size) {
        const double at = (windowPixel + 0.5 - corner) / scaleFactor;
        const int under = int(std::floor(at));
        QList<int> pixels { under };
        if (at - under < 0.01)
            pixels << under - 1;
        if (at - under > 0.99)
            pixels << under + 1;
        for (int &pixel : pixels)
            pixel = pixel >= 0 && pixel < size ? pixel : -1;
        return pixels;
    };
    const QImage image = grabbed(widget);
    for (int y = bannerHeight(widget); y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint shown = decode(image.pixel(x, y));
            const QList<int> columns = allowed(x, preview.x(), 550);
            const QList<int> rows = allowed(y, preview.y(), 400);
            const bool right = shown == QPoint(-1, -1)
                ? columns.contains(-1) || rows.contains(-1)
                : columns.contains(shown.x()) && rows.contains(shown.y());
            if (!right)
                QFAIL(qPrintable(QStringLiteral("window pixel %1, %2 shows %3, %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(shown.x())
                                     .arg(shown.y())));
        }
    }
}

void tst_Painting::bannerBox_data()
{
    QTest::addColumn<int>("width");
    const int textWidth = QFontMetrics(QApplication::font()).horizontalAdvance(BannerText);
    QTest::newRow("wider than the text") << textWidth + 40;
    QTest::newRow("wider by an odd number") << textWidth + 41;
    QTest::newRow("550 wide") << 550;
    QTest::newRow("300 wide") << 300;
}

void tst_Painting::bannerBox()
{
    QFETCH(int, width);
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.resize(width, 200);
    probe.deliver(filledImage(widget.size(), qRgb(255, 255, 255)), probe.curScale());

    const QFontMetrics metrics(widget.font());
    const int textWidth = metrics.horizontalAdvance(BannerText);
    const int boxHeight = metrics.lineSpacing() + 5;
    const QImage image = grabbed(widget);

    // Black at alpha 127 halves white to 128 (alpha 128 would give 127). The rows below the
    // text show the box alone.
    const QRgb shaded = qRgb(128, 128, 128);
    const QRgb white = qRgb(255, 255, 255);
    const int boxLeft = qMax(0, (width - textWidth) / 2 - 5);
    const int boxRight = qMin(width, (width - textWidth) / 2 - 5 + textWidth + 10);
    for (int y = metrics.lineSpacing(); y < boxHeight + 2; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inBox = y < boxHeight && x >= boxLeft && x < boxRight;
            if (image.pixel(x, y) != (inBox ? shaded : white))
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2 is %3")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 0, 16)));
        }
    }

    // The box is centred: equal margins, or one more on the right of an odd difference.
    if (textWidth + 10 <= width) {
        const int rightMargin = width - boxRight;
        QVERIFY(rightMargin == boxLeft || rightMargin == boxLeft + 1);
    }

    // The text's rows: shaded or lighter inside the box (white text over it), white outside.
    for (int y = 0; y < metrics.lineSpacing(); ++y) {
        for (int x = 0; x < width; ++x) {
            const int grey = qRed(image.pixel(x, y));
            const bool inBox = x >= boxLeft && x < boxRight;
            QVERIFY(inBox ? grey >= 128 : grey == 255);
        }
    }
    // The text is drawn in white: much of it lighter than the box could make white pixels.
    int lightPixels = 0;
    for (int y = 0; y < metrics.lineSpacing(); ++y)
        for (int x = boxLeft; x < boxRight; ++x)
            lightPixels += qRed(image.pixel(x, y)) >= 224;
    QVERIFY(lightPixels > 200);
}

void tst_Painting::bannerTextStart()
{
    // The same text in a wide and in a too narrow window: the narrow window shows the wide
    // window's text moved left by the difference of the two text starts.
    const QFontMetrics metrics(CorvaneWidget().font());
    const int textWidth = metrics.horizontalAdvance(BannerText);
    const int wide = textWidth + 40;
    // An odd overhang shows the halving truncated toward zero, not rounded down.
    const int narrow = (textWidth - 300) % 2 == 1 ? 300 : 301;
    const int wideStart = (wide - textWidth) / 2;
    const int narrowStart = -((textWidth - narrow) / 2);
    QVERIFY(narrowStart < 0);

    QImage pictures[2];
    const int widths[2] = { wide, narrow };
    for (int i = 0; i < 2; ++i) {
        CorvaneWidget widget;
        CorvaneWidgetProbe probe(widget);
        widget.resize(widths[i], 100);
        probe.deliver(filledImage(widget.size(), qRgb(255, 255, 255)), probe.curScale());
        pictures[i] = grabbed(widget);
    }
    const int shift = wideStart - narrowStart;
    for (int y = 0; y < metrics.lineSpacing() + 5; ++y) {
        for (int x = 0; x < narrow; ++x) {
            if (pictures[1].pixel(x, y) != pictures[0].pixel(x + shift, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2 moved").arg(x).arg(y)));
        }
    }
}

void tst_Painting::bannerUntouchedByPreview()
{
    // Over a white image, the magnified preview is white everywhere: only the banner can differ.
    CorvaneWidget natural;
    CorvaneWidgetProbe naturalProbe(natural);
    naturalProbe.deliver(filledImage(natural.size(), qRgb(255, 255, 255)), DefaultScale);

    CorvaneWidget zoomed;
    CorvaneWidgetProbe zoomedProbe(zoomed);
    zoomedProbe.deliver(filledImage(zoomed.size(), qRgb(255, 255, 255)), DefaultScale);
    zoomedProbe.zoom(ZoomInFactor);
    zoomedProbe.zoom(ZoomInFactor);

    QCOMPARE(grabbed(zoomed), grabbed(natural));
}

void tst_Painting::previewBeyondPixelRange_data()
{
    QTest::addColumn<double>("pixmapScale");
    QTest::addColumn<int>("zoomSteps"); // positive: zoom in, negative: zoom out
    QTest::addColumn<bool>("previewShown");

    // Zooming out stops at a scale that keeps the preview in range: the image of a scale 69 or
    // 200 steps in, shown at the default scale, shrinks it as far.
    const auto stepsIn = [](int steps) {
        double scale = DefaultScale;
        for (int i = 0; i < steps; ++i)
            scale *= ZoomInFactor;
        return scale;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("68 steps in") << DefaultScale << 68 << true;
    QTest::newRow("69 steps in") << DefaultScale << 69 << false;
    QTest::newRow("image 69 steps in") << stepsIn(69) << 0 << false;
    QTest::newRow("image 200 steps in") << stepsIn(200) << 0 << false;
    QTest::newRow("scale factor 0") << 0.0 << 0 << false;
    QTest::newRow("scale factor infinite") << infinity << 0 << false;
    QTest::newRow("scale factor NaN") << std::numeric_limits<double>::quiet_NaN() << 0 << false;
}

void tst_Painting::previewBeyondPixelRange()
{
    QFETCH(double, pixmapScale);
    QFETCH(int, zoomSteps);
    QFETCH(bool, previewShown);

    // What the window shows without any picture: black and the banner.
    CorvaneWidget reference;
    CorvaneWidgetProbe referenceProbe(reference);
    referenceProbe.deliver(filledImage(reference.size(), qRgb(0, 0, 0)), referenceProbe.curScale());
    const QImage blackWithBanner = grabbed(reference);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    const QRgb colour = qRgb(200, 60, 20);
    probe.deliver(filledImage(widget.size(), colour), pixmapScale);
    for (int i = 0; i < qAbs(zoomSteps); ++i)
        probe.zoom(zoomSteps > 0 ? ZoomInFactor : ZoomOutFactor);
    const QImage image = grabbed(widget);

    if (previewShown) {
        // Magnified millions of times, one image pixel covers the window.
        for (int y = bannerHeight(widget); y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixel(x, y), colour);
    } else {
        QCOMPARE(image, blackWithBanner);
    }
}

void tst_Painting::standInForGivenBackImage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("drag");
    QTest::newRow("550 x 400") << QSize(550, 400) << QPoint();
    QTest::newRow("odd 301 x 151, dragged") << QSize(301, 151) << QPoint(13, -6);
}

// Asked for its image, the window lets go of it and draws from a copy reduced four times in each
// direction, each block of 4 x 4 window pixels showing the image pixel at its middle, where the
// image showed it.
void tst_Painting::standInForGivenBackImage()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, drag);
    CorvaneWidget widget;
    widget.resize(size);
    CorvaneWidgetProbe probe(widget);
    QImage source = codedImage(size);
    probe.deliver(source, probe.curScale());
    QVERIFY(!source.isDetached());
    const QPoint start(100, 100);
    InputEvents::press(widget, start, Qt::LeftButton, Qt::NoButton);
    InputEvents::move(widget, start + drag, Qt::LeftButton);

    probe.letGoOfPixmap();
    QVERIFY(source.isDetached());
    QCOMPARE(probe.pixmapReduction(), 4);
    QCOMPARE(probe.pixmap().size(), QSize((size.width() + 3) / 4, (size.height() + 3) / 4));

    const QImage image = grabbed(widget);
    for (int y = bannerHeight(widget); y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint at = QPoint(x, y) - drag;
            QPoint expected(-1, -1);
            if (source.rect().contains(at))
                expected = QPoint(std::min(at.x() / 4 * 4 + 2, size.width() - 1),
                                  std::min(at.y() / 4 * 4 + 2, size.height() - 1));
            const QPoint shown = decode(image.pixel(x, y));
            // The stand-in reaches up to three pixels beyond the image's right and bottom edges.
            const bool beyond = !source.rect().contains(at) && at.x() >= 0 && at.y() >= 0
                && at.x() < (size.width() + 3) / 4 * 4 && at.y() < (size.height() + 3) / 4 * 4;
            if (shown != expected && !beyond)
                QFAIL(qPrintable(QStringLiteral("window pixel %1, %2 shows %3, %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(shown.x())
                                     .arg(shown.y())));
        }
    }

    // Once asked, the stand-in stays what it is; the next image replaces it.
    probe.letGoOfPixmap();
    QCOMPARE(probe.pixmapReduction(), 4);
    InputEvents::release(widget, start + drag, Qt::LeftButton, Qt::NoButton);
    probe.deliver(source, probe.curScale());
    QCOMPARE(probe.pixmapReduction(), 1);
    QVERIFY(!source.isDetached());
}

void tst_Painting::memoryShortageNotice_data()
{
    QTest::addColumn<bool>("showingPicture");
    QTest::newRow("over the last picture") << true;
    QTest::newRow("in place of the waiting text") << false;
}

// One line centred where the waiting text goes, over the last picture, which stays as it was
// around it; the title says the same. Both go once a pass arrives.
void tst_Painting::memoryShortageNotice()
{
    QFETCH(bool, showingPicture);
    CorvaneWidget reference;
    CorvaneWidgetProbe referenceProbe(reference);
    const QImage picture = filledImage(reference.size(), qRgb(200, 180, 40));
    if (showingPicture)
        referenceProbe.deliver(picture, referenceProbe.curScale());
    const QImage before = grabbed(reference);

    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    if (showingPicture)
        probe.deliver(picture, probe.curScale());
    probe.reportMemoryShortage(QSize(7000, 7000));
    QCOMPARE(widget.windowTitle(), QStringLiteral("Corvane: ") + MemoryShortText);
    const QImage shown = grabbed(widget);

    const QFontMetrics metrics(widget.font());
    const QRect changed = differingBox(shown, before);
    QVERIFY(!changed.isEmpty());
    QVERIFY2(qAbs(changed.center().x() - widget.width() / 2) <= 3
                 && qAbs(changed.center().y() - widget.height() / 2) <= metrics.height() / 2,
             qPrintable(QStringLiteral("centred at %1, %2")
                            .arg(changed.center().x())
                            .arg(changed.center().y())));
    QVERIFY(changed.height() <= metrics.lineSpacing() + 8);
    // The whole line, not the waiting text: as wide as its text, with a box around it over a
    // picture.
    const int textWidth = metrics.horizontalAdvance(MemoryShortText);
    QVERIFY2(changed.width() >= textWidth - 3 && changed.width() <= textWidth + 12,
             qPrintable(QString::number(changed.width())));
    QVERIFY(lightPixelsIn(shown, changed) > 50);

    probe.deliver(picture, probe.curScale());
    QCOMPARE(probe.memoryShortSize(), QSize());
    QCOMPARE(widget.windowTitle(), QStringLiteral("Corvane"));
    referenceProbe.deliver(picture, referenceProbe.curScale());
    QCOMPARE(grabbed(widget), grabbed(reference));
}

// A paint whose painter cannot begin draws nothing: the title says that memory ran short, until
// a paint succeeds.
void tst_Painting::failedPaintInTitle()
{
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    probe.deliver(filledImage(widget.size(), qRgb(40, 90, 160)), probe.curScale());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QWidget::paintEngine")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QPainter::begin")));
    probe.paintWithoutDevice();
    QCOMPARE(widget.windowTitle(),
             QStringLiteral("Corvane: Not enough memory to show a 550 \u00d7 400 picture"));
    grabbed(widget);
    QCOMPARE(widget.windowTitle(), QStringLiteral("Corvane"));
}

// A failed paint is tried again on its own, without a request or a pass to prompt it: once memory
// is back, the next try paints and the title says so.
void tst_Painting::failedPaintTriedAgain()
{
    CorvaneWidget widget;
    CorvaneWidgetProbe probe(widget);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(waitUntilIdle(probe.worker()));
    // The last pass taken and painted: nothing is left to paint.
    QCoreApplication::sendPostedEvents();
    widget.repaint();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QWidget::paintEngine")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QPainter::begin")));
    probe.paintWithoutDevice();
    QCOMPARE(widget.windowTitle(),
             QStringLiteral("Corvane: Not enough memory to show a 550 \u00d7 400 picture"));
    QTRY_COMPARE_WITH_TIMEOUT(widget.windowTitle(), QStringLiteral("Corvane"), 60000);
}

QTEST_MAIN(tst_Painting)
#include "tst_painting.moc"

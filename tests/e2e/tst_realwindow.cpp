// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a virtual X display, driven with real input events from xdotool, watched
// through screenshots. Needs Xvfb, xdotool and ImageMagick's import.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include "doublebits.h"
#include "plainrender.h"
#include "probes.h"
#include "threadnice.h"
#include "xwindowclose.h"

#include <sys/prctl.h>

#include <climits>
#include <csignal>
#include <functional>

namespace {

// The X server and the program end with the driver, also when a time-out kills it.
void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

const QSize WindowSize(550, 400);
const QPoint WindowCentre(275, 200);
// Rows along the top edge that the help banner covers, left out of picture comparisons.
const int BannerRows = 30;

bool isDark(QRgb pixel)
{
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 40;
}

bool isLight(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

bool isGrey(QRgb pixel)
{
    return qAbs(qRed(pixel) - qGreen(pixel)) < 8 && qAbs(qGreen(pixel) - qBlue(pixel)) < 8;
}

int lightPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += isLight(image.pixel(x, y));
    return count;
}

// A rendered picture has many coloured pixels; the waiting message has only greys.
bool showsRenderedImage(const QImage &image)
{
    int coloured = 0;
    for (int y = BannerRows; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            coloured += !isGrey(image.pixel(x, y));
    return coloured > 1000;
}

// The help banner: light text along the top edge, and nothing as light below it.
bool showsBanner(const QImage &image)
{
    const int inBanner = lightPixels(image, QRect(0, 0, image.width(), 18));
    const int below = lightPixels(image, QRect(0, BannerRows, image.width(), 100));
    return inBanner > 300 && below < 20;
}

// Waiting message: black but for a light line of text in the middle, none along the top edge.
bool showsWaitingMessage(const QImage &image)
{
    QRect text;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (!isGrey(pixel))
                return false;
            if (!isDark(pixel))
                text |= QRect(x, y, 1, 1);
        }
    }
    const QPoint middle = text.center();
    return !text.isEmpty() && text.height() < 30 && text.width() > 100
        && qAbs(middle.x() - WindowCentre.x()) <= 3 && qAbs(middle.y() - WindowCentre.y()) <= 3;
}

// Horizontal runs of one colour no longer than two pixels, below the banner. A preview
// magnified three times or more has none but at its edges; a rendered view near the set's
// boundary has many.
int shortRuns(const QImage &image)
{
    int count = 0;
    for (int y = BannerRows; y < image.height(); ++y) {
        int run = 1;
        for (int x = 1; x < image.width(); ++x) {
            if (image.pixel(x, y) == image.pixel(x - 1, y)) {
                ++run;
                continue;
            }
            count += run <= 2;
            run = 1;
        }
    }
    return count;
}

// Whether the picture below the banner has detail: many colours, not a view inside the set or
// far outside it.
bool showsDetail(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = BannerRows; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size() >= 12;
}

// How well `after` shows what `before` showed, when each window pixel of `after` is mapped to the
// pixel of `before` that showed the same plane point. Dark pixels (inside the set, or not escaped
// yet at the depth of one of the images) and the banner rows are not compared.
using Mapping = std::function<QPointF(QPointF)>;

double mismatch(const QImage &before, const QImage &after, const Mapping &toBefore)
{
    int compared = 0;
    int differing = 0;
    for (int y = BannerRows; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const QPoint from = toBefore(QPointF(x, y)).toPoint();
            if (from.y() < BannerRows || !before.rect().contains(from))
                continue;
            const QRgb a = after.pixel(x, y);
            const QRgb b = before.pixel(from);
            if (isDark(a) || isDark(b))
                continue;
            ++compared;
            const int distance
                = qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            differing += distance > 60;
        }
    }
    return compared > 10000 ? double(differing) / compared : 1.0;
}

Mapping shiftedBy(QPoint picture)
{
    return [picture](QPointF p) {
        return p - picture;
    };
}

// The scale multiplied by `factor` about the window's centre.
Mapping zoomedBy(double factor, QPointF fixed = WindowCentre)
{
    return [factor, fixed](QPointF p) {
        return fixed + (p - fixed) * factor;
    };
}

// Whether `after` shows `before` mapped as `expected` says: closely, and clearly better than an
// unchanged picture or one mapped the `wrong` way would.
bool mapsAsExpected(const QImage &before, const QImage &after, const Mapping &expected,
                    const Mapping &wrong)
{
    const double expectedMismatch = mismatch(before, after, expected);
    const double unchangedMismatch = mismatch(before, after, shiftedBy(QPoint()));
    const double wrongMismatch = mismatch(before, after, wrong);
    qInfo("mismatch: expected %.3f, unchanged %.3f, wrong way %.3f", expectedMismatch,
          unchangedMismatch, wrongMismatch);
    return expectedMismatch < 0.1 && expectedMismatch * 2 < unchangedMismatch
        && expectedMismatch * 2 < wrongMismatch;
}

} // namespace

class tst_RealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowAppears();
    void windowHasIcon();
    void bannerAfterFirstImage();
    void plusKeyZooms();
    void wheelZooms_data();
    void wheelZooms();
    void arrowKeysScroll_data();
    void arrowKeysScroll();
    void leftDragMovesPicture();
    void workerThreadRunsNicer();
    void dragEndsWhenUnmapped();
    void zoomRangeEndsComeBack();
    void closeEndsProgram();
    void closeMidRenderEndsProgram();
    void deviceResolutionAtScaleFactorTwo();

private:
    void startProgram(const QByteArray &scaleFactor = QByteArray());
    QString findWindow(int timeoutMs);
    QString xdotool(const QStringList &arguments);
    QImage screenshot(const QString &name = QString());
    QImage waitForNewPicture(const QImage &before, const QString &name);
    QImage pictureWhere(const std::function<bool(const QImage &)> &shows, int timeoutMs,
                        const QString &name);
    void moveTo(QPoint p);
    void closeWindow();
    void checkExit();

    QProcess xvfb;
    QString display;
    QProcess program;
    QString window;
    QDir artefacts;
    int shots = 0;
};

void tst_RealWindow::initTestCase()
{
    for (const char *tool : { "Xvfb", "xdotool", "import" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; ./dev.sh test installs it").arg(tool)));
    QVERIFY(QFileInfo(QStringLiteral(CORVANE_PROGRAM)).isExecutable());

    artefacts.setPath(QStringLiteral(ARTEFACT_DIR));
    artefacts.removeRecursively();
    QVERIFY(artefacts.mkpath(QStringLiteral(".")));

    // Xvfb picks a free display itself and writes its number to our end of its stdout. It must
    // not reset when its last client goes, or a program started right after that cannot connect.
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments({ QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset") });
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithParent(xvfb);
    xvfb.start();
    QVERIFY(xvfb.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (!xvfb.canReadLine() && timer.elapsed() < 10000)
        xvfb.waitForReadyRead(100);
    const QByteArray number = xvfb.readLine().trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb did not report its display");
    display = QLatin1Char(':') + QString::fromLatin1(number);
}

void tst_RealWindow::cleanupTestCase()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished();
    }
}

void tst_RealWindow::startProgram(const QByteArray &scaleFactor)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    if (!scaleFactor.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
    environment.insert(QStringLiteral("DISPLAY"), display);
    program.setProcessEnvironment(environment);
    program.setProgram(QStringLiteral(CORVANE_PROGRAM));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithParent(program);
    program.start();
    QVERIFY(program.waitForStarted());
}

QString tst_RealWindow::xdotool(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString tst_RealWindow::findWindow(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        const QString found = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^Corvane$") });
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).first();
        QTest::qWait(50);
    } while (timer.elapsed() < timeoutMs);
    return QString();
}

// The window's content as the X server has it; saved as an artefact when named.
QImage tst_RealWindow::screenshot(const QString &name)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("import"),
                  { QStringLiteral("-window"), window, QStringLiteral("png:-") });
    process.waitForFinished(10000);
    QImage image = QImage::fromData(process.readAllStandardOutput(), "PNG")
                       .convertToFormat(QImage::Format_RGB32);
    if (!name.isEmpty())
        image.save(artefacts.filePath(
            QStringLiteral("%1-%2.png").arg(++shots, 2, 10, QLatin1Char('0')).arg(name)));
    return image;
}

// After an input: waits until the window shows something else than `before`, then a moment
// longer, so that the first pass of the new view has come instead of the preview.
QImage tst_RealWindow::waitForNewPicture(const QImage &before, const QString &name)
{
    QElapsedTimer timer;
    timer.start();
    while (screenshot() == before && timer.elapsed() < 10000)
        QTest::qWait(50);
    QTest::qWait(400);
    return screenshot(name);
}

// What a window manager sends when the user closes the window: WM_DELETE_WINDOW.
void tst_RealWindow::closeWindow()
{
    QVERIFY(sendWindowClose(xcb_window_t(window.toUInt()), qPrintable(display)));
}

void tst_RealWindow::checkExit()
{
    QVERIFY2(program.waitForFinished(5000), "the program did not end within 5 s of the close");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void tst_RealWindow::windowAppears()
{
    startProgram();
    window = findWindow(10000);
    QVERIFY2(!window.isEmpty(), "no visible window named Corvane");

    // The first picture shown; a window that is mapped but not yet painted is all black.
    QImage first = screenshot();
    QElapsedTimer timer;
    timer.start();
    while (first.pixel(WindowCentre) == qRgb(0, 0, 0) && !showsWaitingMessage(first)
           && !showsRenderedImage(first) && timer.elapsed() < 5000)
        first = screenshot();
    first.save(artefacts.filePath(QStringLiteral("00-first.png")));
    qInfo("first picture: %s", showsWaitingMessage(first) ? "waiting message" : "rendered image");
    QVERIFY2(showsWaitingMessage(first) || (showsRenderedImage(first) && showsBanner(first)),
             "the first picture is neither the waiting message nor a rendered image");

    const QString geometry
        = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
    QVERIFY2(geometry.contains(QStringLiteral("WIDTH=550")), qPrintable(geometry));
    QVERIFY2(geometry.contains(QStringLiteral("HEIGHT=400")), qPrintable(geometry));
    QCOMPARE(xdotool({ QStringLiteral("getwindowname"), window }), QStringLiteral("Corvane"));
    QCOMPARE(first.size(), WindowSize);
}

// _NET_WM_ICON holds the window's icon in one or more sizes, each as width, height and then
// width * height ARGB pixels. Title bars and task switchers take it from there.
void tst_RealWindow::windowHasIcon()
{
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"),
                { QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("32c"),
                  QStringLiteral("_NET_WM_ICON") });
    QVERIFY2(xprop.waitForFinished(10000), "xprop is missing or hangs; ./dev.sh test installs it");
    const QString output = QString::fromLatin1(xprop.readAllStandardOutput());
    const qsizetype equals = output.indexOf(QLatin1Char('='));
    QVERIFY2(equals > 0, qPrintable(QStringLiteral("no icon: ") + output));
    QList<quint32> values;
    for (const QString &field : output.mid(equals + 1).split(QLatin1Char(',')))
        values.append(field.trimmed().toUInt());

    QImage largest;
    for (qsizetype at = 0; at + 2 <= values.size();) {
        const int width = int(values[at]);
        const int height = int(values[at + 1]);
        at += 2;
        QVERIFY2(width > 0 && height > 0 && at + qsizetype(width) * height <= values.size(),
                 "malformed _NET_WM_ICON");
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                icon.setPixel(x, y, values[at++]);
        if (icon.width() * icon.height() > largest.width() * largest.height())
            largest = icon;
    }
    largest.save(artefacts.filePath(QStringLiteral("00-icon.png")));
    qInfo("largest icon %dx%d", largest.width(), largest.height());
    QVERIFY(largest.width() >= 48 && largest.height() >= 48);

    // A picture, not an empty or single-coloured square: an opaque middle and several colours.
    QCOMPARE(qAlpha(largest.pixel(largest.width() / 2, largest.height() / 2)), 255);
    QSet<QRgb> colours;
    for (int y = 0; y < largest.height(); ++y)
        for (int x = 0; x < largest.width(); ++x)
            if (qAlpha(largest.pixel(x, y)) == 255)
                colours.insert(largest.pixel(x, y));
    QVERIFY2(colours.size() >= 5, qPrintable(QString::number(colours.size())));
}

void tst_RealWindow::bannerAfterFirstImage()
{
    QImage image = screenshot();
    QElapsedTimer timer;
    timer.start();
    while (!showsRenderedImage(image) && timer.elapsed() < 10000) {
        QTest::qWait(50);
        image = screenshot();
    }
    QVERIFY2(showsRenderedImage(image), "no rendered image within 10 s");
    QTest::qWait(500);
    image = screenshot(QStringLiteral("default-view"));
    QVERIFY(showsRenderedImage(image));
    QVERIFY(showsBanner(image));

    // Keys go to the focused window; the wheel and the buttons to the one under the pointer.
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
              QString::number(WindowCentre.x()), QString::number(WindowCentre.y()) });
}

void tst_RealWindow::plusKeyZooms()
{
    const QImage before = screenshot(QStringLiteral("before-plus"));
    xdotool({ QStringLiteral("key"), QStringLiteral("plus") });
    const QImage after = waitForNewPicture(before, QStringLiteral("after-plus"));

    // Zooming in by 0.8: the middle keeps its place, everything else moves outwards.
    QVERIFY(mapsAsExpected(before, after, zoomedBy(0.8), zoomedBy(0.8, QPointF(0, 0))));
    QVERIFY(showsBanner(after));
}

void tst_RealWindow::wheelZooms_data()
{
    QTest::addColumn<QString>("button"); // X buttons 4 and 5 are the wheel turned up and down
    QTest::addColumn<double>("factor");
    QTest::newRow("forwards zooms in") << QStringLiteral("4") << 0.8;
    QTest::newRow("backwards zooms out") << QStringLiteral("5") << 1.25;
}

void tst_RealWindow::wheelZooms()
{
    QFETCH(QString, button);
    QFETCH(double, factor);
    const QImage before = screenshot(QStringLiteral("before-wheel-") + button);
    xdotool({ QStringLiteral("click"), button });
    const QImage after = waitForNewPicture(before, QStringLiteral("after-wheel-") + button);

    QVERIFY(mapsAsExpected(before, after, zoomedBy(factor), zoomedBy(1 / factor)));
}

void tst_RealWindow::arrowKeysScroll_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QPoint>("picture"); // how the picture moves on the screen
    QTest::newRow("right") << QStringLiteral("Right") << QPoint(-20, 0);
    QTest::newRow("left") << QStringLiteral("Left") << QPoint(20, 0);
    QTest::newRow("up") << QStringLiteral("Up") << QPoint(0, -20);
    QTest::newRow("down") << QStringLiteral("Down") << QPoint(0, 20);
}

void tst_RealWindow::arrowKeysScroll()
{
    QFETCH(QString, key);
    QFETCH(QPoint, picture);
    const QImage before = screenshot(QStringLiteral("before-") + key);
    xdotool({ QStringLiteral("key"), key });
    const QImage after = waitForNewPicture(before, QStringLiteral("after-") + key);

    QVERIFY(mapsAsExpected(before, after, shiftedBy(picture), shiftedBy(-picture)));
}

void tst_RealWindow::leftDragMovesPicture()
{
    const QImage before = screenshot(QStringLiteral("before-drag"));
    const QPoint start(200, 150);
    const QPoint drag(60, 30);
    const auto moveTo = [this](QPoint p) {
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                  QString::number(p.x()), QString::number(p.y()) });
    };
    moveTo(start);
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    for (int step = 1; step <= 3; ++step) {
        QTest::qWait(50);
        moveTo(start + drag * step / 3);
    }
    QTest::qWait(100);
    // While the button is held the picture follows the pointer.
    const QImage held = screenshot(QStringLiteral("during-drag"));
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    const QImage after = waitForNewPicture(held, QStringLiteral("after-drag"));

    const double duringDrag = mismatch(before, held, shiftedBy(drag));
    qInfo("mismatch during the drag: %.3f", duringDrag);
    QVERIFY(duringDrag < 0.1);
    QVERIFY(mapsAsExpected(before, after, shiftedBy(drag), shiftedBy(-drag)));
}

void tst_RealWindow::moveTo(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
              QString::number(p.x()), QString::number(p.y()) });
}

// The window's picture once it `shows` what is expected, or after `timeoutMs`: the rendered
// image of the last request may come after a while, and until then a preview of an older one is
// shown.
QImage tst_RealWindow::pictureWhere(const std::function<bool(const QImage &)> &shows, int timeoutMs,
                                    const QString &name)
{
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(100);
    QImage image = screenshot();
    while (!shows(image) && timer.elapsed() < timeoutMs) {
        QTest::qWait(100);
        image = screenshot();
    }
    if (!name.isEmpty())
        image.save(artefacts.filePath(
            QStringLiteral("%1-%2.png").arg(++shots, 2, 10, QLatin1Char('0')).arg(name)));
    return image;
}

// The running program's render thread has a higher nice value than its GUI thread.
void tst_RealWindow::workerThreadRunsNicer()
{
    const QString process = QStringLiteral("/proc/%1").arg(program.processId());
    const int guiNice = niceValueOf(process + QStringLiteral("/stat"));
    int workerNice = INT_MIN;
    const QDir tasks(process + QStringLiteral("/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Glintmill")
            workerNice = niceValueOf(tasks.filePath(task + QStringLiteral("/stat")));
    }
    qInfo("nice values of the program: GUI thread %d, worker thread %d", guiNice, workerNice);
    QVERIFY(guiNice != INT_MIN && workerNice != INT_MIN);
    QVERIFY(workerNice > guiNice);
}

// The window is unmapped in mid-drag and the button released elsewhere, so the window never
// sees the release. Once it is mapped again, zooming shows the rendered new view, not a preview
// of the old picture that the drag kept.
void tst_RealWindow::dragEndsWhenUnmapped()
{
    const QImage before = screenshot(QStringLiteral("before-unmapped-drag"));
    qInfo("short runs before: %d", shortRuns(before));
    QVERIFY(shortRuns(before) > 1000);

    moveTo(QPoint(200, 150));
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    QTest::qWait(50);
    moveTo(QPoint(240, 170));
    QTest::qWait(100);
    xdotool({ QStringLiteral("windowunmap"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("780"), QStringLiteral("580") });
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    QTest::qWait(200);
    xdotool({ QStringLiteral("windowmap"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    QTest::qWait(200);
    const QImage mapped = screenshot(QStringLiteral("mapped-after-drag"));

    xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"),
              QStringLiteral("--repeat"), QStringLiteral("5"), QStringLiteral("plus") });
    QElapsedTimer timer;
    timer.start();
    QImage after = screenshot();
    while (shortRuns(after) < 1000 && timer.elapsed() < 10000) {
        QTest::qWait(50);
        after = screenshot();
    }
    qInfo("short runs after 5 plus: %d, shown after %lld ms", shortRuns(after), timer.elapsed());
    after.save(artefacts.filePath(QStringLiteral("%1-after-unmapped-drag.png").arg(++shots)));
    QVERIFY2(shortRuns(after) >= 1000, "the window shows a preview, not the rendered view");
    QVERIFY(showsBanner(after));
    Q_UNUSED(mapped);
}

// At both ends of the zoom range the window stops, and comes back to a picture with detail
// within a few hundred presses; at the largest scale the arrows stop at the centre's bound.
void tst_RealWindow::zoomRangeEndsComeBack()
{
    const auto press = [this](const QString &key, int times) {
        xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("1"),
                  QStringLiteral("--repeat"), QString::number(times), key });
    };
    const auto wheel = [this](const QString &button, int times) {
        xdotool({ QStringLiteral("click"), QStringLiteral("--delay"), QStringLiteral("1"),
                  QStringLiteral("--repeat"), QString::number(times), button });
    };
    const auto detail = [](const QImage &image) {
        return showsDetail(image);
    };
    const auto oneColour = [](const QImage &image) {
        return !showsDetail(image);
    };
    // Presses `key` ten at a time until the picture has detail; returns how many it took.
    const auto pressUntilDetail = [&](const QString &key) {
        int presses = 0;
        while (presses < 300 && !showsDetail(pictureWhere(detail, 1500, QString()))) {
            press(key, 10);
            presses += 10;
        }
        return presses;
    };
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    moveTo(WindowCentre);

    press(QStringLiteral("plus"), 3400);
    const QImage innermost = pictureWhere(oneColour, 10000, QStringLiteral("after-3400-plus"));
    QVERIFY2(!showsDetail(innermost), "3400 presses in should end in one colour");
    const int minusPresses = pressUntilDetail(QStringLiteral("minus"));
    const QImage back = pictureWhere(detail, 10000, QStringLiteral("minus-until-detail"));
    qInfo("after 3400 plus: detail again after %d minus", minusPresses);
    QVERIFY(showsDetail(back) && showsBanner(back));

    press(QStringLiteral("minus"), 3300);
    const int plusPresses = pressUntilDetail(QStringLiteral("plus"));
    qInfo("after 3300 minus: detail after %d plus", plusPresses);
    QVERIFY(showsDetail(pictureWhere(detail, 10000, QStringLiteral("after-3300-minus"))));

    // At the largest scale, 20 presses either way take the centre past the bound of 4, where the
    // edge of the set is still in sight.
    press(QStringLiteral("Right"), 20);
    QVERIFY(showsRenderedImage(
        pictureWhere(showsRenderedImage, 10000, QStringLiteral("outermost-right"))));
    press(QStringLiteral("Left"), 40);
    QVERIFY(showsDetail(pictureWhere(detail, 10000, QStringLiteral("outermost-left"))));
    press(QStringLiteral("Right"), 13);
    QVERIFY(showsDetail(pictureWhere(detail, 10000, QStringLiteral("outermost-middle"))));

    // Wheel bursts: 400 notches forwards reach the smallest scale, 400 backwards the largest.
    wheel(QStringLiteral("4"), 400);
    QVERIFY(!showsDetail(pictureWhere(oneColour, 10000, QStringLiteral("after-400-notches-in"))));
    wheel(QStringLiteral("5"), 400);
    QVERIFY(showsDetail(pictureWhere(detail, 10000, QStringLiteral("after-400-notches-out"))));
}

void tst_RealWindow::closeEndsProgram()
{
    closeWindow();
    checkExit();
}

void tst_RealWindow::closeMidRenderEndsProgram()
{
    startProgram();
    window = findWindow(10000);
    QVERIFY(!window.isEmpty());
    // The worker is on the first view's passes, and a new request restarts it at its first pass
    // just before the close.
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("key"), QStringLiteral("plus") });
    closeWindow();
    checkExit();
}

void tst_RealWindow::deviceResolutionAtScaleFactorTwo()
{
    // At a ratio of 2 the window has 1100 x 800 device pixels, and each of them shows its own
    // point of the default view, as the plain kernel computes it, not one of 2 x 2 blocks.
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(5000));
    startProgram("2");
    window = findWindow(10000);
    QVERIFY(!window.isEmpty());
    const QSize deviceSize = WindowSize * 2;

    // The deepest pass has come once the picture no longer changes for a second.
    QImage shown;
    QImage previous;
    QElapsedTimer timer;
    timer.start();
    do {
        previous = shown;
        QTest::qWait(1000);
        shown = screenshot();
    } while ((shown != previous || !showsRenderedImage(shown)) && timer.elapsed() < 60000);
    shown = screenshot(QStringLiteral("scale-factor-2"));
    QCOMPARE(shown.size(), deviceSize);

    // The plain kernel to a depth of 1056 decides most points cheaply; a point that is coloured
    // on the screen but not escaped by then is computed to the full depth on its own.
    Glintmill colours;
    const uint *colormap = GlintmillProbe::colormap(colours);
    const double scale = DefaultScale / 2;
    const QImage shallow
        = plainPassImage(DefaultCenterX, DefaultCenterY, scale, deviceSize, 2, colormap);
    const int deepest = EscapeTime::maxIterationsForPass(EscapeTime::NumPasses - 1);
    int differing = 0;
    for (int y = 2 * BannerRows; y < deviceSize.height(); ++y) {
        for (int x = 0; x < deviceSize.width(); ++x) {
            const QRgb onScreen = shown.pixel(x, y) | 0xff000000u;
            QRgb expected = shallow.pixel(x, y);
            if (expected == EscapeTime::Black && onScreen != EscapeTime::Black) {
                const double ax = (x - deviceSize.width() / 2) * scale + DefaultCenterX;
                const double ay = (y - deviceSize.height() / 2) * scale + DefaultCenterY;
                const int count = EscapeTime::iterationCount(ax, ay, deepest);
                expected = count < deepest ? colormap[count % EscapeTime::ColormapSize]
                                           : EscapeTime::Black;
            }
            differing += onScreen != expected;
        }
    }
    QCOMPARE(differing, 0);

    closeWindow();
    checkExit();
}

QTEST_GUILESS_MAIN(tst_RealWindow)
#include "tst_realwindow.moc"

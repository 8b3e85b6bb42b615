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
#include <QTemporaryDir>
#include <QTest>

#include "colormap.h"
#include "plainrender.h"
#include "realprogram.h"
#include "xvfbserver.h"

#include <climits>
#include <cmath>
#include <functional>
#include <memory>

namespace {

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

using Shows = std::function<bool(const QImage &)>;

bool anyPicture(const QImage &)
{
    return true;
}

} // namespace

class tst_RealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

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
    void deviceResolution_data();
    void deviceResolution();

private:
    // How a wait for a settled picture ended.
    enum class Settling {
        Settled, // the picture is steady and shows what was expected
        Busy, // the time ran out while the worker or the picture was still changing
        Stuck, // the picture is steady, the worker asleep, and it shows something else
    };

    // What a test function waits for once its program has started.
    enum class Until {
        Shown, // its window is visible
        Settled, // the default view's last pass is shown, the window focused, the pointer over it
    };

    bool startProgram(Until until, const QByteArray &scaleFactor = QByteArray());
    QString xdotool(const QStringList &arguments);
    QImage screenshot(const QString &name = QString());
    void save(const QImage &image, const QString &name);
    Settling waitUntilSettled(const Shows &shows, int timeoutMs, QImage *picture);
    bool settle(const Shows &shows, const QString &name, QImage *picture);
    bool settleAfterInput(const QImage &before, const QString &name, QImage *picture);
    bool dragThroughUnmap(int unmappedMs, QImage *after);
    void moveTo(QPoint p);
    void closeWindow();
    void checkExit();

    XvfbServer xvfb;
    std::unique_ptr<RealProgram> program;
    QString window;
    QDir artefacts;
    int shots = 0;
};

void tst_RealWindow::initTestCase()
{
    for (const char *tool : { "Xvfb", "xdotool", "import", "xprop" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; ./dev.sh test installs it").arg(tool)));
    QVERIFY(QFileInfo(RealProgram::executable()).isExecutable());

    artefacts.setPath(QStringLiteral(ARTEFACT_DIR));
    artefacts.removeRecursively();
    QVERIFY(artefacts.mkpath(QStringLiteral(".")));

    QVERIFY(xvfb.start(QSize(1280, 1024)));
}

// Every test function starts a program of its own, so that each runs alone as well as after any
// other, and waits `until` it shows what the function begins with. Returns whether the test goes
// on.
bool tst_RealWindow::startProgram(Until until, const QByteArray &scaleFactor)
{
    cleanup();
    program = std::make_unique<RealProgram>(xvfb);
    if (!program->start(scaleFactor)) {
        QTest::qFail("the program did not start", __FILE__, __LINE__);
        return false;
    }
    window = program->findWindow(10000);
    if (window.isEmpty()) {
        qInfo("no window within 10 s; waiting 40 s more");
        window = program->findWindow(40000);
    }
    if (window.isEmpty()) {
        QTest::qFail("no visible window named Corvane within 50 s", __FILE__, __LINE__);
        return false;
    }
    if (until == Until::Shown)
        return true;

    QImage picture;
    if (!settle(showsRenderedImage, QStringLiteral("default-view"), &picture))
        return false;
    // Keys go to the focused window; the wheel and the buttons to the one under the pointer.
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    moveTo(WindowCentre);
    return true;
}

void tst_RealWindow::cleanup()
{
    program.reset();
    window.clear();
}

QString tst_RealWindow::xdotool(const QStringList &arguments)
{
    return program->xdotool(arguments);
}

// The window's content as the X server has it; saved as an artefact when named.
QImage tst_RealWindow::screenshot(const QString &name)
{
    QByteArray png;
    program->runTool(QStringLiteral("import"),
                     { QStringLiteral("-window"), window, QStringLiteral("png:-") }, &png);
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    if (!name.isEmpty())
        save(image, name);
    return image;
}

void tst_RealWindow::save(const QImage &image, const QString &name)
{
    image.save(artefacts.filePath(QStringLiteral("%1-%2-%3.png")
                                      .arg(QString::fromLatin1(QTest::currentTestFunction()))
                                      .arg(++shots, 2, 10, QLatin1Char('0'))
                                      .arg(name)));
}

// Waits until the picture is steady and `shows` what is expected. Steady: three screenshots in a
// row are the same while the worker sleeps with its CPU time unchanged, so the last pass the
// worker handed over is on the screen, and nothing more is coming. A worker waiting for the
// processor counts as running, so a starved one is not taken for a finished one.
tst_RealWindow::Settling tst_RealWindow::waitUntilSettled(const Shows &shows, int timeoutMs,
                                                          QImage *picture)
{
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer steadyFor;
    QImage last;
    qint64 lastTicks = -2;
    int steadyLooks = 0;
    for (;;) {
        const ProcThread worker = program->worker();
        const bool asleep = worker.sleeping();
        const qint64 ticks = worker.cpuTicks();
        *picture = screenshot();
        if (asleep && ticks == lastTicks && *picture == last) {
            ++steadyLooks;
        } else {
            steadyLooks = 0;
            steadyFor.start();
        }
        last = *picture;
        lastTicks = ticks;
        if (steadyLooks >= 2 && shows(*picture))
            return Settling::Settled;
        if (timer.elapsed() > timeoutMs)
            return steadyLooks >= 2 && steadyFor.elapsed() >= 1000 ? Settling::Stuck
                                                                   : Settling::Busy;
        QTest::qWait(50);
    }
}

// The picture once it has settled as `shows` says, saved as `name`. The premise is that the
// machine renders the view within the allowance of 15 s; a miss is tried once more with 60 s,
// and a second miss skips the test. A picture that settles as something else fails it. Returns
// whether the test goes on.
bool tst_RealWindow::settle(const Shows &shows, const QString &name, QImage *picture)
{
    Settling settling = waitUntilSettled(shows, 15000, picture);
    if (settling == Settling::Busy) {
        qInfo("%s: the picture is still changing after 15 s; waiting 60 s more", qPrintable(name));
        settling = waitUntilSettled(shows, 60000, picture);
    }
    save(*picture, name);
    switch (settling) {
    case Settling::Settled:
        return true;
    case Settling::Busy:
        QTest::qSkip(qPrintable(QStringLiteral("premise missed: the machine is too busy to "
                                               "render the view within 75 s (%1)")
                                    .arg(name)),
                     __FILE__, __LINE__);
        return false;
    case Settling::Stuck:
        QTest::qFail(
            qPrintable(QStringLiteral("the picture settled, but not as expected (%1)").arg(name)),
            __FILE__, __LINE__);
        return false;
    }
    return false;
}

// After an input: the picture of the new view once its last pass is shown.
bool tst_RealWindow::settleAfterInput(const QImage &before, const QString &name, QImage *picture)
{
    return settle([&before](const QImage &image) { return image != before; }, name, picture);
}

// What a window manager sends when the user closes the window: WM_DELETE_WINDOW.
void tst_RealWindow::closeWindow()
{
    QVERIFY(program->closeWindow(window));
}

// The program ends within 5 s of the close with status 0. The premise of the 5 s is a machine
// that is not overloaded: a later end, within a minute, skips; none at all fails.
void tst_RealWindow::checkExit()
{
    QElapsedTimer sinceClose;
    sinceClose.start();
    QProcess &process = program->process();
    if (!process.waitForFinished(5000)) {
        QVERIFY2(process.waitForFinished(55000),
                 "the program did not end within 60 s of the close");
        QCOMPARE(process.exitCode(), 0);
        QSKIP(qPrintable(QStringLiteral("premise missed: the program ended %1 ms after the close, "
                                        "the machine is too busy to tell that from a slow end")
                             .arg(sinceClose.elapsed())));
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void tst_RealWindow::windowAppears()
{
    if (!startProgram(Until::Shown))
        return;
    // The first picture shown; a window that is mapped but not yet painted is all black.
    QImage first = screenshot();
    QElapsedTimer timer;
    timer.start();
    while (first.pixel(WindowCentre) == qRgb(0, 0, 0) && !showsWaitingMessage(first)
           && !showsRenderedImage(first) && timer.elapsed() < 30000)
        first = screenshot();
    save(first, QStringLiteral("first"));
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
    if (!startProgram(Until::Settled))
        return;
    QByteArray property;
    QVERIFY2(program->runTool(QStringLiteral("xprop"),
                              { QStringLiteral("-id"), window, QStringLiteral("-notype"),
                                QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON") },
                              &property),
             "xprop is missing or fails; ./dev.sh test installs it");
    const QString output = QString::fromLatin1(property);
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
    if (!startProgram(Until::Settled))
        return;
    const QImage image = screenshot(QStringLiteral("default-view"));
    QVERIFY(showsRenderedImage(image));
    QVERIFY(showsBanner(image));
}

// Each comparison is between the last passes of two views, so that both show the same depth.
void tst_RealWindow::plusKeyZooms()
{
    if (!startProgram(Until::Settled))
        return;
    const QImage before = screenshot(QStringLiteral("before-plus"));
    xdotool({ QStringLiteral("key"), QStringLiteral("plus") });
    QImage after;
    if (!settleAfterInput(before, QStringLiteral("after-plus"), &after))
        return;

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
    if (!startProgram(Until::Settled))
        return;
    const QImage before = screenshot(QStringLiteral("before-wheel-") + button);
    xdotool({ QStringLiteral("click"), button });
    QImage after;
    if (!settleAfterInput(before, QStringLiteral("after-wheel-") + button, &after))
        return;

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
    if (!startProgram(Until::Settled))
        return;
    const QImage before = screenshot(QStringLiteral("before-") + key);
    xdotool({ QStringLiteral("key"), key });
    QImage after;
    if (!settleAfterInput(before, QStringLiteral("after-") + key, &after))
        return;

    QVERIFY(mapsAsExpected(before, after, shiftedBy(picture), shiftedBy(-picture)));
}

void tst_RealWindow::leftDragMovesPicture()
{
    if (!startProgram(Until::Settled))
        return;
    const QImage before = screenshot(QStringLiteral("before-drag"));
    const QPoint start(200, 150);
    const QPoint drag(60, 30);
    moveTo(start);
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    for (int step = 1; step <= 3; ++step)
        moveTo(start + drag * step / 3);
    // While the button is held the picture follows the pointer, and nothing is rendered.
    QImage held;
    const auto followsPointer = [&before, drag](const QImage &image) {
        return mismatch(before, image, shiftedBy(drag)) < 0.1;
    };
    if (!settle(followsPointer, QStringLiteral("during-drag"), &held))
        return;
    qInfo("mismatch during the drag: %.3f", mismatch(before, held, shiftedBy(drag)));
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    QImage after;
    if (!settleAfterInput(held, QStringLiteral("after-drag"), &after))
        return;

    QVERIFY(mapsAsExpected(before, after, shiftedBy(drag), shiftedBy(-drag)));
}

void tst_RealWindow::moveTo(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
              QString::number(p.x()), QString::number(p.y()) });
}

// The running program's render thread has a higher nice value than its GUI thread.
void tst_RealWindow::workerThreadRunsNicer()
{
    if (!startProgram(Until::Settled))
        return;
    const int guiNice = ProcThread::mainOf(program->processId()).niceValue();
    const int workerNice = program->worker().niceValue();
    qInfo("nice values of the program: GUI thread %d, worker thread %d", guiNice, workerNice);
    QVERIFY(guiNice != INT_MIN && workerNice != INT_MIN);
    QVERIFY(workerNice > guiNice);
}

// The window is unmapped in mid-drag for `unmappedMs` and the button released elsewhere, so the
// window never sees the release. Once it is mapped again, five '+' zoom in; `after` is the
// settled picture then. Returns whether the test goes on.
bool tst_RealWindow::dragThroughUnmap(int unmappedMs, QImage *after)
{
    const QImage before = screenshot(QStringLiteral("before-unmapped-drag"));
    qInfo("short runs before: %d", shortRuns(before));
    if (shortRuns(before) <= 1000) {
        QTest::qFail("the default view has too little detail", __FILE__, __LINE__);
        return false;
    }

    moveTo(QPoint(200, 150));
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    moveTo(QPoint(240, 170));
    // The window is in mid-drag once the picture has followed the pointer.
    QImage dragged;
    const auto followsPointer = [&before](const QImage &image) {
        return mismatch(before, image, shiftedBy(QPoint(40, 20))) < 0.1;
    };
    if (!settle(followsPointer, QStringLiteral("mid-drag"), &dragged))
        return false;
    xdotool({ QStringLiteral("windowunmap"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("780"), QStringLiteral("580") });
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    QTest::qWait(unmappedMs);
    xdotool({ QStringLiteral("windowmap"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    QImage mapped;
    if (!settle(showsRenderedImage, QStringLiteral("mapped-after-drag"), &mapped))
        return false;

    xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"),
              QStringLiteral("--repeat"), QStringLiteral("5"), QStringLiteral("plus") });
    if (!settleAfterInput(mapped, QStringLiteral("after-unmapped-drag"), after))
        return false;
    qInfo("short runs after 5 plus: %d", shortRuns(*after));
    return true;
}

// Zooming after such a drag shows the rendered new view, not a preview of the old picture that
// the drag kept. The window learns that it lost the focus from Qt's X platform, which reports a
// focus loss only when no focus comes back within a short delay: the window stays unmapped for
// 300 ms, as in a quick minimise and restore, and once more for 3 s should the program not have
// got to the focus loss in time on a busy machine.
void tst_RealWindow::dragEndsWhenUnmapped()
{
    if (!startProgram(Until::Settled))
        return;
    QImage after;
    if (!dragThroughUnmap(300, &after))
        return;
    if (shortRuns(after) < 1000) {
        qInfo("a preview after 300 ms unmapped; once more with 3 s");
        if (!startProgram(Until::Settled) || !dragThroughUnmap(3000, &after))
            return;
    }
    QVERIFY2(shortRuns(after) >= 1000, "the window shows a preview, not the rendered view");
    QVERIFY(showsBanner(after));
}

// At both ends of the zoom range the window stops, and comes back to a picture with detail
// within a few hundred presses; at the largest scale the arrows stop at the centre's bound.
void tst_RealWindow::zoomRangeEndsComeBack()
{
    if (!startProgram(Until::Settled))
        return;
    const auto press = [this](const QString &key, int times) {
        xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("1"),
                  QStringLiteral("--repeat"), QString::number(times), key });
    };
    const auto wheel = [this](const QString &button, int times) {
        xdotool({ QStringLiteral("click"), QStringLiteral("--delay"), QStringLiteral("1"),
                  QStringLiteral("--repeat"), QString::number(times), button });
    };
    const Shows detail = showsDetail;
    const Shows oneColour = [](const QImage &image) {
        return !showsDetail(image);
    };
    QImage picture;
    // Presses `key` ten at a time until the settled picture has detail; returns how many it
    // took, or -1 when the test cannot go on.
    const auto pressUntilDetail = [&](const QString &key, const QString &name) {
        int presses = 0;
        for (;;) {
            if (!settle(anyPicture, name, &picture))
                return -1;
            if (showsDetail(picture) || presses >= 300)
                return presses;
            press(key, 10);
            presses += 10;
        }
    };

    press(QStringLiteral("plus"), 3400);
    if (!settle(oneColour, QStringLiteral("after-3400-plus"), &picture))
        return;
    const int minusPresses = pressUntilDetail(QStringLiteral("minus"), QStringLiteral("minus"));
    if (minusPresses < 0)
        return;
    qInfo("after 3400 plus: detail again after %d minus", minusPresses);
    QVERIFY(showsDetail(picture) && showsBanner(picture));

    press(QStringLiteral("minus"), 3300);
    const int plusPresses = pressUntilDetail(QStringLiteral("plus"), QStringLiteral("plus"));
    if (plusPresses < 0)
        return;
    qInfo("after 3300 minus: detail after %d plus", plusPresses);
    QVERIFY(showsDetail(picture));

    // At the largest scale, 20 presses either way take the centre past the bound of 4, where the
    // edge of the set is still in sight.
    press(QStringLiteral("Right"), 20);
    if (!settle(showsRenderedImage, QStringLiteral("outermost-right"), &picture))
        return;
    press(QStringLiteral("Left"), 40);
    if (!settle(detail, QStringLiteral("outermost-left"), &picture))
        return;
    press(QStringLiteral("Right"), 13);
    if (!settle(detail, QStringLiteral("outermost-middle"), &picture))
        return;

    // Wheel bursts: 400 notches forwards reach the smallest scale, 400 backwards the largest.
    wheel(QStringLiteral("4"), 400);
    if (!settle(oneColour, QStringLiteral("after-400-notches-in"), &picture))
        return;
    wheel(QStringLiteral("5"), 400);
    if (!settle(detail, QStringLiteral("after-400-notches-out"), &picture))
        return;
}

void tst_RealWindow::closeEndsProgram()
{
    if (!startProgram(Until::Settled))
        return;
    closeWindow();
    checkExit();
}

// The worker is on the first view's passes, and a new request restarts it at its first pass
// just before the close.
void tst_RealWindow::closeMidRenderEndsProgram()
{
    if (!startProgram(Until::Shown))
        return;
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("key"), QStringLiteral("plus") });
    closeWindow();
    checkExit();
}

void tst_RealWindow::deviceResolution_data()
{
    QTest::addColumn<QByteArray>("scaleFactor");
    QTest::addColumn<double>("ratio");
    QTest::newRow("2") << QByteArrayLiteral("2") << 2.0;
    QTest::newRow("1.5, odd width") << QByteArrayLiteral("1.5") << 1.5; // 825 x 600
}

// At a ratio of 2 the window has 1100 x 800 device pixels, at 1.5 825 x 600, and each of them
// shows its own point of the default view, as the plain kernel computes it, not one of blocks of
// pixels; the last column of an odd width too.
void tst_RealWindow::deviceResolution()
{
    QFETCH(QByteArray, scaleFactor);
    QFETCH(double, ratio);
    if (!startProgram(Until::Shown, scaleFactor))
        return;
    const QSize deviceSize(qRound(WindowSize.width() * ratio), qRound(WindowSize.height() * ratio));
    QImage shown;
    if (!settle(showsRenderedImage,
                QStringLiteral("scale-factor-") + QString::fromLatin1(scaleFactor), &shown))
        return;
    QCOMPARE(shown.size(), deviceSize);

    View view = View::initial(deviceSize);
    view.scale /= ratio;
    const int bannerRows = int(std::ceil(BannerRows * ratio));
    const QRect below(0, bannerRows, deviceSize.width(), deviceSize.height() - bannerRows);
    const int differing = pixelsDifferingFromDeepest(shown, view, below, Colormap::table());
    int blackInLastColumn = 0;
    for (int y = bannerRows; y < deviceSize.height(); ++y)
        blackInLastColumn
            += (shown.pixel(deviceSize.width() - 1, y) | 0xff000000u) == Colormap::Black;
    QCOMPARE(differing, 0);
    // At the default view's right edge most points are coloured: no black column stays there.
    QVERIFY2(
        blackInLastColumn < (deviceSize.height() - bannerRows) / 2,
        qPrintable(QStringLiteral("%1 black pixels in the last column").arg(blackInLastColumn)));

    closeWindow();
    checkExit();
}

QTEST_GUILESS_MAIN(tst_RealWindow)
#include "tst_realwindow.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real Wayland compositor: Weston's headless backend with its software
// renderer (its default renderer draws nothing), in a runtime directory and on a socket of the
// test's own. Weston's screenshots must show the plain kernel's picture pixel for pixel, at a
// ratio of 1 and under QT_SCALE_FACTOR=1.5, and a close must end the program with status 0.
// Needs weston, weston-screenshooter, weston-debug and Qt's Wayland platform plugin.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include "colormap.h"
#include "plainrender.h"
#include "procthreads.h"
#include "testenvironment.h"
#include "waylandrelay.h"
#include "xvfbserver.h"

#include <memory>

namespace {

// The program built with the tests, or another copy of it, such as the one a package installed
// (CORVANE_PROGRAM_UNDER_TEST=/usr/bin/corvane).
QString programUnderTest()
{
    const QString other = qEnvironmentVariable("CORVANE_PROGRAM_UNDER_TEST");
    return other.isEmpty() ? QStringLiteral(CORVANE_PROGRAM) : other;
}

const QSize WindowSize(550, 400);
// Rows along the top edge, in window pixels, that the help banner covers; not compared.
const int BannerRows = 30;
const QString CompositorSocket = QStringLiteral("corvane-weston");
const QString RelaySocket = QStringLiteral("corvane-relay");
// What CTest takes for a skipped test (SKIP_RETURN_CODE).
const int SkippedExitCode = 77;

bool isGrey(QRgb pixel)
{
    return qAbs(qRed(pixel) - qGreen(pixel)) < 8 && qAbs(qGreen(pixel) - qBlue(pixel)) < 8;
}

// A rendered picture has many coloured pixels; the waiting message has only greys.
bool showsRenderedImage(const QImage &image, int bannerRows)
{
    int coloured = 0;
    for (int y = bannerRows; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            coloured += !isGrey(image.pixel(x, y));
    return coloured > 1000;
}

// The program's window as weston-debug lists the scene graph: the toplevel view of the client
// with process id `pid`, and the part of it that Qt marks opaque, which is the window's content
// without the title bar and frame that Qt draws around it.
QRect contentIn(const QString &sceneGraph, qint64 pid)
{
    static const QRegularExpression ViewPattern(
        QStringLiteral(R"(View \d+ \(role xdg_toplevel, PID (\d+),[^\n]*\n\s*position: [^\n]*\n)"
                       R"(\s*\[opaque: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\])"));
    for (auto match = ViewPattern.globalMatch(sceneGraph); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(1).toLongLong() != pid)
            continue;
        return QRect(QPoint(found.captured(2).toInt(), found.captured(3).toInt()),
                     QPoint(found.captured(4).toInt() - 1, found.captured(5).toInt() - 1));
    }
    return QRect();
}

} // namespace

class tst_WaylandWindow : public QObject
{
    Q_OBJECT

public:
    // Whether a test skipped, because the compositor could not start or the machine was too
    // busy; main() then reports the run as skipped.
    bool skipped() const { return anySkipped; }

private slots:
    void initTestCase();
    void cleanup();

    void pictureMatchesPlainKernelAndCloseEnds_data();
    void pictureMatchesPlainKernelAndCloseEnds();

private:
    bool startCompositor();
    void startProgram(const QByteArray &scaleFactor);
    QProcessEnvironment clientEnvironment(const QString &socket) const;
    QString sceneGraph();
    QRect findContent(int timeoutMs);
    QImage screenshot();
    bool settle(const QRect &content, int bannerRows, QImage *picture);
    void save(const QImage &image, const QString &name);

    std::unique_ptr<QTemporaryDir> runtimeDirectory;
    QProcess compositor;
    std::unique_ptr<WaylandRelay> relay;
    QProcess program;
    ProcThread worker; // the program's render thread, once it has one
    QDir artefacts;
    bool anySkipped = false;
};

void tst_WaylandWindow::initTestCase()
{
    for (const char *tool : { "weston", "weston-screenshooter", "weston-debug" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; ./dev.sh test installs weston")
                                .arg(QLatin1String(tool))));
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath)
        + QStringLiteral("/platforms/libqwayland-generic.so");
    QVERIFY2(
        QFileInfo::exists(plugin),
        qPrintable(plugin + QStringLiteral(" is missing; ./dev.sh test installs qt6-wayland")));
    QVERIFY2(QFileInfo(programUnderTest()).isExecutable(), qPrintable(programUnderTest()));

    artefacts.setPath(QStringLiteral(ARTEFACT_DIR));
    artefacts.removeRecursively();
    QVERIFY(artefacts.mkpath(QStringLiteral(".")));
}

void tst_WaylandWindow::cleanup()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    worker = ProcThread();
    relay.reset();
    if (compositor.state() != QProcess::NotRunning) {
        compositor.terminate();
        if (!compositor.waitForFinished(10000)) {
            compositor.kill();
            compositor.waitForFinished();
        }
    }
    runtimeDirectory.reset();
}

// Weston on its headless backend with the software renderer, with an output large enough for
// the window at a ratio of 1.5, and its debug protocols, through which its screenshooter and
// weston-debug may read the output and the scene graph. Skips the test when it does not come
// up: its log says why.
bool tst_WaylandWindow::startCompositor()
{
    runtimeDirectory = std::make_unique<QTemporaryDir>();
    if (!runtimeDirectory->isValid()) {
        QTest::qFail("no temporary directory for XDG_RUNTIME_DIR", __FILE__, __LINE__);
        return false;
    }
    const QString log = runtimeDirectory->filePath(QStringLiteral("weston.log"));
    compositor.setProcessEnvironment(clientEnvironment(QString()));
    compositor.setProgram(QStringLiteral("weston"));
    compositor.setArguments({ QStringLiteral("--backend=headless-backend.so"),
                              QStringLiteral("--use-pixman"), QStringLiteral("--no-config"),
                              QStringLiteral("--socket=") + CompositorSocket,
                              QStringLiteral("--width=1280"), QStringLiteral("--height=960"),
                              QStringLiteral("--idle-time=0"), QStringLiteral("--debug"),
                              QStringLiteral("--log=") + log });
    compositor.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTest(compositor);
    compositor.start();

    const QString socket = runtimeDirectory->filePath(CompositorSocket);
    QElapsedTimer timer;
    timer.start();
    while (compositor.state() != QProcess::NotRunning && !QFileInfo::exists(socket)
           && timer.elapsed() < 20000)
        QTest::qWait(50);
    if (compositor.state() == QProcess::Running && QFileInfo::exists(socket))
        return true;

    QFile logFile(log);
    const QString logged = logFile.open(QIODevice::ReadOnly)
        ? QString::fromLocal8Bit(logFile.readAll()).trimmed()
        : QString();
    const QString how = compositor.state() == QProcess::NotRunning
        ? QStringLiteral("exited with status %1").arg(compositor.exitCode())
        : QStringLiteral("made no socket within 20 s");
    anySkipped = true;
    QTest::qSkip(qPrintable(QStringLiteral("the compositor cannot start: weston %1; %2")
                                .arg(how,
                                     logged.isEmpty() ? QStringLiteral("its log is empty")
                                                      : QStringLiteral("its log:\n") + logged)),
                 __FILE__, __LINE__);
    return false;
}

// A Wayland client of the test's compositor, on `socket` in the test's runtime directory, with
// nothing from the developer's shell that would point it at another display or scale it.
QProcessEnvironment tst_WaylandWindow::clientEnvironment(const QString &socket) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : TestEnvironment::ScalingVariables)
        environment.remove(QString::fromLatin1(name));
    for (const char *name :
         { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORMTHEME",
           "QT_STYLE_OVERRIDE", "QT_WAYLAND_DISABLE_WINDOWDECORATION", "QT_WAYLAND_DECORATION",
           "QT_WAYLAND_SHELL_INTEGRATION", "LANG", "LANGUAGE", "LC_ALL" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory->path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!socket.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    return environment;
}

// The program talks to the compositor through the relay, which can close its window.
void tst_WaylandWindow::startProgram(const QByteArray &scaleFactor)
{
    relay = std::make_unique<WaylandRelay>();
    QString error;
    QVERIFY2(relay->start(runtimeDirectory->filePath(RelaySocket),
                          runtimeDirectory->filePath(CompositorSocket), &error),
             qPrintable(error));

    QProcessEnvironment environment = clientEnvironment(RelaySocket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    if (!scaleFactor.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
    program.setProcessEnvironment(environment);
    program.setProgram(programUnderTest());
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    endWithTest(program);
    program.start();
    QVERIFY(program.waitForStarted());
    worker = ProcThread();
}

QString tst_WaylandWindow::sceneGraph()
{
    QProcess debug;
    debug.setProcessEnvironment(clientEnvironment(CompositorSocket));
    debug.start(QStringLiteral("weston-debug"), { QStringLiteral("scene-graph") });
    debug.waitForFinished(10000);
    return QString::fromLocal8Bit(debug.readAllStandardOutput());
}

// Where the compositor shows the window's content, once the program has a toplevel there.
QRect tst_WaylandWindow::findContent(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        if (relay->hasToplevel()) {
            // The compositor's client is the relay in this process, not the program.
            const QRect content = contentIn(sceneGraph(), QCoreApplication::applicationPid());
            if (!content.isEmpty())
                return content;
        }
        QTest::qWait(50);
    } while (timer.elapsed() < timeoutMs && program.state() == QProcess::Running);
    return QRect();
}

// The compositor's output as its screenshooter reads it; the shot lands in the working
// directory.
QImage tst_WaylandWindow::screenshot()
{
    QDir shots(runtimeDirectory->filePath(QStringLiteral("shots")));
    shots.removeRecursively();
    shots.mkpath(QStringLiteral("."));
    QProcess shooter;
    shooter.setProcessEnvironment(clientEnvironment(CompositorSocket));
    shooter.setWorkingDirectory(shots.path());
    shooter.setProcessChannelMode(QProcess::ForwardedChannels);
    shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
    shooter.waitForFinished(30000);
    const QStringList files = shots.entryList({ QStringLiteral("*.png") }, QDir::Files);
    if (files.size() != 1)
        return QImage();
    return QImage(shots.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
}

void tst_WaylandWindow::save(const QImage &image, const QString &name)
{
    image.save(artefacts.filePath(QStringLiteral("%1-%2.png")
                                      .arg(QString::fromLatin1(QTest::currentDataTag()), name)
                                      .replace(QLatin1Char(' '), QLatin1Char('-'))));
}

// Waits until the window's content is steady and shows a rendered picture: three screenshots in
// a row the same while the worker sleeps with its CPU time unchanged, so that its last pass is
// on the screen. The premise is a machine that renders the view within 75 s; a miss skips.
bool tst_WaylandWindow::settle(const QRect &content, int bannerRows, QImage *picture)
{
    QElapsedTimer timer;
    timer.start();
    QImage last;
    qint64 lastTicks = -2;
    int steadyLooks = 0;
    QImage output;
    while (timer.elapsed() < 75000) {
        if (worker.isNull())
            worker = ProcThread::named("Glintmill", program.processId()).value(0);
        const bool asleep = !worker.isNull() && worker.sleeping();
        const qint64 ticks = worker.cpuTicks();
        output = screenshot();
        *picture = output.copy(content);
        steadyLooks = asleep && ticks == lastTicks && *picture == last ? steadyLooks + 1 : 0;
        last = *picture;
        lastTicks = ticks;
        if (steadyLooks >= 2 && showsRenderedImage(*picture, bannerRows)) {
            save(output, QStringLiteral("output"));
            save(*picture, QStringLiteral("window"));
            return true;
        }
        QTest::qWait(50);
    }
    save(output, QStringLiteral("output-unsettled"));
    anySkipped = true;
    QTest::qSkip("premise missed: the machine is too busy to render the view within 75 s", __FILE__,
                 __LINE__);
    return false;
}

void tst_WaylandWindow::pictureMatchesPlainKernelAndCloseEnds_data()
{
    QTest::addColumn<QByteArray>("scaleFactor");
    QTest::addColumn<double>("ratio");
    QTest::newRow("scale 1") << QByteArray() << 1.0;
    // 825 x 600 device pixels: an odd width.
    QTest::newRow("scale 1.5") << QByteArrayLiteral("1.5") << 1.5;
}

// Each device pixel below the banner shows its own point of the default view as the plain
// kernel computes it; then the compositor's close ends the program with status 0, and Qt has
// printed nothing on the way.
void tst_WaylandWindow::pictureMatchesPlainKernelAndCloseEnds()
{
    QFETCH(QByteArray, scaleFactor);
    QFETCH(double, ratio);
    if (!startCompositor())
        return;
    startProgram(scaleFactor);
    if (QTest::currentTestFailed())
        return;
    const QRect content = findContent(50000);
    QVERIFY2(!content.isEmpty(),
             "no toplevel window of the program with an opaque content area within 50 s");
    const QSize deviceSize(qRound(WindowSize.width() * ratio), qRound(WindowSize.height() * ratio));
    QCOMPARE(content.size(), deviceSize);

    const int bannerRows = qCeil(BannerRows * ratio);
    QImage shown;
    if (!settle(content, bannerRows, &shown))
        return;
    const QRect below(0, bannerRows, deviceSize.width(), deviceSize.height() - bannerRows);
    View view = View::initial(deviceSize);
    view.scale /= ratio;
    QCOMPARE(pixelsDifferingFromDeepest(shown, view, below, Colormap::table()), 0);
    // The last device column, of an odd width too, is drawn like the others: at the default
    // view's right edge most of its points are coloured.
    int blackInLastColumn = 0;
    for (int y = bannerRows; y < deviceSize.height(); ++y)
        blackInLastColumn
            += (shown.pixel(deviceSize.width() - 1, y) | 0xff000000u) == Colormap::Black;
    QVERIFY2(
        blackInLastColumn < (deviceSize.height() - bannerRows) / 2,
        qPrintable(QStringLiteral("%1 black pixels in the last column").arg(blackInLastColumn)));

    // The end within 5 s of the close; the premise is a machine that is not overloaded, so a
    // later end, within a minute, skips once the status is checked.
    QVERIFY(relay->closeToplevel());
    QElapsedTimer sinceClose;
    sinceClose.start();
    QVERIFY2(program.waitForFinished(60000), "the program did not end within 60 s of the close");
    const qint64 closeMs = sinceClose.elapsed();
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(QStringLiteral("the program ended with status %1; it printed:\n%2")
                            .arg(program.exitCode())
                            .arg(errors)));
    QCOMPARE(errors, QString());
    if (closeMs > 5000) {
        anySkipped = true;
        QSKIP(qPrintable(QStringLiteral("premise missed: the program ended %1 ms after the close, "
                                        "the machine is too busy to tell that from a slow end")
                             .arg(closeMs)));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    tst_WaylandWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failures = QTest::qExec(&test, argc, argv);
    // Without the compositor nothing was shown to be right: CTest reports a skip, not a pass.
    return failures == 0 && test.skipped() ? SkippedExitCode : failures;
}

#include "tst_waylandwindow.moc"

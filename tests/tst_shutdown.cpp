// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "testenvironment.h"
#include "workerclock.h"
#include "xwindowclose.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << tool.readAllStandardError();
        return false;
    }
    if (output)
        *output = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    return true;
}

// The keys that take the window from its default view to the deep boundary view around
// (-0.743643887037151, 0.131825904205330) at a scale of about 1e-9, the slowest view there is:
// almost every point runs to the deepest pass's limit without escaping or repeating exactly.
// Arrow keys move the view by 20 pixels' worth, '+' zooms in by the single-precision 0.8.
QStringList keysToDeepBoundary()
{
    constexpr double TargetX = -0.743643887037151;
    constexpr double TargetY = 0.131825904205330;
    double centerX = DefaultCenterX;
    double centerY = DefaultCenterY;
    double scale = DefaultScale;
    QStringList keys;
    for (;;) {
        while (TargetX - centerX > 10 * scale) {
            keys << QStringLiteral("Right");
            centerX += 20 * scale;
        }
        while (centerX - TargetX > 10 * scale) {
            keys << QStringLiteral("Left");
            centerX -= 20 * scale;
        }
        while (TargetY - centerY > 10 * scale) {
            keys << QStringLiteral("Up");
            centerY += 20 * scale;
        }
        while (centerY - TargetY > 10 * scale) {
            keys << QStringLiteral("Down");
            centerY -= 20 * scale;
        }
        if (scale < 1.2e-9)
            return keys;
        keys << QStringLiteral("plus");
        scale *= ZoomInFactor;
    }
}

// One run of the real program in a small window, taken by real key presses to the deep boundary
// view. A sanitizer build renders about fifteen times slower, so its window is smaller.
#ifdef CORVANE_SANITIZED
constexpr int WindowWidth = 100;
constexpr int WindowHeight = 75;
#else
constexpr int WindowWidth = 200;
constexpr int WindowHeight = 150;
#endif

class ProgramRun
{
public:
    bool start()
    {
        if (!runtimeDirectory.isValid())
            return false;
        program.setProcessEnvironment(TestEnvironment::forProgramOnX(
            qEnvironmentVariable("DISPLAY"), runtimeDirectory.path()));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(CORVANE_PROGRAM), {});
        if (!program.waitForStarted())
            return false;
        const QStringList search { QStringLiteral("search"),
                                   QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"),
                                   QString::number(program.processId()),
                                   QStringLiteral("--name"),
                                   QStringLiteral("^Corvane$") };
        if (!runTool(QStringLiteral("xdotool"), search, &window))
            return false;
        window = window.section(QLatin1Char('\n'), 0, 0);
        clock = std::make_unique<WorkerClock>(program.processId());
        if (!runTool(QStringLiteral("xdotool"),
                     { QStringLiteral("windowsize"), window, QString::number(WindowWidth),
                       QString::number(WindowHeight) })
            || !runTool(QStringLiteral("xdotool"),
                        { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window }))
            return false;
        if (!runTool(QStringLiteral("xdotool"),
                     QStringList { QStringLiteral("key"), QStringLiteral("--delay"),
                                   QStringLiteral("2") }
                         + keysToDeepBoundary()))
            return false;
        // The views on the way were each cut short at a row by the next key; the last key's view
        // renders from its first pass on from about here.
        QThread::msleep(20);
        baseline = workerTicks();
        return baseline >= 0;
    }

    // Renders the same view again from its first pass: one step right and one back.
    bool restartView()
    {
        if (!runTool(QStringLiteral("xdotool"),
                     { QStringLiteral("key"), QStringLiteral("Right"), QStringLiteral("Left") }))
            return false;
        QThread::msleep(20);
        baseline = workerTicks();
        return true;
    }

    // Worker CPU time spent on the last view so far.
    qint64 renderTicks() const { return workerTicks() - baseline; }

    qint64 workerTicks() const { return clock->ticks(); }

    // Waits until the worker's CPU time has stopped growing and the worker sleeps: the view is
    // complete. Returns the time the last view took.
    qint64 waitUntilIdle()
    {
        qint64 last = -1;
        int stable = 0;
        while (stable < 6) {
            QThread::msleep(100);
            const qint64 now = renderTicks();
            stable = now == last && now > 0 && idle() ? stable + 1 : 0;
            last = now;
        }
        return last;
    }

    // Waits until the worker has spent `ticks` on the last view, or has finished it first.
    // Returns whether it got there.
    bool waitUntilRendered(qint64 ticks)
    {
        QElapsedTimer waited;
        waited.start();
        qint64 last = -1;
        int stable = 0;
        while (renderTicks() < ticks && waited.elapsed() < 180000) {
            QThread::msleep(20);
            const qint64 now = renderTicks();
            stable = now == last && idle() ? stable + 1 : 0;
            if (stable >= 25)
                return false;
            last = now;
        }
        return renderTicks() >= ticks;
    }

    bool idle() { return clock->sleeping(); }

    // Closes the window as a window manager would and waits for the process to end. Returns
    // the milliseconds until it had ended, or -1; `ticksAfterClose` is the worker's CPU time
    // from the close until the last look at it before the end.
    qint64 closeAndTimeExit(qint64 *ticksAfterClose)
    {
        const qint64 atClose = workerTicks();
        QElapsedTimer sinceClose;
        if (!sendWindowClose(xcb_window_t(window.toULong())))
            return -1;
        sinceClose.start();
        qint64 lastSeen = atClose;
        while (!program.waitForFinished(5)) {
            lastSeen = qMax(lastSeen, workerTicks());
            if (sinceClose.elapsed() > 60000)
                return -1;
        }
        *ticksAfterClose = lastSeen - atClose;
        return sinceClose.elapsed();
    }

    QProcess program;

private:
    QTemporaryDir runtimeDirectory;
    QString window;
    std::unique_ptr<WorkerClock> clock;
    qint64 baseline = 0;
};

} // namespace

class tst_Shutdown : public QObject
{
    Q_OBJECT

private slots:
    void closeDuringDeepestPassExitsWithZero();

private:
    void closeAtShareOfRender(int percent, qint64 *closeToExit, bool *premiseHeld);
};

// Renders the view completely, for the worker CPU time that takes under the machine's present
// load, then renders it again and closes the window once the worker has spent `percent` of that
// time on it, in the deepest pass, which takes about the last third. The time is taken from a
// render started as the closed one is: the first view's may still include the views the keys
// passed on the way. The premise is that the second render takes as much CPU time as the first
// and gets there within a few minutes; where it ends before the close, the close proves nothing
// about a render in progress, but the exit is still checked.
void tst_Shutdown::closeAtShareOfRender(int percent, qint64 *closeToExit, bool *premiseHeld)
{
    ProgramRun program;
    QVERIFY(program.start());
    program.waitUntilIdle();
    QVERIFY(program.restartView());
    const qint64 fullRender = program.waitUntilIdle();
    QVERIFY(program.restartView());
    const bool reached = program.waitUntilRendered(fullRender * percent / 100);
    const qint64 atClose = program.renderTicks();
    *premiseHeld = reached && atClose < fullRender && !program.idle();

    qint64 ticksAfterClose = 0;
    *closeToExit = program.closeAndTimeExit(&ticksAfterClose);
    QVERIFY2(*closeToExit >= 0, "the program did not end within 60 s of the close");
    QCOMPARE(program.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.program.exitCode(), 0);
    qInfo("complete render %lld ticks of worker CPU; closed at %lld (%d%% aimed): exit after %lld "
          "ms, %lld ticks of worker CPU after the close",
          fullRender, atClose, percent, *closeToExit, ticksAfterClose);

    // The rest of the render would take the worker fullRender - atClose more ticks; it stops
    // within a row instead. CPU time, unlike the time until the exit, hardly depends on the load.
    const qint64 rest = fullRender - atClose;
    if (*premiseHeld)
        QVERIFY2(ticksAfterClose * 2 < rest,
                 qPrintable(QStringLiteral("the worker went on rendering after the close: %1 "
                                           "ticks, the rest of the render is %2")
                                .arg(ticksAfterClose)
                                .arg(rest)));
}

void tst_Shutdown::closeDuringDeepestPassExitsWithZero()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (CTest runs this test under xvfb-run)");

    // The points are spread, so the row in progress is anywhere from just begun to nearly done.
    // A missed premise is tried once more with the close aimed a fifth of the render earlier,
    // which still lies in the deepest pass.
    qint64 worst = 0;
    for (int percent : { 72, 78, 84 }) {
        qint64 closeToExit = 0;
        bool premiseHeld = false;
        closeAtShareOfRender(percent, &closeToExit, &premiseHeld);
        if (!QTest::currentTestFailed() && !premiseHeld) {
            qInfo("the render did not reach %d%% before the close; once more at %d%%", percent,
                  percent - 20);
            closeAtShareOfRender(percent - 20, &closeToExit, &premiseHeld);
        }
        if (QTest::currentTestFailed())
            return;
        if (!premiseHeld)
            QSKIP(qPrintable(
                QStringLiteral("premise missed twice: the render to be closed at %1% of the "
                               "reference render's worker CPU time ended before the close, or "
                               "the machine was too busy to get there within 3 minutes")
                    .arg(percent)));
        worst = qMax(worst, closeToExit);
    }
    qInfo("worst close to exit: %lld ms", worst);
}

QTEST_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"

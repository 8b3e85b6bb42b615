// SPDX-License-Identifier: GPL-3.0-or-later
#include "deepboundarykeys.h"
#include "realprogram.h"
#include "xvfbserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {

// The keys to the deep boundary view by their names in xdotool.
QStringList xdotoolKeysToDeepBoundary()
{
    const QHash<Qt::Key, QString> names {
        { Qt::Key_Left, QStringLiteral("Left") }, { Qt::Key_Right, QStringLiteral("Right") },
        { Qt::Key_Up, QStringLiteral("Up") },     { Qt::Key_Down, QStringLiteral("Down") },
        { Qt::Key_Plus, QStringLiteral("plus") },
    };
    QStringList keys;
    for (const Qt::Key key : keysToDeepBoundary())
        keys << names.value(key);
    return keys;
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
    explicit ProgramRun(const XvfbServer &server) : program(server) { }

    bool start()
    {
        if (!program.start())
            return false;
        window = program.findWindow(20000);
        if (window.isEmpty())
            return false;
        if (!xdotool({ QStringLiteral("windowsize"), window, QString::number(WindowWidth),
                       QString::number(WindowHeight) })
            || !xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window }))
            return false;
        if (!xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"),
                                   QStringLiteral("2") }
                     + xdotoolKeysToDeepBoundary()))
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
        if (!xdotool({ QStringLiteral("key"), QStringLiteral("Right"), QStringLiteral("Left") }))
            return false;
        QThread::msleep(20);
        baseline = workerTicks();
        return true;
    }

    // Worker CPU time spent on the last view so far.
    qint64 renderTicks() { return workerTicks() - baseline; }

    qint64 workerTicks() { return program.worker().cpuTicks(); }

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

    bool idle() { return program.worker().sleeping(); }

    // Closes the window as a window manager would and waits for the process to end. Returns
    // the milliseconds until it had ended, or -1; `ticksAfterClose` is the worker's CPU time
    // from the close until the last look at it before the end.
    qint64 closeAndTimeExit(qint64 *ticksAfterClose)
    {
        const qint64 atClose = workerTicks();
        QElapsedTimer sinceClose;
        if (!program.closeWindow(window))
            return -1;
        sinceClose.start();
        qint64 lastSeen = atClose;
        while (!program.process().waitForFinished(5)) {
            lastSeen = qMax(lastSeen, workerTicks());
            if (sinceClose.elapsed() > 60000)
                return -1;
        }
        *ticksAfterClose = lastSeen - atClose;
        return sinceClose.elapsed();
    }

    QProcess &process() { return program.process(); }

private:
    bool xdotool(const QStringList &arguments)
    {
        return program.runTool(QStringLiteral("xdotool"), arguments);
    }

    RealProgram program;
    QString window;
    qint64 baseline = 0;
};

} // namespace

class tst_Shutdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeDuringDeepestPassExitsWithZero();

private:
    void closeAtShareOfRender(int percent, qint64 *closeToExit, bool *premiseHeld);

    XvfbServer xvfb;
};

void tst_Shutdown::initTestCase()
{
    for (const char *tool : { "Xvfb", "xdotool" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; ./dev.sh test installs it").arg(tool)));
    QVERIFY(xvfb.start(QSize(1024, 768)));
}

// Renders the view completely, for the worker CPU time that takes under the machine's present
// load, then renders it again and closes the window once the worker has spent `percent` of that
// time on it, in the deepest pass, which takes about the last third. The time is taken from a
// render started as the closed one is: the first view's may still include the views the keys
// passed on the way. The premise is that the second render takes as much CPU time as the first
// and gets there within a few minutes; where it ends before the close, the close proves nothing
// about a render in progress, but the exit is still checked.
void tst_Shutdown::closeAtShareOfRender(int percent, qint64 *closeToExit, bool *premiseHeld)
{
    ProgramRun program(xvfb);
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
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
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

QTEST_GUILESS_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"

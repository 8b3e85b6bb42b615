// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "xwindowclose.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// CPU time of the real program's render thread, which Qt names after its class.
class WorkerClock
{
public:
    explicit WorkerClock(qint64 pid) : pid(pid) { }

    // In clock ticks; -1 while the thread does not exist yet.
    qint64 ticks()
    {
        const QByteArray user = field(11);
        return user.isEmpty() ? -1 : user.toLongLong() + field(12).toLongLong();
    }

    // Whether the thread is asleep, waiting for work: a thread that waits for the processor
    // counts as running, so a worker starved by a busy machine is not taken for a finished one.
    bool sleeping() { return field(0) == "S"; }

private:
    // A field of the thread's stat line, counted from the state (field 3) after the
    // parenthesised name; empty while the thread does not exist yet.
    QByteArray field(int index)
    {
        if (statPath.isEmpty()) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Glintmill")
                    statPath = tasks + QLatin1Char('/') + tid + QStringLiteral("/stat");
            }
            if (statPath.isEmpty())
                return QByteArray();
        }
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return QByteArray();
        // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(index);
    }

    qint64 pid;
    QString statPath;
};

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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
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
            stable = now == last && now > 0 && clock->sleeping() ? stable + 1 : 0;
            last = now;
        }
        return last;
    }

    // Closes the window as a window manager would; returns the milliseconds until the
    // process had ended, or -1.
    qint64 closeAndTimeExit()
    {
        QElapsedTimer sinceClose;
        if (!sendWindowClose(xcb_window_t(window.toULong())))
            return -1;
        sinceClose.start();
        if (!program.waitForFinished(60000))
            return -1;
        return sinceClose.elapsed();
    }

    QProcess program;

private:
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
};

void tst_Shutdown::closeDuringDeepestPassExitsWithZero()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (CTest runs this test under xvfb-run)");

    // Each run first renders the view completely, for the worker CPU time that takes under the
    // machine's present load, then renders it again and closes the window at a point of its
    // deepest pass, which takes about the last third of that time. The points are spread, so
    // the row in progress is anywhere from just begun to nearly done. The time is taken from a
    // render started as the closed one is: the first view's may still include the views the
    // keys passed on the way.
    qint64 worst = 0;
    for (int percent : { 72, 78, 84 }) {
        ProgramRun program;
        QVERIFY(program.start());
        program.waitUntilIdle();
        QVERIFY(program.restartView());
        const qint64 fullRender = program.waitUntilIdle();
        QVERIFY(program.restartView());
        const qint64 deep = fullRender * percent / 100;
        QTRY_VERIFY_WITH_TIMEOUT(program.renderTicks() >= deep, 180000);
        QVERIFY2(program.renderTicks() < fullRender, "closed after the render had ended");
        const qint64 closeToExit = program.closeAndTimeExit();
        QVERIFY(closeToExit >= 0);
        QCOMPARE(program.program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.program.exitCode(), 0);
        qInfo("complete render %lld ticks of worker CPU; closed at %d%% of it: exit after %lld ms",
              fullRender, percent, closeToExit);
        worst = qMax(worst, closeToExit);
    }
    qInfo("worst close to exit: %lld ms", worst);
}

QTEST_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"

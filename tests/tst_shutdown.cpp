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
        if (statPath.isEmpty()) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Glintmill")
                    statPath = tasks + QLatin1Char('/') + tid + QStringLiteral("/stat");
            }
            if (statPath.isEmpty())
                return -1;
        }
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }

private:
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

// One run of the real program in a window 550 pixels wide and 2 high over the default view:
// two rows of mostly interior points, each of which takes the deepest pass long.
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
        return runTool(
            QStringLiteral("xdotool"),
            { QStringLiteral("windowsize"), window, QStringLiteral("550"), QStringLiteral("2") });
    }

    qint64 workerTicks() const { return clock->ticks(); }

    // Waits until the worker's CPU time has stopped growing: the view is complete.
    qint64 waitUntilIdle()
    {
        qint64 last = -1;
        int stable = 0;
        while (stable < 6) {
            QThread::msleep(100);
            const qint64 now = workerTicks();
            stable = now == last && now > 0 ? stable + 1 : 0;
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

    // First a complete render of the view, for the worker CPU time it takes. Its deepest pass
    // begins after about a quarter of that time (each pass costs about four times the one
    // before); the runs close the window at points spread over the rest, so the row in
    // progress is anywhere from nearly done to just begun.
    ProgramRun calibration;
    QVERIFY(calibration.start());
    const qint64 fullRender = calibration.waitUntilIdle();
    const qint64 idleClose = calibration.closeAndTimeExit();
    QVERIFY(idleClose >= 0);
    QCOMPARE(calibration.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(calibration.program.exitCode(), 0);
    qInfo("complete render: %lld ticks of worker CPU; close to exit when idle: %lld ms", fullRender,
          idleClose);

    qint64 worst = 0;
    for (int percent : { 35, 50, 65, 80 }) {
        ProgramRun program;
        QVERIFY(program.start());
        const qint64 deep = fullRender * percent / 100;
        QTRY_VERIFY_WITH_TIMEOUT(program.workerTicks() >= deep, 60000);
        QVERIFY2(program.workerTicks() < fullRender, "closed after the render had ended");
        const qint64 closeToExit = program.closeAndTimeExit();
        QVERIFY(closeToExit >= 0);
        QCOMPARE(program.program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.program.exitCode(), 0);
        qInfo("closed in the deepest pass at %d%% of the render: exit after %lld ms", percent,
              closeToExit);
        worst = qMax(worst, closeToExit);
    }
    qInfo("worst close to exit: %lld ms", worst);
}

QTEST_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"

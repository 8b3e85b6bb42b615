// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef REALPROGRAM_H
#define REALPROGRAM_H

#include "procthreads.h"
#include "testenvironment.h"
#include "xvfbserver.h"
#include "xwindowclose.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#ifndef CORVANE_PROGRAM
#error "CORVANE_PROGRAM names the program's executable; corvane_add_program_test sets it"
#endif

// One run of the real program, the one this test was built with, on a test's own X server, and
// the X tools that drive and watch it there. The program is killed when the run ends, and also
// when the test dies.
class RealProgram
{
public:
    explicit RealProgram(const XvfbServer &server) : display(server.displayName()) { }
    ~RealProgram() { kill(); }

    // The program's executable, as the build made it.
    static QString executable() { return QStringLiteral(CORVANE_PROGRAM); }

    // Starts the program on the X platform at a ratio of 1, or `scaleFactor`, with the output
    // forwarded to the test's; false when it does not start.
    bool start(const QByteArray &scaleFactor = QByteArray())
    {
        if (!runtimeDirectory.isValid())
            return false;
        program.setProcessEnvironment(environment(scaleFactor));
        program.setProgram(executable());
        program.setProcessChannelMode(errorsCaptured ? QProcess::ForwardedOutputChannel
                                                     : QProcess::ForwardedChannels);
        endWithTest(program);
        program.start();
        return program.waitForStarted();
    }

    // Keeps the program's standard error for the test, to read through process(), instead of
    // forwarding it to the test's; takes effect with the next start().
    void captureErrors() { errorsCaptured = true; }

    // The program's visible window named Corvane, as xdotool names windows: its id, or empty
    // when none appears within `timeoutMs` or the program has ended.
    QString findWindow(int timeoutMs) const
    {
        const QStringList search { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"),  QString::number(processId()),
                                   QStringLiteral("--name"), QStringLiteral("^Corvane$") };
        QElapsedTimer timer;
        timer.start();
        do {
            QByteArray found;
            // xdotool fails while there is no such window yet.
            if (run(QStringLiteral("xdotool"), search, &found) && !found.trimmed().isEmpty())
                return QString::fromLatin1(found.trimmed()).section(QLatin1Char('\n'), 0, 0);
            QThread::msleep(50);
        } while (timer.elapsed() < timeoutMs && program.state() == QProcess::Running);
        return QString();
    }

    // Runs an X tool such as xdotool or import on the program's display, with its standard output
    // in `output`; false, with a warning, when it fails or hangs for a minute.
    bool runTool(const QString &tool, const QStringList &arguments,
                 QByteArray *output = nullptr) const
    {
        if (run(tool, arguments, output))
            return true;
        qWarning("%s %s failed", qPrintable(tool), qPrintable(arguments.join(QLatin1Char(' '))));
        return false;
    }

    // The standard output of xdotool run with `arguments`, trimmed.
    QString xdotool(const QStringList &arguments) const
    {
        QByteArray output;
        runTool(QStringLiteral("xdotool"), arguments, &output);
        return QString::fromLocal8Bit(output).trimmed();
    }

    // Asks `window` to close as a window manager does when the user closes it.
    bool closeWindow(const QString &window) const
    {
        return sendWindowClose(xcb_window_t(window.toULong()), qPrintable(display));
    }

    // The program's render thread, found by its name: null before it runs and after it ended.
    ProcThread worker()
    {
        if (workerThread.isNull())
            workerThread = ProcThread::named("Glintmill", processId()).value(0);
        return workerThread;
    }

    void kill()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    QProcess &process() { return program; }
    qint64 processId() const { return program.processId(); }

private:
    QProcessEnvironment environment(const QByteArray &scaleFactor = QByteArray()) const
    {
        return TestEnvironment::forProgramOnX(display, runtimeDirectory.path(), scaleFactor);
    }

    bool run(const QString &tool, const QStringList &arguments, QByteArray *output) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(tool, arguments);
        const bool finished = process.waitForFinished(60000);
        if (output)
            *output = process.readAllStandardOutput();
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString display;
    QTemporaryDir runtimeDirectory;
    QProcess program;
    ProcThread workerThread;
    bool errorsCaptured = false;

    Q_DISABLE_COPY(RealProgram)
};

#endif // REALPROGRAM_H

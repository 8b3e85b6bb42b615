// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef XVFBSERVER_H
#define XVFBSERVER_H

#include <QElapsedTimer>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>

#include <csignal>

// Ends `process` when the test process dies, also by a time-out's kill.
inline void endWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// An X server of a test's own, on a display it picks itself; it ends with the test, also when a
// time-out kills that.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished();
        }
    }

    // Starts the server with one screen of `size` and waits until it accepts clients; false,
    // with a warning, when it does not within 30 s. It must not reset when its last client goes,
    // or a program started right after that cannot connect.
    bool start(QSize size)
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments(
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
              QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") });
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(server);
        server.start();
        if (!server.waitForStarted()) {
            qWarning("Xvfb did not start: %s", qPrintable(server.errorString()));
            return false;
        }
        // Xvfb writes the display's number to our end of its stdout once it accepts clients.
        QElapsedTimer timer;
        timer.start();
        while (!server.canReadLine() && timer.elapsed() < 30000
               && server.state() == QProcess::Running)
            server.waitForReadyRead(100);
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty()) {
            qWarning("Xvfb did not report its display");
            return false;
        }
        display = QLatin1Char(':') + QString::fromLatin1(number);
        return true;
    }

    // The display's name, ":N"; empty until it runs.
    QString displayName() const { return display; }

private:
    QProcess server;
    QString display;

    Q_DISABLE_COPY(XvfbServer)
};

#endif // XVFBSERVER_H

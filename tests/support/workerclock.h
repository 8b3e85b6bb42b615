// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERCLOCK_H
#define WORKERCLOCK_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The render thread of a running program, which Qt names after its class, as the kernel shows
// it in /proc: its CPU time and whether it sleeps.
class WorkerClock
{
public:
    explicit WorkerClock(qint64 pid) : pid(pid) { }

    // In clock ticks; -1 while the thread does not exist (yet, or any more).
    qint64 ticks()
    {
        const QByteArray user = field(11);
        return user.isEmpty() ? -1 : user.toLongLong() + field(12).toLongLong();
    }

    // Whether the thread is asleep, waiting for work or for the window: a thread that waits for
    // the processor counts as running, so a worker starved by a busy machine is not taken for a
    // finished one.
    bool sleeping() { return field(0) == "S"; }

private:
    // A field of the thread's stat line, counted from the state (field 3) after the
    // parenthesised name; empty while the thread does not exist.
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

#endif // WORKERCLOCK_H

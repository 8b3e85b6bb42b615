// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROCTHREADS_H
#define PROCTHREADS_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <climits>

// A thread as the Linux kernel shows it in /proc, read afresh at every call, for the tests and
// the benchmarks that watch the render thread from outside: its nice value, its CPU time and
// whether it sleeps. Elsewhere, and for a thread that has ended, the readings say so: INT_MIN,
// -1, not sleeping.
class ProcThread
{
public:
    ProcThread() = default;

    // The calling thread.
    static ProcThread current() { return ProcThread(QStringLiteral("/proc/thread-self"), 0); }
    // The main thread of process `pid`, whose thread id is the process id.
    static ProcThread mainOf(qint64 pid)
    {
        return ProcThread(QStringLiteral("/proc/%1").arg(pid), pid);
    }
    // The threads of process `pid` (0: this one) that the kernel names `name`; Qt names a
    // QThread after its class unless it has an object name.
    static QList<ProcThread> named(const QByteArray &name, qint64 pid = 0)
    {
        const QDir tasks(pid == 0 ? QStringLiteral("/proc/self/task")
                                  : QStringLiteral("/proc/%1/task").arg(pid));
        QList<ProcThread> threads;
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                threads.append(ProcThread(tasks.filePath(task), task.toLongLong()));
        }
        return threads;
    }

    bool isNull() const { return directory.isEmpty(); }
    // The thread id, as setpriority() takes it; 0 for the calling thread and a null one.
    qint64 id() const { return threadId; }

    int niceValue() const
    {
        const QByteArray nice = statField(19);
        return nice.isEmpty() ? INT_MIN : nice.toInt();
    }

    // User and system time, in clock ticks; -1 while the thread does not exist.
    qint64 cpuTicks() const
    {
        const QByteArray user = statField(14);
        return user.isEmpty() ? -1 : user.toLongLong() + statField(15).toLongLong();
    }

    // Whether the thread is asleep, waiting for work or for another thread: a thread that waits
    // for the processor counts as running, so one starved by a busy machine is not taken for one
    // that has finished.
    bool sleeping() const { return statField(3) == "S"; }

private:
    ProcThread(const QString &directory, qint64 threadId) : directory(directory), threadId(threadId)
    { }

    // Field `number` of the thread's stat line as proc(5) counts them, from 1: the fields from
    // the state (3) on are counted past the parenthesised name, which may hold spaces. Empty
    // when the thread or the field is not there.
    QByteArray statField(int number) const
    {
        if (isNull() || number < 3)
            return QByteArray();
        QFile stat(directory + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields
            = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        return fields.value(number - 3);
    }

    QString directory;
    qint64 threadId = 0;
};

// A field of this process's /proc/self/status given in kilobytes, such as "VmSize" or "VmHWM";
// -1 where it cannot be read.
inline qint64 processStatusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

#endif // PROCTHREADS_H

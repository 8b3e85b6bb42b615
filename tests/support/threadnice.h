// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef THREADNICE_H
#define THREADNICE_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <climits>

// The nice value of a thread as the kernel shows it: field 19 of its /proc stat line, counted
// past the parenthesised name, which may hold spaces. Unreadable: INT_MIN.
inline int niceValueOf(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return INT_MIN;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.size() > 16 ? fields.at(16).toInt() : INT_MIN;
}

#endif // THREADNICE_H

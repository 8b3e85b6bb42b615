// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIRROREDWAIT_H
#define MIRROREDWAIT_H

#include <QMutex>
#include <QWaitCondition>

// Waits on `condition` with `mutex` held, as QWaitCondition::wait() does. It releases and retakes
// the mutex inside the Qt library, which a ThreadSanitizer build does not instrument; both steps
// are mirrored so that the tool keeps the mutex's ordering (no-ops in every other build).
inline void mirroredWait(QWaitCondition &condition, QMutex &mutex)
{
    QtTsan::mutexPreUnlock(&mutex, 0u);
    QtTsan::mutexPostUnlock(&mutex, 0u);
    condition.wait(&mutex);
    QtTsan::mutexPreLock(&mutex, 0u);
    QtTsan::mutexPostLock(&mutex, 0u, 0);
}

#endif // MIRROREDWAIT_H

// SPDX-License-Identifier: GPL-3.0-or-later
#include "interruption.h"

void Interruption::askRestart(const Locker &held)
{
    Q_ASSERT(holds(held));
    restart = true;
    condition.wakeOne();
}

void Interruption::clearRestart(const Locker &held)
{
    Q_ASSERT(holds(held));
    restart = false;
}

void Interruption::askAbort()
{
    const Locker held = lock();
    abort = true;
    condition.wakeOne();
}

// QWaitCondition::wait() releases and retakes the mutex inside the Qt library, which a
// ThreadSanitizer build does not instrument; both steps are mirrored so that the tool keeps the
// mutex's ordering (no-ops in every other build).
void Interruption::wait(const Locker &held)
{
    Q_ASSERT(holds(held));
    QtTsan::mutexPreUnlock(&mutex, 0u);
    QtTsan::mutexPostUnlock(&mutex, 0u);
    condition.wait(&mutex);
    QtTsan::mutexPreLock(&mutex, 0u);
    QtTsan::mutexPostLock(&mutex, 0u, 0);
}

void Interruption::wake(const Locker &held)
{
    Q_ASSERT(holds(held));
    condition.wakeOne();
}

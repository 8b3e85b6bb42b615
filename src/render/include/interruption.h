// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef INTERRUPTION_H
#define INTERRUPTION_H

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>

// How the render worker is interrupted: a newer request (restart) or the end (abort). Both flags
// are written only with the mutex held and polled without it by the worker's thread, between
// rows, within long rows and around its waits; the thread sleeps on the condition with the mutex
// held, and whoever sets a flag wakes it with the mutex held, so no wake-up is lost. The mutex
// also guards what the worker and its hand-over keep beside the flags (the request, the state
// of a delivery).
//
// The operations that need the mutex held take its locker, as proof and for the assertion.
class Interruption
{
public:
    using Locker = QMutexLocker<QMutex>;

    Interruption() = default;

    // Takes the mutex until the locker goes.
    Locker lock() { return Locker(&mutex); }

    // The polls, without the mutex. A stop is either flag, restart tested first, as the worker's
    // rows test it.
    bool stopAsked() const { return restart.load() || abort.load(); }
    bool restartAsked() const { return restart.load(); }
    bool abortAsked() const { return abort.load(); }

    // Sets restart and wakes the worker if it waits. With the mutex held.
    void askRestart(const Locker &held);
    // Answers restart, after the worker's sleep between requests. With the mutex held.
    void clearRestart(const Locker &held);
    // Sets abort and wakes the worker if it waits; takes the mutex itself.
    void askAbort();

    // Sleeps until woken, the mutex released meanwhile and held again on return.
    void wait(const Locker &held);
    // Wakes the worker if it waits. With the mutex held.
    void wake(const Locker &held);

private:
    bool holds(const Locker &held) const { return held.isLocked() && held.mutex() == &mutex; }

    std::atomic<bool> restart { false };
    std::atomic<bool> abort { false };
    QMutex mutex;
    QWaitCondition condition;

    Q_DISABLE_COPY(Interruption)
};

#endif // INTERRUPTION_H

// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's interruption: which asks its polls see, and that each ask wakes a thread that
// waits on it.

#include "interruption.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// A thread that waits on `interruption`, as the worker waits for a delivery, until a stop is
// asked or `delivered` is set with the mutex held.
class Waiter
{
public:
    explicit Waiter(Interruption &interruption)
        : interruption(interruption), thread(QThread::create([this] { waitForWord(); }))
    {
        thread->start();
    }
    ~Waiter()
    {
        // Let it go even when the test failed to wake it.
        deliver();
        thread->wait();
    }

    // Returns once the thread sleeps in its wait: it set `waiting` with the mutex held, which
    // the wait releases only as it sleeps.
    bool waitUntilAsleep()
    {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const Interruption::Locker locker = interruption.lock();
            if (waiting)
                return true;
            QThread::yieldCurrentThread();
        }
        return false;
    }

    void deliver()
    {
        const Interruption::Locker locker = interruption.lock();
        delivered = true;
        interruption.wake(locker);
    }

    // A guard against a hang, not a measure of speed.
    bool ended() { return thread->wait(QDeadlineTimer(60000)); }

private:
    void waitForWord()
    {
        const Interruption::Locker locker = interruption.lock();
        waiting = true;
        while (!delivered && !interruption.stopAsked())
            interruption.wait(locker);
    }

    Interruption &interruption;
    bool waiting = false; // guarded by the interruption's mutex
    bool delivered = false;
    std::unique_ptr<QThread> thread;
};

// What wakes the waiter.
enum Ask { AskRestart, AskAbort, Deliver };

} // namespace

class tst_Interruption : public QObject
{
    Q_OBJECT

private slots:
    void pollsSeeTheAsks_data();
    void pollsSeeTheAsks();
    void askWakesTheWaiter_data();
    void askWakesTheWaiter();
};

void tst_Interruption::pollsSeeTheAsks_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("abort");
    QTest::newRow("nothing asked") << false << false;
    QTest::newRow("restart") << true << false;
    QTest::newRow("abort") << false << true;
    QTest::newRow("both") << true << true;
}

// Either ask is a stop; the sleep step's answer to a restart leaves an abort standing.
void tst_Interruption::pollsSeeTheAsks()
{
    QFETCH(bool, restart);
    QFETCH(bool, abort);
    Interruption interruption;
    if (restart)
        interruption.askRestart(interruption.lock());
    if (abort)
        interruption.askAbort();
    QCOMPARE(interruption.restartAsked(), restart);
    QCOMPARE(interruption.abortAsked(), abort);
    QCOMPARE(interruption.stopAsked(), restart || abort);

    interruption.clearRestart(interruption.lock());
    QVERIFY(!interruption.restartAsked());
    QCOMPARE(interruption.abortAsked(), abort);
    QCOMPARE(interruption.stopAsked(), abort);
}

void tst_Interruption::askWakesTheWaiter_data()
{
    QTest::addColumn<int>("ask");
    QTest::newRow("restart") << int(AskRestart);
    QTest::newRow("abort") << int(AskAbort);
    QTest::newRow("wake after a delivery") << int(Deliver);
}

// A wake-up that got lost would leave the waiter asleep for good.
void tst_Interruption::askWakesTheWaiter()
{
    QFETCH(int, ask);
    Interruption interruption;
    Waiter waiter(interruption);
    QVERIFY(waiter.waitUntilAsleep());
    if (ask == AskRestart)
        interruption.askRestart(interruption.lock());
    else if (ask == AskAbort)
        interruption.askAbort();
    else
        waiter.deliver();
    QVERIFY(waiter.ended());
}

QTEST_APPLESS_MAIN(tst_Interruption)
#include "tst_interruption.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "fastrender.h"
#include "targetcheck.h"

#include <QRegularExpression>
#include <QTest>

#include <hwy/targets.h>

#include <algorithm>
#include <vector>

namespace {

// The targets the renderer was compiled for and this CPU runs, best first.
std::vector<int64_t> usableTargets()
{
    std::vector<int64_t> targets;
    for (int64_t bits = FastRender::compiledTargets() & hwy::SupportedTargets(); bits != 0;
         bits &= bits - 1)
        targets.push_back(bits & -bits);
    return targets;
}

QByteArray dispatchedName()
{
    return QByteArray(FastRender::dispatchedTargetName());
}

} // namespace

class tst_TargetCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fallsBackPastMismatchingTargets_data();
    void fallsBackPastMismatchingTargets();
};

void tst_TargetCheck::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_TargetCheck::cleanup()
{
    hwy::DisableTargets(0);
    QCOMPARE(dispatchedName(), QByteArray(hwy::TargetName(usableTargets().front())));
}

// The check alters the rows of the first `mismatching` targets it meets, best first, as a target
// that renders wrongly would, and must end on the next one; with every target wrong, on the last,
// and say that none renders exactly.
void tst_TargetCheck::fallsBackPastMismatchingTargets_data()
{
    QTest::addColumn<int>("mismatching");
    QTest::newRow("every target exact") << 0;
    QTest::newRow("the best target wrong") << 1;
    QTest::newRow("every target wrong") << int(usableTargets().size());
}

void tst_TargetCheck::fallsBackPastMismatchingTargets()
{
    QFETCH(int, mismatching);
    const std::vector<int64_t> targets = usableTargets();
    QVERIFY(targets.size() >= 2); // a SIMD target and the portable one
    std::vector<QByteArray> wrong;
    wrong.reserve(size_t(mismatching));
    for (int i = 0; i < mismatching; ++i)
        wrong.emplace_back(hwy::TargetName(targets[size_t(i)]));

    int tampered = 0;
    const auto tamper = [&](uint *scanLine, int width) {
        if (std::find(wrong.begin(), wrong.end(), dispatchedName()) == wrong.end())
            return;
        scanLine[width / 2] ^= 1; // one pixel of one colour channel
        ++tampered;
    };
    for (int i = 0; i < mismatching; ++i) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The SIMD target %1 renders "
                                                               "differently")
                                                    .arg(QString::fromLatin1(wrong[size_t(i)]))));
    }

    const bool exact = FastRender::selectExactTarget(tamper);
    QCOMPARE(tampered > 0, mismatching > 0);
    const bool allWrong = size_t(mismatching) == targets.size();
    QCOMPARE(exact, !allWrong);
    const int64_t expected = targets[allWrong ? targets.size() - 1 : size_t(mismatching)];
    QCOMPARE(dispatchedName(), QByteArray(hwy::TargetName(expected)));
}

QTEST_GUILESS_MAIN(tst_TargetCheck)
#include "tst_targetcheck.moc"

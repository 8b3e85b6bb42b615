// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's zoom walk and its choice of SIMD target: the seeds it reads, the views it
// steps to, the figures it summarises and the dispatch it restricts.

#include "colormap.h"
#include "escapetime.h"
#include "fastrender.h"
#include "targetchoice.h"
#include "view.h"
#include "worklimit.h"
#include "zoomwalk.h"

#include <QImage>
#include <QTest>

#include <hwy/targets.h>

#include <algorithm>
#include <functional>
#include <set>

using Seeds = std::vector<quint64>;
// QTest stores column values in QVariant, so a vector of seeds needs a registered metatype before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Seeds)

namespace {

// The grid's escape counts below the candidates' depth, as the walk's grid samples the view.
std::vector<int> escapeCountsOfGrid(const View &view)
{
    // Samples the middle of each grid cell: the odd numerator 2 * j + 1 over twice the number of
    // rows puts sample j half a cell past the cell's start. The division is in whole pixels and
    // rounds down. It has to match the grid of the walk itself, or the thresholds taken from these
    // counts would not fit the views it picks.
    std::vector<int> counts;
    for (int j = 0; j < ZoomWalk::GridRows; ++j) {
        const double y = view.planeY((2 * j + 1) * view.size.height() / (2 * ZoomWalk::GridRows));
        for (int i = 0; i < ZoomWalk::GridColumns; ++i) {
            const double x
                = view.planeX((2 * i + 1) * view.size.width() / (2 * ZoomWalk::GridColumns));
            const int count = EscapeTime::iterationCount(x, y, ZoomWalk::CandidateDepth);
            // A count equal to the depth means that the point did not escape within it, so it is
            // no candidate and is left out. The result is empty where nothing escapes.
            if (count < ZoomWalk::CandidateDepth)
                counts.push_back(count);
        }
    }
    // Slowest escape first, so that counts[n - 1] is the lowest count among the n slowest points.
    std::sort(counts.begin(), counts.end(), std::greater<>());
    return counts;
}

// An image of the view from the plain kernel at the depth of the last pass, fine enough for
// views whose points all escape early.
QImage plainImage(const View &view, const uint *colormap)
{
    // RGB32 holds one 32-bit value per pixel, which is what lets a scan line be handed to the
    // kernel as an array of uint.
    QImage image(view.size, QImage::Format_RGB32);
    for (int row = 0; row < view.size.height(); ++row)
        EscapeTime::renderRowPlain(view, row, 1 << 20, colormap,
                                   reinterpret_cast<uint *>(image.scanLine(row)));
    return image;
}

} // namespace

// QTest calls each slot ending in _data first, then runs the test of the same name once for every
// row it added.
class tst_ZoomWalk : public QObject
{
    Q_OBJECT

private slots:
    void seedLists_data();
    void seedLists();
    void nextViewIsCentredOnASlowEscape_data();
    void nextViewIsCentredOnASlowEscape();
    void nextViewStopsAtTheSmallestScale();
    void noNextViewWhereNothingEscapes();
    void percentileByNearestRank_data();
    void percentileByNearestRank();
    void sampledLimitScalesToTheView_data();
    void sampledLimitScalesToTheView();
    void dispatchRestrictedToEachTarget();
    void unknownTargetRefusedWithTheNames();
    void cleanup();
};

void tst_ZoomWalk::seedLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Seeds>("seeds");

    // Both ends of a range belong to it. The rows marked false leave the seeds empty because the
    // test compares them only for a valid list.
    QTest::newRow("range") << "1-12" << true << Seeds { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    QTest::newRow("one") << "7" << true << Seeds { 7 };
    QTest::newRow("mixed") << "3,7,20-22" << true << Seeds { 3, 7, 20, 21, 22 };
    QTest::newRow("range of one") << "5-5" << true << Seeds { 5 };
    QTest::newRow("empty") << "" << false << Seeds {};
    QTest::newRow("backwards") << "3-1" << false << Seeds {};
    QTest::newRow("open end") << "1-" << false << Seeds {};
    QTest::newRow("negative") << "-3" << false << Seeds {};
    QTest::newRow("two dashes") << "1-2-3" << false << Seeds {};
    QTest::newRow("empty item") << "1,,2" << false << Seeds {};
    QTest::newRow("trailing comma") << "1," << false << Seeds {};
    QTest::newRow("letters") << "1-1O" << false << Seeds {};
    // This is 2^64, one more than a quint64 can hold. It has to be refused rather than wrap round
    // to 0.
    QTest::newRow("beyond 64 bits") << "18446744073709551616" << false << Seeds {};
}

void tst_ZoomWalk::seedLists()
{
    QFETCH(QString, list);
    QFETCH(bool, valid);
    QFETCH(Seeds, seeds);

    // The temporary byte array lives until the end of this full expression, so the pointer stays
    // valid for the whole call to parseSeeds.
    const std::optional<Seeds> parsed = ZoomWalk::parseSeeds(list.toLatin1().constData());
    // Returns from the test on a mismatch, so the optional is dereferenced below only when it
    // holds a list.
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, seeds);
}

void tst_ZoomWalk::nextViewIsCentredOnASlowEscape_data()
{
    QTest::addColumn<View>("view");

    QTest::newRow("initial") << View::initial(QSize(550, 400));
    QTest::newRow("seahorse valley") << View { -0.7436, 0.1318, 4e-5, QSize(550, 400) };
    // Only the top rows reach beyond the cardioid's edge: five grid points escape below the
    // depth, and the walk picks among them.
    QTest::newRow("five below the depth") << View { -0.1, 0.682, 1e-4, QSize(550, 400) };
}

void tst_ZoomWalk::nextViewIsCentredOnASlowEscape()
{
    QFETCH(View, view);

    const std::vector<int> counts = escapeCountsOfGrid(view);
    QVERIFY(!counts.empty());
    // Fewer points than ZoomWalk::Candidates may escape. With five, slowest is 5 at most, and the
    // threshold counts[4] is then the lowest count of all of them.
    const int slowest = std::min<int>(ZoomWalk::Candidates, int(counts.size()));
    std::set<std::pair<double, double>> centres;
    for (quint64 seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 generator(seed);
        const std::optional<View> next = ZoomWalk::nextView(view, generator);
        QVERIFY(next);
        // Exact: QCOMPARE takes doubles below 1e-12 for equal.
        QVERIFY(next->scale == view.scale / 10);
        QCOMPARE(next->size, view.size);
        const int count
            = EscapeTime::iterationCount(next->centerX, next->centerY, ZoomWalk::CandidateDepth);
        // The count is computed afresh at the new centre, so this holds only if the walk centres
        // on an escaping grid point that is among the slowest. Ties with the last candidate pass,
        // as the comparison is not strict.
        QVERIFY2(count < ZoomWalk::CandidateDepth && count >= counts[size_t(slowest - 1)],
                 qPrintable(QString::number(count)));
        // The same seed walks the same way.
        std::mt19937_64 again(seed);
        // A new generator is needed here, because the first one may have advanced while choosing
        // the view.
        QCOMPARE(*ZoomWalk::nextView(view, again), *next);
        // The set drops repeated centres, so its final size is the number of different points
        // chosen over all the seeds.
        centres.insert({ next->centerX, next->centerY });
    }
    // Forty seeds reach every candidate (a chance of missing one below 8 * (7/8)^40 = 0.5 %).
    QCOMPARE(int(centres.size()), slowest);
}

void tst_ZoomWalk::nextViewStopsAtTheSmallestScale()
{
    View view { -0.7436438870371, 0.1318259043091, 0.0, QSize(550, 400) };
    // A full step would divide the scale by ten and give 0.4 of the smallest scale, so the walk
    // has to stop at the limit instead. The scale of 0.0 above is only there until this line sets
    // it.
    view.scale = view.smallestScale() * 4;
    std::mt19937_64 generator(1);
    const std::optional<View> next = ZoomWalk::nextView(view, generator);
    QVERIFY(next);
    // The limit is asked of the new view, whose centre differs from the old one. The comparison is
    // exact because QCOMPARE would accept any two scales this small.
    QVERIFY(next->scale == next->smallestScale());
}

void tst_ZoomWalk::noNextViewWhereNothingEscapes()
{
    // Around the centre of the main cardioid every orbit is drawn to its fixed point.
    const View inside { -0.1, 0.0, 1e-4, QSize(550, 400) };
    std::mt19937_64 generator(1);
    QVERIFY(!ZoomWalk::nextView(inside, generator));
}

void tst_ZoomWalk::percentileByNearestRank_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("expected");

    // Out of order, so a percentile that took the values as already sorted would fail.
    const std::vector<double> tenShuffled { 7, 3, 10, 1, 9, 2, 8, 4, 6, 5 };
    QTest::newRow("median of ten") << tenShuffled << 0.5 << 5.0;
    QTest::newRow("p90 of ten") << tenShuffled << 0.9 << 9.0;
    // The nearest rank is the fraction times the number of values, rounded up: 0.9 * 10 gives the
    // 9th value, while 0.91 * 10 = 9.1 gives the 10th. A fraction of 0.0 would give rank 0 and is
    // expected to yield the first value.
    QTest::newRow("p91 of ten") << tenShuffled << 0.91 << 10.0;
    QTest::newRow("largest") << tenShuffled << 1.0 << 10.0;
    QTest::newRow("smallest") << tenShuffled << 0.0 << 1.0;
    QTest::newRow("median of three") << std::vector<double> { 30, 10, 20 } << 0.5 << 20.0;
    QTest::newRow("one value") << std::vector<double> { 4 } << 0.9 << 4.0;
    QTest::newRow("no values") << std::vector<double> {} << 0.5 << 0.0;
}

void tst_ZoomWalk::percentileByNearestRank()
{
    QFETCH(std::vector<double>, values);
    QFETCH(double, fraction);
    QFETCH(double, expected);

    QCOMPARE(ZoomWalk::percentile(values, fraction), expected);
}

void tst_ZoomWalk::sampledLimitScalesToTheView_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<int>("sampleStep");

    // Far outside, every point escapes after the same count.
    const View uniform { 10.0, 10.0, 0.01, QSize(40, 24) };
    QTest::newRow("uniform, every pixel") << uniform << 1;
    // The 40 x 24 view divides evenly into 10 x 6 blocks of 16 pixels. The 43 x 21 view below does
    // not divide by 5, so its limit is right only if it is scaled by the true pixel count, 903.
    QTest::newRow("uniform, 1 of 4 x 4") << uniform << 4;
    QTest::newRow("uniform, 1 of 5 x 5, ragged edges")
        << View { 10.0, 10.0, 0.01, QSize(43, 21) } << 5;
}

void tst_ZoomWalk::sampledLimitScalesToTheView()
{
    QFETCH(View, view);
    QFETCH(int, sampleStep);

    uint colormap[Colormap::ColormapSize];
    // One white for all entries keeps escaping points distinct from the black ones, which the
    // limit leaves out.
    std::fill(std::begin(colormap), std::end(colormap), 0xffffffffu);
    QImage image = plainImage(view, colormap);
    // The corner's count can stand for every pixel because the view is uniform. It uses the same
    // depth as plainImage.
    const int count = EscapeTime::iterationCount(view.planeX(0), view.planeY(0), 1 << 20);
    // With a count of zero both sides of the comparisons below would be zero and prove nothing.
    QVERIFY(count > 0);
    const quint64 pixels = quint64(view.size.width()) * quint64(view.size.height());
    QCOMPARE(limitOf(view, image, sampleStep), pixels * quint64(count));

    // Black points are free: a black left half halves the limit.
    for (int row = 0; row < view.size.height(); ++row)
        for (int column = 0; column < view.size.width() / 2; ++column)
            image.setPixel(column, row, Colormap::Black);
    // Reading every pixel gives an exact result: 20 of 40 columns over 24 rows leave 480 points. A
    // coarser sample may not split evenly at the black edge, so it only has to come within 0.1 of
    // half.
    if (sampleStep == 1)
        QCOMPARE(limitOf(view, image, 1),
                 quint64(view.size.height()) * quint64(view.size.width() - view.size.width() / 2)
                     * quint64(count));
    else
        QVERIFY(
            qAbs(double(limitOf(view, image, sampleStep)) / double(pixels * quint64(count)) - 0.5)
            < 0.1);
}

void tst_ZoomWalk::dispatchRestrictedToEachTarget()
{
    // Read once, before the first restriction, because SupportedTargets() leaves out targets that
    // are disabled.
    const int64_t usable = FastRender::compiledTargets() & hwy::SupportedTargets();
    // Each turn takes the lowest set bit with targets & -targets and then clears it: binary 1100
    // gives 0100, then 1000. Every restriction has to replace the one before, as nothing is reset
    // between turns.
    for (int64_t targets = usable; targets != 0; targets &= targets - 1) {
        const char *name = hwy::TargetName(targets & -targets);
        // An empty string is the expected answer for an accepted name; a refusal returns a message
        // instead.
        QCOMPARE(restrictDispatchTo(name), std::string());
        QCOMPARE(FastRender::dispatchedTargetName(), name);
    }
}

void tst_ZoomWalk::unknownTargetRefusedWithTheNames()
{
    const char *before = FastRender::dispatchedTargetName();
    const std::string refused = restrictDispatchTo("AVX9");
    QVERIFY(refused.find("AVX9") != std::string::npos);
    // The message has to list the usable names too, and the target in use now is surely one of
    // them.
    QVERIFY2(refused.find(before) != std::string::npos, refused.c_str());
    QCOMPARE(FastRender::dispatchedTargetName(), before);
}

void tst_ZoomWalk::cleanup()
{
    // Runs after every test and data row, also a failed one. A mask of 0 disables nothing, so no
    // restriction carries over into the next test.
    hwy::DisableTargets(0);
}

// No GUI application is needed, since QImage works without one.
QTEST_GUILESS_MAIN(tst_ZoomWalk)
#include "tst_zoomwalk.moc"

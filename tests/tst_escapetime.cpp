// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"
#include "escapetime.h"
#include "passschedule.h"
#include "plainrender.h"
#include "view.h"

#include <QTest>

#include <vector>

using namespace EscapeTime;

namespace {

// An independent straight-line form of the iteration: one step at a time, escape tested after
// every step, stopped at the depth. Same roundings as the renderer, no shared code.
uint straightLinePixel(double cx, double cy, int depth, const uint *colormap)
{
    // The orbit starts at c, not at 0, so step n tests the value after n further iterations. For c
    // = 3 the first step gives 3 * 3 + 3 = 12, and the count is 1.
    double re = cx;
    double im = cy;
    for (int n = 1; n <= depth; ++n) {
        // Both parts are computed from the old pair before either is stored; assigning re first
        // would feed the new value into nextIm.
        const double nextRe = (re * re - im * im) + cx;
        const double nextIm = (2.0 * re) * im + cy;
        re = nextRe;
        im = nextIm;
        // An escape in step `depth` itself still returns black, since only n < depth picks a
        // colour. Counts past the table wrap round: 600 takes entry 88. A NaN magnitude compares
        // false, so such a point runs on to the depth and ends black.
        if (re * re + im * im > 4.0)
            return n < depth ? colormap[n % 512] : 0xff000000u;
    }
    return 0xff000000u;
}

} // namespace

// Qt Test runs each `_data` slot first and then calls the test of the same name once for every row
// it added, so the column names and types there must match the QFETCH lines.
class tst_EscapeTime : public QObject
{
    Q_OBJECT

private slots:
    void passDepths_data();
    void passDepths();
    void iterationCount_data();
    void iterationCount();
    void escapeAtTheDepthIsBlackThenColoured_data();
    void escapeAtTheDepthIsBlackThenColoured();
    void smallImageMatchesStraightLine_data();
    void smallImageMatchesStraightLine();
    void rowWritesItsColumnsOnly_data();
    void rowWritesItsColumnsOnly();
};

void tst_EscapeTime::passDepths_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<int>("expected");

    // Written out rather than computed, so that a change to the schedule shows up here. Each value
    // is 32 + 4^(pass + 3): pass 0 gives 32 + 64 = 96, pass 3 gives 32 + 4096 = 4128.
    const int depths[PassSchedule::NumPasses]
        = { 96, 288, 1056, 4128, 16416, 65568, 262176, 1048608 };
    for (int pass = 0; pass < PassSchedule::NumPasses; ++pass)
        QTest::addRow("pass %d", pass) << pass << depths[pass];
}

void tst_EscapeTime::passDepths()
{
    QFETCH(int, pass);
    QFETCH(int, expected);
    QCOMPARE(PassSchedule::depth(pass), expected);
}

void tst_EscapeTime::iterationCount_data()
{
    QTest::addColumn<double>("ax");
    QTest::addColumn<double>("ay");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("expected");

    // -2 stays at 2: a squared magnitude of exactly 4 does not escape.
    for (int pass = 0; pass < PassSchedule::NumPasses; ++pass) {
        // A point that never escapes reports the depth as its count, so the expected value is the
        // depth itself.
        const int depth = PassSchedule::depth(pass);
        QTest::addRow("-2 in pass %d", pass) << -2.0 << 0.0 << depth << depth;
    }
    QTest::newRow("3 escapes at once") << 3.0 << 0.0 << 96 << 1;
    QTest::newRow("origin never escapes") << 0.0 << 0.0 << 96 << 96;
    // The orbit alternates between -1 + i and -i, with squared magnitudes 2 and 1.
    QTest::newRow("i escapes never (period 2)") << 0.0 << 1.0 << 288 << 288;
    // The first step gives 2, whose square is exactly 4 and stays; the second gives 5.
    QTest::newRow("1 escapes at step 2") << 1.0 << 0.0 << 96 << 2;
    QTest::newRow("far out on the imaginary axis") << 0.0 << 10.0 << 96 << 1;
}

void tst_EscapeTime::iterationCount()
{
    QFETCH(double, ax);
    QFETCH(double, ay);
    QFETCH(int, depth);
    QFETCH(int, expected);
    QCOMPARE(EscapeTime::iterationCount(ax, ay, depth), expected);
}

void tst_EscapeTime::escapeAtTheDepthIsBlackThenColoured_data()
{
    QTest::addColumn<int>("pass");
    // The test also renders at the depth of pass + 1, so the last pass of the schedule could not
    // be used here.
    for (int pass = 0; pass < 3; ++pass)
        QTest::addRow("depth of pass %d", pass) << pass;
}

void tst_EscapeTime::escapeAtTheDepthIsBlackThenColoured()
{
    QFETCH(int, pass);
    const int depth = PassSchedule::depth(pass);
    const double c = realPointEscapingAt(depth);
    // The limit is well above the depth because a point that never escapes would return the limit:
    // with `depth` as the limit, it would pass this check too.
    QCOMPARE(EscapeTime::iterationCount(c, 0.0, 4 * depth), depth);

    const uint *colormap = Colormap::table();

    // A two-pixel row centred on c at scale 1: column 1 (x = 0) is the point c itself.
    const View view { c, 0.0, 1.0, QSize(2, 1) };
    uint pixels[2] = {};
    renderRowPlain(view, 0, depth, colormap, pixels);
    QCOMPARE(pixels[1], Colormap::Black);
    // The same point, now with room to spare: the count is unchanged but lies below the deeper
    // limit, so the pixel takes its colour.
    renderRowPlain(view, 0, PassSchedule::depth(pass + 1), colormap, pixels);
    QCOMPARE(pixels[1], colormap[depth % Colormap::ColormapSize]);
}

void tst_EscapeTime::smallImageMatchesStraightLine_data()
{
    QTest::addColumn<double>("centerX");
    QTest::addColumn<double>("centerY");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("depth");

    QTest::newRow("whole set, 96") << -0.5 << 0.0 << 0.08 << 96;
    // Only the centre is taken from this view, so its size is left empty.
    const View initial = View::initial(QSize());
    QTest::newRow("default centre, 288") << initial.centerX << initial.centerY << 0.06 << 288;
    QTest::newRow("seahorse valley, 1056") << -0.745 << 0.11 << 0.0005 << 1056;
    // Deep enough near the boundary that a step rounded in another order changes counts.
    QTest::newRow("spiral near the boundary, 4128")
        << -0.743643887037151 << 0.131825904205330 << 1e-6 << 4128;
}

void tst_EscapeTime::smallImageMatchesStraightLine()
{
    QFETCH(double, centerX);
    QFETCH(double, centerY);
    QFETCH(double, scale);
    QFETCH(int, depth);

    const uint *colormap = Colormap::table();
    constexpr int Width = 40;
    constexpr int Height = 30;
    const View view { centerX, centerY, scale, QSize(Width, Height) };
    std::vector<uint> row(Width);
    int escaped = 0;
    for (int j = 0; j < Height; ++j) {
        // Integer halves put offset 0 at row 15 and column 20, so rows run from -15 to 14 and
        // columns from -20 to 19.
        const int y = j - Height / 2;
        const bool anyEscaped = renderRowPlain(view, j, depth, colormap, row.data());
        bool expectAnyEscaped = false;
        for (int i = 0; i < Width; ++i) {
            // Offset times scale, then plus the centre: another order could round differently and
            // shift the point being compared.
            const double cx = (i - Width / 2) * scale + centerX;
            const double cy = y * scale + centerY;
            const uint expected = straightLinePixel(cx, cy, depth, colormap);
            // Black stands for "not escaped", which works only as long as no colour in the table
            // is black.
            expectAnyEscaped |= expected != Colormap::Black;
            escaped += expected != Colormap::Black;
            QVERIFY2(row[size_t(i)] == expected,
                     qPrintable(QStringLiteral("pixel %1, %2").arg(i).arg(j)));
        }
        // The return value must agree with the pixels of this row alone, so the expectation starts
        // at false for every row.
        QCOMPARE(anyEscaped, expectAnyEscaped);
    }
    QVERIFY(escaped > 0 && escaped < Width * Height); // the view holds both kinds of point
}

// A row writes every column of the view's width, odd ones included, and nothing past it; a row of
// no columns writes nothing.
void tst_EscapeTime::rowWritesItsColumnsOnly_data()
{
    QTest::addColumn<int>("width");
    for (int width : { 0, 1, 2, 5, 8 })
        QTest::addRow("width %d", width) << width;
}

void tst_EscapeTime::rowWritesItsColumnsOnly()
{
    QFETCH(int, width);
    const uint *colormap = Colormap::table();
    constexpr uint Untouched = 0x12345678u; // neither black nor a colour of the table
    // Row 1 of 3 has offset 0 and lies on the real axis.
    const View view { -0.5, 0.0, 0.5, QSize(width, 3) };
    // One element more than the width serves as a guard. It also gives width 0 a real element to
    // check.
    std::vector<uint> row(size_t(width) + 1, Untouched);
    renderRowPlain(view, 1, 96, colormap, row.data());
    // The loop includes the guard: for width 5, columns 0 to 4 must have changed and column 5 must
    // not.
    for (int column = 0; column <= width; ++column) {
        const bool written = row[size_t(column)] != Untouched;
        QVERIFY2(written == (column < width), qPrintable(QStringLiteral("column %1").arg(column)));
    }
}

// No application object is created, as nothing here needs an event loop. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(tst_EscapeTime)
#include "tst_escapetime.moc"

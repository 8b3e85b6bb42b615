// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "view.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

// The view value without a window: its mapping of pixels to the plane, its device pixels and the
// limits of its zoom and scroll steps.
class tst_View : public QObject
{
    Q_OBJECT

private slots:
    void initialView();
    // Qt Test runs a slot named with the suffix _data first, then calls its partner once for each
    // row. QFETCH finds a column by name, so the names and types must agree in both.
    void planeCoordinates_data();
    void planeCoordinates();
    void inDevicePixels_data();
    void inDevicePixels();
    void zoomed_data();
    void zoomed();
    void scrolled_data();
    void scrolled();
};

// The doubles are compared as bit patterns because QCOMPARE on doubles accepts a small relative
// difference, and a change in the last bit must fail here.
void tst_View::initialView()
{
    const View view = View::initial(QSize(550, 400));
    QCOMPARE(hex(view.centerX), QStringLiteral("bfe46264e0000000"));
    QCOMPARE(hex(view.centerY), QStringLiteral("bfa43b6da0000000"));
    QCOMPARE(hex(view.scale), QStringLiteral("3f708b2ac0000000"));
    QCOMPARE(view.size, QSize(550, 400));
    QCOMPARE(view.devicePixelRatio, 1.0);
}

void tst_View::planeCoordinates_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    // Half the size is the centre's pixel: 10 / 2 = 5 and 6 / 2 = 3. Columns then run from -5 to
    // +4 steps of 0.5, so the left edge lies 2.5 away and the last column only 2.0.
    const View even { 1.0, -2.0, 0.5, QSize(10, 6) };
    QTest::newRow("centre pixel") << even << 5 << 3 << 1.0 << -2.0;
    QTest::newRow("top left") << even << 0 << 0 << 1.0 - 2.5 << -2.0 - 1.5;
    QTest::newRow("bottom right") << even << 9 << 5 << 1.0 + 2.0 << -2.0 + 1.0;
    // The half is an integer division: 3 / 2 = 1, so columns 0 and 2 lie one step either side of
    // the centre, and the single row is on it.
    const View odd { 0.0, 0.0, 0.25, QSize(3, 1) };
    QTest::newRow("odd width, left") << odd << 0 << 0 << -0.25 << 0.0;
    QTest::newRow("odd width, right") << odd << 2 << 0 << 0.25 << 0.0;
    // The product rounds before the sum: 3 * (1/3) + 1 is 2 exactly, (3 * s) + c in that order.
    const double third = 1.0 / 3;
    const View rounding { 1.0, 1.0, third, QSize(2, 2) };
    // Column 4 and row -2 lie outside the 2 x 2 size and give offsets of 3 and -3. The row is the
    // sensitive half: rounding the product first gives exactly 0, while a fused multiply-add would
    // leave 2^-54. The column gives 2 either way.
    QTest::newRow("rounds product, then sum")
        << rounding << 4 << -2 << (3 * third) + 1.0 << (-3 * third) + 1.0;
}

void tst_View::planeCoordinates()
{
    QFETCH(View, view);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(double, x);
    QFETCH(double, y);
    QCOMPARE(hex(view.planeX(column)), hex(x));
    QCOMPARE(hex(view.planeY(row)), hex(y));
}

void tst_View::inDevicePixels_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("deviceSize");

    QTest::newRow("1") << 1.0 << QSize(550, 400);
    QTest::newRow("1.25") << 1.25 << QSize(688, 500); // 687.5 rounds up
    QTest::newRow("1.5, odd width") << 1.5 << QSize(825, 600);
    QTest::newRow("2") << 2.0 << QSize(1100, 800);
}

void tst_View::inDevicePixels()
{
    QFETCH(qreal, ratio);
    QFETCH(QSize, deviceSize);
    View view = View::initial(QSize(550, 400));
    view.devicePixelRatio = ratio;
    const View device = view.inDevicePixels();
    QCOMPARE(device.size, deviceSize);
    // A device pixel covers 1/ratio of a logical one, and the scale is not adjusted for the
    // rounded size: at 1.25, 688 device pixels span 550.4 logical ones.
    QCOMPARE(hex(device.scale), hex(view.scale / ratio));
    QCOMPARE(hex(device.centerX), hex(view.centerX));
    QCOMPARE(hex(device.centerY), hex(view.centerY));
    QCOMPARE(device.devicePixelRatio, ratio);
}

void tst_View::zoomed_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("factor");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<double>("expected");

    const double largest = View::LargestScale;
    // Doubles between 1/4 and 1/2 are 2^-54 apart, so at the centre used below a pixel is still 16
    // representable steps wide.
    const double smallest = 0x1p-50; // at a centre of magnitude below 1/2
    QTest::newRow("in") << 0.01 << View::ZoomInFactor << true << 0.01 * View::ZoomInFactor;
    QTest::newRow("out") << 0.01 << View::ZoomOutFactor << true << 0.01 * View::ZoomOutFactor;
    // Needs a zoom-out factor of at least 1/0.9, about 1.12, or the step would end short of the
    // limit.
    QTest::newRow("out stops at the largest")
        << largest * 0.9 << View::ZoomOutFactor << true << largest;
    QTest::newRow("out at the largest does nothing")
        << largest << View::ZoomOutFactor << false << largest;
    QTest::newRow("in stops at the smallest")
        << smallest * 1.1 << View::ZoomInFactor << true << smallest;
    QTest::newRow("in at the smallest does nothing")
        << smallest << View::ZoomInFactor << false << smallest;
    // The result is the plain product, not pulled to the limit.
    QTest::newRow("beyond the largest, in is allowed")
        << 1.0 << View::ZoomInFactor << true << View::ZoomInFactor;
    QTest::newRow("beyond the largest, out does nothing") << 1.0 << 2.0 << false << 1.0;
    // Ordered comparisons with NaN are false, so a check that only rejects values outside the
    // limits would let it through.
    QTest::newRow("not a number does nothing")
        << 0.01 << std::numeric_limits<double>::quiet_NaN() << false << 0.01;
    // An unchanged scale still counts as a step; an empty result means refused, not merely equal.
    QTest::newRow("factor 1") << 0.01 << 1.0 << true << 0.01;
}

void tst_View::zoomed()
{
    QFETCH(double, scale);
    QFETCH(double, factor);
    QFETCH(bool, moves);
    QFETCH(double, expected);
    const View view { -0.4, 0.3, scale, QSize(550, 400) };
    const std::optional<View> next = view.zoomed(factor);
    QCOMPARE(next.has_value(), moves);
    if (next) {
        QCOMPARE(hex(next->scale), hex(expected));
        QCOMPARE(hex(next->centerX), hex(view.centerX));
    }
}

void tst_View::scrolled_data()
{
    QTest::addColumn<double>("centerX");
    QTest::addColumn<int>("deltaX");
    QTest::addColumn<double>("expectedX");

    QTest::newRow("right") << 0.5 << 20 << 20 * 0.125 + 0.5;
    QTest::newRow("left") << 0.5 << -20 << -20 * 0.125 + 0.5;
    // 20 * 0.125 + 3.5 = 6.0 would pass the limit, so the centre lands on it.
    QTest::newRow("stops at the limit") << 3.5 << 20 << View::CenterLimit;
    QTest::newRow("stops at the lower limit") << -3.5 << -20 << -View::CenterLimit;
    QTest::newRow("at the limit stays") << View::CenterLimit << 1 << View::CenterLimit;
    // A centre already outside moves by the ordinary step to 4.875 instead of jumping to the
    // limit.
    QTest::newRow("beyond the limit may come back") << 5.0 << -1 << 5.0 - 0.125;
    QTest::newRow("beyond the limit goes no further") << 5.0 << 1 << 5.0;
}

void tst_View::scrolled()
{
    QFETCH(double, centerX);
    QFETCH(int, deltaX);
    QFETCH(double, expectedX);
    // Both axes get the same centre and delta, so each row checks the limits of both.
    const View view { centerX, centerX, 0.125, QSize(550, 400) };
    const View next = view.scrolled(deltaX, deltaX);
    QCOMPARE(hex(next.centerX), hex(expectedX));
    QCOMPARE(hex(next.centerY), hex(expectedX));
    QCOMPARE(hex(next.scale), hex(view.scale));
}

// No application object is created, so tests added here must not rely on one.
QTEST_APPLESS_MAIN(tst_View)
#include "tst_view.moc"

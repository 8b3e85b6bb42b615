// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"

#include <QTest>

#include <cmath>
#include <limits>

// Checks the wavelength-to-colour conversion and the lookup table against fixed colours. Qt Test
// calls a slot ending in _data first, then runs the slot of the same name once per row, fetching
// columns by name. The last test instead walks the whole table, covering the entries that the
// sampled rows skip.
class tst_Colormap : public QObject
{
    Q_OBJECT

private slots:
    void rgbFromWaveLength_data();
    void rgbFromWaveLength();
    void tableEntries_data();
    void tableEntries();
    void everyEntryOpaqueAndNotBlack();
};

void tst_Colormap::rgbFromWaveLength_data()
{
    QTest::addColumn<double>("wave");
    // The column type must match what the rows stream: qRgb() returns an unsigned int.
    QTest::addColumn<uint>("expected");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // qRgb() sets alpha to 255, so black here is 0xff000000 and a result of plain 0 fails.
    const uint black = qRgb(0, 0, 0);

    QTest::newRow("band 1 lower bound 380") << 380.0 << qRgb(97, 0, 97);
    QTest::newRow("shared bound 440 is band 1") << 440.0 << qRgb(0, 0, 255);
    QTest::newRow("shared bound 490 is band 2") << 490.0 << qRgb(0, 255, 255);
    QTest::newRow("shared bound 510 is band 3") << 510.0 << qRgb(0, 255, 0);
    QTest::newRow("shared bound 580 is band 4") << 580.0 << qRgb(255, 255, 0);
    QTest::newRow("shared bound 645 is band 5") << 645.0 << qRgb(255, 0, 0);
    QTest::newRow("band 6 upper bound 780") << 780.0 << qRgb(97, 0, 0);
    QTest::newRow("knee 700 keeps full intensity") << 700.0 << qRgb(255, 0, 0);
    QTest::newRow("knee 420 keeps full intensity") << 420.0 << qRgb(105, 0, 255);
    QTest::newRow("just beyond 700 dims") << 700.5 << qRgb(254, 0, 0);
    // Halfway from 440 to 490 expects green 146, not about 128, so a linear ramp fails.
    QTest::newRow("mid-ramp band 2") << 465.0 << qRgb(0, 146, 255);
    QTest::newRow("mid-ramp band 3") << 500.0 << qRgb(0, 255, 146);
    QTest::newRow("mid-ramp band 4") << 545.0 << qRgb(146, 255, 0);
    QTest::newRow("mid-ramp band 5") << 612.5 << qRgb(255, 146, 0);
    // The nearest double below 380 must already be black, which pins the bound as inclusive.
    QTest::newRow("just below 380") << std::nextafter(380.0, 0.0) << black;
    QTest::newRow("just above 780") << std::nextafter(780.0, 1000.0) << black;
    QTest::newRow("ultraviolet 300") << 300.0 << black;
    QTest::newRow("infrared 1000") << 1000.0 << black;
    // Comparisons with NaN are false, so range checks can treat it differently from out-of-range
    // numbers.
    QTest::newRow("not a number") << nan << black;
}

void tst_Colormap::rgbFromWaveLength()
{
    QFETCH(double, wave);
    QFETCH(uint, expected);

    // Hex strings make a failure show the colour channels readably.
    QCOMPARE(QString::number(Colormap::rgbFromWaveLength(wave), 16), QString::number(expected, 16));
}

void tst_Colormap::tableEntries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<uint>("expected");

    // Entries 76 and 77 straddle the change from fading red to rising green.
    const struct
    {
        int index;
        int r, g, b;
    } entries[] = {
        // clang-format off
        { 0, 97, 0, 97 },
        { 32, 129, 0, 199 },
        { 64, 60, 0, 255 },
        { 76, 6, 0, 255 },
        { 77, 0, 2, 255 },
        { 96, 0, 97, 255 },
        { 128, 0, 213, 255 },
        { 160, 0, 255, 84 },
        { 192, 93, 255, 0 },
        { 224, 179, 255, 0 },
        { 256, 255, 255, 0 },
        { 288, 255, 172, 0 },
        { 320, 255, 78, 0 },
        { 384, 255, 0, 0 },
        { 448, 199, 0, 0 },
        { 480, 150, 0, 0 },
        { 511, 99, 0, 0 },
        // clang-format on
    };
    for (const auto &e : entries)
        QTest::addRow("entry %d", e.index) << e.index << qRgb(e.r, e.g, e.b);
}

void tst_Colormap::tableEntries()
{
    QFETCH(int, index);
    QFETCH(uint, expected);

    QCOMPARE(QString::number(Colormap::table()[index], 16), QString::number(expected, 16));
}

void tst_Colormap::everyEntryOpaqueAndNotBlack()
{
    const uint *colormap = Colormap::table();
    for (int i = 0; i < Colormap::ColormapSize; ++i) {
        QVERIFY2(qAlpha(colormap[i]) == 255, qPrintable(QString::number(i)));
        // The mask drops alpha, which would otherwise make opaque black count as nonzero.
        QVERIFY2((colormap[i] & 0xffffffu) != 0, qPrintable(QString::number(i)));
    }
}

QTEST_APPLESS_MAIN(tst_Colormap)
#include "tst_colormap.moc"

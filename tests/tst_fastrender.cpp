// SPDX-License-Identifier: GPL-3.0-or-later
#include "doublebits.h"
#include "emissionrecorder.h"
#include "fastrender.h"
#include "plainrender.h"
#include "probes.h"

#include <QTest>

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct View
{
    double centerX;
    double centerY;
    double scale;
    QSize size;
    int lastPass; // the deepest pass the test can afford with the plain kernel
};

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The default view of the window, at a tenth and a fiftieth of its size.
const View DefaultSmall { DefaultCenterX, DefaultCenterY, DefaultScale * 10, QSize(55, 40), 5 };
const View DefaultTiny { DefaultCenterX, DefaultCenterY, DefaultScale * 50, QSize(11, 8), 7 };
const View DeepBoundary { -0.743643887037151, 0.131825904205330, 1e-9, QSize(8, 6), 7 };

// Renders one pass as the worker does: every row, then the points still in flight. Row r of the
// pixels starts at pixels + r*stride, its marks at proven + r*2*halfWidth. Returns whether any
// point of the pass is coloured.
bool renderPass(FastRender::LanePool &lanes, double centerX, double centerY, double scale,
                int halfWidth, int halfHeight, int depth, const uint *colormap, uint *pixels,
                size_t stride, uchar *proven)
{
    FastRender::startPass(lanes, depth, colormap);
    for (int row = 0; row < 2 * halfHeight; ++row) {
        FastRender::renderRow(lanes, centerX, centerY, scale, row - halfHeight, halfWidth,
                              pixels + size_t(row) * stride,
                              proven + size_t(row) * 2 * size_t(halfWidth));
    }
    return FastRender::finishPass(lanes);
}

// Renders the passes of a view as the worker does, on one image and one set of marks carried
// from pass to pass, and compares every pass with the plain kernel's image.
void verifyAgainstPlain(const View &view, const uint *colormap)
{
    QImage image(view.size, QImage::Format_RGB32);
    image.fill(EscapeTime::Black);
    const int halfWidth = view.size.width() / 2;
    const int halfHeight = view.size.height() / 2;
    const size_t width = halfWidth > 0 ? size_t(2 * halfWidth) : 0;
    const size_t height = halfHeight > 0 ? size_t(2 * halfHeight) : 0;
    std::vector<uchar> proven(width * height + 1, 0);

    FastRender::LanePool lanes;
    for (int pass = 0; pass <= view.lastPass; ++pass) {
        const bool anyEscaped
            = renderPass(lanes, view.centerX, view.centerY, view.scale, halfWidth, halfHeight,
                         EscapeTime::maxIterationsForPass(pass), colormap,
                         reinterpret_cast<uint *>(image.bits()),
                         size_t(image.bytesPerLine()) / sizeof(uint), proven.data());
        const QImage expected
            = plainPassImage(view.centerX, view.centerY, view.scale, view.size, pass, colormap);
        QVERIFY2(image == expected, qPrintable(QStringLiteral("pass %1").arg(pass)));

        // The pass says whether the plain pass has an escaped point.
        bool expectedEscaped = false;
        for (int y = 0; y < 2 * halfHeight; ++y)
            for (int x = 0; x < 2 * halfWidth; ++x)
                expectedEscaped = expectedEscaped || expected.pixel(x, y) != EscapeTime::Black;
        QCOMPARE(anyEscaped, expectedEscaped);

        if (pass == 0 && !anyEscaped)
            pass = 3; // the worker's jump from pass 0 to pass 4
    }
}

// Forces Highway to dispatch to the given targets only (0: all supported), and makes the next
// dispatch choose again.
void restrictTargets(int64_t targets)
{
    hwy::SetSupportedTargetsForTest(targets);
    hwy::GetChosenTarget().DeInit();
}

// The point c = w - w*w whose fixed point w = (m/2) e^(i) has the multiplier 2w of modulus m,
// with its neighbours a few units in the last place away.
View nearCardioid(double m)
{
    const double wa = m / 2 * std::cos(1.0);
    const double wb = m / 2 * std::sin(1.0);
    return View { wa - (wa * wa - wb * wb), wb - 2 * wa * wb, 1e-16, QSize(2, 2), 7 };
}

} // namespace

Q_DECLARE_METATYPE(View)

class tst_FastRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesPlainKernel_data();
    void matchesPlainKernel();
    void anyDepthMatchesPlainRow_data();
    void anyDepthMatchesPlainRow();
    void dispatchesToBestTarget();
    void everyTargetMatches_data();
    void everyTargetMatches();
    void cleanupTestCase();
    void provesSlowInteriorEarly();
    void restartInDeepPass();
    void abortInDeepPass();

private:
    void addViews();

    std::unique_ptr<Glintmill> colourSource; // never started; lends its colour table
    const uint *colormap = nullptr;
};

void tst_FastRender::initTestCase()
{
    colourSource = std::make_unique<Glintmill>();
    colormap = GlintmillProbe::colormap(*colourSource);
    // Escaped points stay in the image from pass to pass because no colour is black.
    for (int i = 0; i < GlintmillProbe::colormapSize(); ++i)
        QVERIFY(colormap[i] != EscapeTime::Black);
}

void tst_FastRender::addViews()
{
    QTest::addColumn<View>("view");

    QTest::newRow("default view 55 x 40") << DefaultSmall;
    QTest::newRow("default view 11 x 8, every pass") << DefaultTiny;
    QTest::newRow("deep boundary") << DeepBoundary;
    QTest::newRow("interior, proven periodic") << View { -0.1, 0.0, 0.001, QSize(8, 8), 7 };
    QTest::newRow("period-2 bulb") << View { -1.0, 0.0, 0.01, QSize(6, 6), 7 };
    QTest::newRow("odd size 7 x 5") << View { -0.5, 0.0, 0.4, QSize(7, 5), 7 };
    QTest::newRow("odd size 13 x 3") << View { -0.75, 0.1, 0.05, QSize(13, 3), 6 };
    QTest::newRow("one row 9 x 1") << View { -0.5, 0.0, 0.1, QSize(9, 1), 7 };
    QTest::newRow("1 x 1") << View { -0.5, 0.0, 0.1, QSize(1, 1), 7 };
    QTest::newRow("2 x 2") << View { -0.5, 0.0, 0.1, QSize(2, 2), 7 };
    QTest::newRow("centre -2, magnitude exactly 4") << View { -2.0, 0.0, 0.25, QSize(4, 4), 7 };
    QTest::newRow("centre 0") << View { 0.0, 0.0, 0.0, QSize(4, 4), 7 };
    QTest::newRow("far outside") << View { 10.0, -10.0, 0.1, QSize(8, 8), 7 };
    QTest::newRow("centre 1e300") << View { 1e300, 0.0, 1.0, QSize(4, 4), 7 };
    QTest::newRow("centre -1e300, 1e300") << View { -1e300, 1e300, 1e299, QSize(4, 4), 7 };
    QTest::newRow("centre +inf") << View { Inf, 0.0, 0.1, QSize(4, 4), 7 };
    QTest::newRow("centre -inf, -inf") << View { -Inf, -Inf, 0.1, QSize(4, 4), 7 };
    QTest::newRow("centre 0, +inf") << View { 0.0, Inf, 0.1, QSize(4, 4), 7 };
    QTest::newRow("infinite scale") << View { -0.5, 0.0, Inf, QSize(4, 4), 7 };
    QTest::newRow("NaN centre") << View { NaN, 0.0, 0.1, QSize(4, 4), 7 };
    QTest::newRow("NaN imaginary centre") << View { -0.5, NaN, 0.1, QSize(4, 4), 7 };
    QTest::newRow("NaN scale") << View { -0.5, 0.0, NaN, QSize(4, 4), 7 };
    QTest::newRow("scale 0, inside") << View { -0.5, 0.0, 0.0, QSize(4, 4), 7 };
    QTest::newRow("scale 0, outside") << View { 0.5, 0.5, 0.0, QSize(4, 4), 7 };
    // Orbits that creep past the cusp at 0.25 in steps of about 1e-8 and 1e-10 and escape after
    // some 31 000 and 314 000 iterations: an orbit that comes close to an earlier value is not
    // proven by that.
    QTest::newRow("creeps past the cusp, 1e-8") << View { 0.25 + 1e-8, 0.0, 1e-17, QSize(2, 2), 7 };
    QTest::newRow("creeps past the cusp, 1e-10")
        << View { 0.25 + 1e-10, 0.0, 1e-17, QSize(2, 2), 7 };
    QTest::newRow("negative scale") << View { -0.5, 0.0, -0.3, QSize(6, 4), 7 };
    // Just inside and just outside the main cardioid, where orbits approach or leave the fixed
    // point z with 2|z| = 1 - 1e-6 or 1 + 1e-6 slowly, and a point caught only after thousands
    // of iterations next to the cusp.
    QTest::newRow("inside the cardioid") << nearCardioid(1.0 - 1e-3);
    QTest::newRow("just inside the cardioid") << nearCardioid(1.0 - 1e-6);
    QTest::newRow("just outside the cardioid") << nearCardioid(1.0 + 1e-6);
    QTest::newRow("inside the cusp, 1e-10") << View { 0.25 - 1e-10, 0.0, 1e-17, QSize(2, 2), 7 };

    // Points that first exceed 4 in the very iteration where a pass stops, and one before.
    for (int pass : { 0, 1, 2 }) {
        const int depth = EscapeTime::maxIterationsForPass(pass);
        for (int count : { depth, depth - 1 }) {
            const double point = realPointEscapingAt(count);
            QVERIFY(EscapeTime::iterationCount(point, 0.0, 4 * depth) == count);
            QTest::addRow("escapes in iteration %d", count)
                << View { point, 0.0, 1e-17, QSize(2, 2), 4 };
        }
    }
}

void tst_FastRender::matchesPlainKernel_data()
{
    addViews();
}

void tst_FastRender::matchesPlainKernel()
{
    QFETCH(View, view);
    verifyAgainstPlain(view, colormap);
}

// Depths that are no pass's: odd, tiny, zero, negative, around the lengths of a batch and of a
// lane's chunk, and where a long batch would stop.
void tst_FastRender::anyDepthMatchesPlainRow_data()
{
    QTest::addColumn<int>("depth");
    for (int depth : { -5, 0,  1,  2,   3,   4,   5,   7,   8,   9,    31,   33,
                       95, 96, 97, 100, 127, 128, 129, 159, 161, 4095, 4097, 5000 })
        QTest::addRow("depth %d", depth) << depth;
}

void tst_FastRender::anyDepthMatchesPlainRow()
{
    QFETCH(int, depth);
    const View &view = DefaultSmall;
    const int halfWidth = view.size.width() / 2;
    const int halfHeight = view.size.height() / 2;
    std::vector<uint> rows(size_t(4 * halfWidth * halfHeight), EscapeTime::Black);
    std::vector<uchar> proven(rows.size(), 0);
    FastRender::LanePool lanes;
    renderPass(lanes, view.centerX, view.centerY, view.scale, halfWidth, halfHeight, depth,
               colormap, rows.data(), 2 * size_t(halfWidth), proven.data());

    std::vector<uint> expected(size_t(2 * halfWidth));
    for (int y = -halfHeight; y < halfHeight; ++y) {
        EscapeTime::renderRowPlain(view.centerX, view.centerY, view.scale, y, halfWidth, depth,
                                   colormap, expected.data());
        const size_t at = size_t(y + halfHeight) * size_t(2 * halfWidth);
        QVERIFY2(std::equal(expected.begin(), expected.end(), rows.begin() + qsizetype(at)),
                 qPrintable(QStringLiteral("row %1").arg(y)));
    }
}

// The best target that was compiled and that this CPU runs: the lowest of Highway's bits.
void tst_FastRender::dispatchesToBestTarget()
{
    const int64_t targets = FastRender::compiledTargets() & hwy::SupportedTargets();
    QVERIFY(targets != 0);
    const char *name = FastRender::dispatchedTargetName();
    qInfo("dispatched to SIMD target %s", name);
    QCOMPARE(QByteArray(name), QByteArray(hwy::TargetName(targets & -targets)));
}

void tst_FastRender::everyTargetMatches_data()
{
    QTest::addColumn<qint64>("target");
    // Every target the renderer was compiled for and this CPU runs, one bit at a time.
    for (int64_t targets = FastRender::compiledTargets() & hwy::SupportedTargets(); targets != 0;
         targets &= targets - 1) {
        const int64_t target = targets & -targets;
        QTest::newRow(hwy::TargetName(target)) << qint64(target);
    }
}

void tst_FastRender::everyTargetMatches()
{
    QFETCH(qint64, target);

    restrictTargets(target);
    QCOMPARE(QByteArray(FastRender::dispatchedTargetName()), QByteArray(hwy::TargetName(target)));

    const View views[] = {
        { DefaultSmall.centerX, DefaultSmall.centerY, DefaultSmall.scale, DefaultSmall.size, 4 },
        { DefaultTiny.centerX, DefaultTiny.centerY, DefaultTiny.scale, DefaultTiny.size, 6 },
        { DeepBoundary.centerX, DeepBoundary.centerY, DeepBoundary.scale, DeepBoundary.size, 6 },
        { -0.1, 0.0, 0.001, QSize(8, 8), 7 },
        { -2.0, 0.0, 0.25, QSize(5, 4), 7 },
        { -1e300, 1e300, 1e299, QSize(4, 4), 7 },
        { NaN, 0.0, 0.1, QSize(4, 4), 7 },
        { realPointEscapingAt(96), 0.0, 1e-17, QSize(2, 2), 4 },
    };
    for (const View &view : views) {
        verifyAgainstPlain(view, colormap);
        if (QTest::currentTestFailed())
            break;
    }
    restrictTargets(0);
}

void tst_FastRender::cleanupTestCase()
{
    restrictTargets(0);
}

// Points just inside the cusp at 0.25 creep towards their fixed point far too slowly to repeat
// exactly within 2^20 iterations, but they come close enough to it for the contraction around it
// to hold them within a few thousand: all are proven black in pass 4, the first pass after an
// all-black pass 0.
void tst_FastRender::provesSlowInteriorEarly()
{
    const QSize size(16, 4);
    const int depth = EscapeTime::maxIterationsForPass(4);
    std::vector<uint> rows(size_t(size.width() * size.height()), EscapeTime::Black);
    std::vector<uchar> proven(rows.size(), 0);
    FastRender::LanePool lanes;
    QVERIFY(!renderPass(lanes, 0.25 - 1e-10, 0.0, 1e-14, size.width() / 2, size.height() / 2, depth,
                        colormap, rows.data(), size_t(size.width()), proven.data()));
    QVERIFY(std::all_of(rows.begin(), rows.end(),
                        [](uint pixel) { return pixel == EscapeTime::Black; }));
    QVERIFY(std::all_of(proven.begin(), proven.end(), [](uchar mark) { return mark == 1; }));
    // Far fewer iterations than running every point to the depth.
    QVERIFY(lanes.laneIterations < quint64(rows.size()) * quint64(depth) / 2);
}

// Points just outside the cusp at 0.25, whose orbits creep through the gap for about 314 000
// iterations: nothing is proven, passes 0 to 6 are all black, and pass 7 runs every point to its
// escape, which takes about a third of a second.
const View SlowExterior { 0.25 + 1e-10, 0.0, 1e-17, QSize(16, 200), 7 };

// A request that arrives while that pass 7 runs stops it at its next row: pass 7 of the old
// view never arrives, the new view does.
void tst_FastRender::restartInDeepPass()
{
    EmissionRecorder recorder;
    Glintmill worker;
    recorder.attach(worker);
    recorder.holdAt(2); // passes 4, 5, 6 of an all-black pass 0
    worker.render(SlowExterior.centerX, SlowExterior.centerY, SlowExterior.scale,
                  SlowExterior.size);
    recorder.waitUntilHeld();
    recorder.release();
    const QSize newSize(6, 4);
    worker.render(3.0, 0.0, 0.02, newSize);

    QTRY_COMPARE(recorder.count(), 3 + 8);
    QTest::qWait(20);
    QCOMPARE(recorder.count(), 3 + 8);
    const auto emissions = recorder.all();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(emissions[i].second, SlowExterior.scale);
    for (int pass = 0; pass < 8; ++pass) {
        QCOMPARE(emissions[3 + pass].second, 0.02);
        QVERIFY(emissions[3 + pass].first
                == plainPassImage(3.0, 0.0, 0.02, newSize, pass, GlintmillProbe::colormap(worker)));
    }
}

// Destroying the worker while that pass 7 runs ends it at its next row, with nothing emitted.
void tst_FastRender::abortInDeepPass()
{
    EmissionRecorder recorder;
    auto worker = std::make_unique<Glintmill>();
    recorder.attach(*worker);
    recorder.holdAt(2);
    worker->render(SlowExterior.centerX, SlowExterior.centerY, SlowExterior.scale,
                   SlowExterior.size);
    recorder.waitUntilHeld();
    recorder.release();
    worker.reset();
    QCOMPARE(recorder.count(), 3);
}

QTEST_GUILESS_MAIN(tst_FastRender)
#include "tst_fastrender.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "colormap.h"
#include "doublebits.h"
#include "fastrender.h"
#include "interruption.h"
#include "lanepool.h"
#include "laneproof.h"
#include "passschedule.h"
#include "plainrender.h"
#include "renderer.h"
#include "renderer_p.h"
#include "sidebysideproofs.h"
#include "view.h"
#include "views.h"

#include <QTest>

#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using FastRender::RendererPrivate;

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The default view of the window, at a tenth and a fiftieth of its size.
const ViewCase DefaultSmall { DefaultCenterX, DefaultCenterY, DefaultScale * 10, QSize(55, 40), 5 };
const ViewCase DefaultTiny { DefaultCenterX, DefaultCenterY, DefaultScale * 50, QSize(11, 8), 7 };
const ViewCase DeepBoundary { -0.743643887037151, 0.131825904205330, 1e-9, QSize(8, 6), 7 };

// Memory for the renderer that runs out after a number of allocations.
int allocationsLeft = 0;
void *limitedAllocate(std::size_t bytes)
{
    return allocationsLeft-- > 0 ? std::malloc(bytes) : nullptr;
}

const FastRender::PassStats &statsOf(const FastRender::Renderer &renderer)
{
    return RendererPrivate::get(renderer).stats();
}

// Renders the passes of a view as the worker does, on one image carried from pass to pass, and
// compares every pass with the plain kernel's image. Adds the passes' work to `work`, if given.
// The first pass writes every point it computes, whatever the image held before.
void verifyAgainstPlain(const ViewCase &view, const uint *colormap, FastRender::Renderer &renderer,
                        FastRender::PassStats *work = nullptr, QRgb formerPixels = Colormap::Black)
{
    QImage image(view.size, QImage::Format_RGB32);
    image.fill(formerPixels);
    renderer.startView(view, colormap);
    for (int pass = 0; pass <= view.lastPass;) {
        QVERIFY(renderer.renderPass(PassSchedule::depth(pass),
                                    reinterpret_cast<uint *>(image.bits()),
                                    size_t(image.bytesPerLine()) / sizeof(uint)));
        const QImage expected = plainPassImage(view, pass, colormap);
        QVERIFY2(image == expected, qPrintable(QStringLiteral("pass %1").arg(pass)));
        if (work)
            *work += statsOf(renderer);

        // The pass says whether the plain pass has an escaped point.
        bool expectedEscaped = false;
        for (int y = 0; y < view.size.height(); ++y)
            for (int x = 0; x < view.size.width(); ++x)
                expectedEscaped = expectedEscaped || expected.pixel(x, y) != Colormap::Black;
        QCOMPARE(renderer.anyColoured(), expectedEscaped);
        pass = PassSchedule::next(pass, renderer.anyColoured());
    }
}

void verifyAgainstPlain(const ViewCase &view, const uint *colormap,
                        FastRender::PassStats *work = nullptr)
{
    FastRender::Renderer renderer;
    verifyAgainstPlain(view, colormap, renderer, work);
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
ViewCase nearCardioid(double m)
{
    const double wa = m / 2 * std::cos(1.0);
    const double wb = m / 2 * std::sin(1.0);
    return ViewCase { wa - (wa * wa - wb * wb), wb - 2 * wa * wb, 1e-16, QSize(2, 2), 7 };
}

// The point c = -1 + (m/4) e^(2i) whose 2-cycle has the multiplier 4(c + 1) of modulus m, with
// its neighbours a few units in the last place away.
ViewCase nearPeriodTwoBulb(double m)
{
    return ViewCase { -1.0 + m / 4 * std::cos(2.0), m / 4 * std::sin(2.0), 1e-16, QSize(2, 2), 7 };
}

// A view of a table and its row's name.
struct NamedView
{
    const char *name;
    ViewCase view;
};

// The columns target and view, with a row for every view on every SIMD target the renderer
// was compiled for and this machine runs.
void addRowsOnEveryTarget(std::initializer_list<NamedView> views)
{
    QTest::addColumn<qint64>("target");
    QTest::addColumn<ViewCase>("view");
    for (int64_t targets = FastRender::compiledTargets() & hwy::SupportedTargets(); targets != 0;
         targets &= targets - 1) {
        const int64_t target = targets & -targets;
        for (const NamedView &view : views)
            QTest::addRow("%s, %s", hwy::TargetName(target), view.name)
                << qint64(target) << view.view;
    }
}

} // namespace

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
    void hardViewsOnEveryTarget_data();
    void hardViewsOnEveryTarget();
    void basinTrapsOnEveryTarget_data();
    void basinTrapsOnEveryTarget();
    void oddSizesOnEveryTarget_data();
    void oddSizesOnEveryTarget();
    void proofsSideBySideMatchOneLane_data();
    void proofsSideBySideMatchOneLane();
    void resumedPoints_data();
    void resumedPoints();
    void withoutMemory_data();
    void withoutMemory();
    void stopsWithinARow_data();
    void stopsWithinARow();
    void oneRendererForManyViews();
    void cleanup();
    void provesSlowInteriorEarly();

private:
    void addViews();

    const uint *colormap = Colormap::table();
};

void tst_FastRender::initTestCase()
{
    // Escaped points stay in the image from pass to pass because no colour is black.
    for (int i = 0; i < Colormap::ColormapSize; ++i)
        QVERIFY(colormap[i] != Colormap::Black);
}

void tst_FastRender::addViews()
{
    QTest::addColumn<ViewCase>("view");

    QTest::newRow("default view 55 x 40") << DefaultSmall;
    QTest::newRow("default view 11 x 8, every pass") << DefaultTiny;
    QTest::newRow("deep boundary") << DeepBoundary;
    QTest::newRow("interior, proven periodic") << ViewCase { -0.1, 0.0, 0.001, QSize(8, 8), 7 };
    QTest::newRow("period-2 bulb") << ViewCase { -1.0, 0.0, 0.01, QSize(6, 6), 7 };
    QTest::newRow("odd size 7 x 5") << ViewCase { -0.5, 0.0, 0.4, QSize(7, 5), 7 };
    QTest::newRow("odd size 13 x 3") << ViewCase { -0.75, 0.1, 0.05, QSize(13, 3), 6 };
    QTest::newRow("one row 9 x 1") << ViewCase { -0.5, 0.0, 0.1, QSize(9, 1), 7 };
    QTest::newRow("1 x 1") << ViewCase { -0.5, 0.0, 0.1, QSize(1, 1), 7 };
    QTest::newRow("2 x 2") << ViewCase { -0.5, 0.0, 0.1, QSize(2, 2), 7 };
    QTest::newRow("centre -2, magnitude exactly 4") << ViewCase { -2.0, 0.0, 0.25, QSize(4, 4), 7 };
    QTest::newRow("centre 0") << ViewCase { 0.0, 0.0, 0.0, QSize(4, 4), 7 };
    QTest::newRow("far outside") << ViewCase { 10.0, -10.0, 0.1, QSize(8, 8), 7 };
    QTest::newRow("centre 1e300") << ViewCase { 1e300, 0.0, 1.0, QSize(4, 4), 7 };
    QTest::newRow("centre -1e300, 1e300") << ViewCase { -1e300, 1e300, 1e299, QSize(4, 4), 7 };
    QTest::newRow("centre +inf") << ViewCase { Inf, 0.0, 0.1, QSize(4, 4), 7 };
    QTest::newRow("centre -inf, -inf") << ViewCase { -Inf, -Inf, 0.1, QSize(4, 4), 7 };
    QTest::newRow("centre 0, +inf") << ViewCase { 0.0, Inf, 0.1, QSize(4, 4), 7 };
    QTest::newRow("infinite scale") << ViewCase { -0.5, 0.0, Inf, QSize(4, 4), 7 };
    QTest::newRow("NaN centre") << ViewCase { NaN, 0.0, 0.1, QSize(4, 4), 7 };
    QTest::newRow("NaN imaginary centre") << ViewCase { -0.5, NaN, 0.1, QSize(4, 4), 7 };
    QTest::newRow("NaN scale") << ViewCase { -0.5, 0.0, NaN, QSize(4, 4), 7 };
    QTest::newRow("scale 0, inside") << ViewCase { -0.5, 0.0, 0.0, QSize(4, 4), 7 };
    QTest::newRow("scale 0, outside") << ViewCase { 0.5, 0.5, 0.0, QSize(4, 4), 7 };
    // Orbits that creep past the cusp at 0.25 in steps of about 1e-8 and 1e-10 and escape after
    // some 31 000 and 314 000 iterations: an orbit that comes close to an earlier value is not
    // proven by that.
    QTest::newRow("creeps past the cusp, 1e-8")
        << ViewCase { 0.25 + 1e-8, 0.0, 1e-17, QSize(2, 2), 7 };
    QTest::newRow("creeps past the cusp, 1e-10")
        << ViewCase { 0.25 + 1e-10, 0.0, 1e-17, QSize(2, 2), 7 };
    QTest::newRow("negative scale") << ViewCase { -0.5, 0.0, -0.3, QSize(6, 4), 7 };
    // Just inside and just outside the main cardioid, where orbits approach or leave the fixed
    // point z with 2|z| = 1 - 1e-6 or 1 + 1e-6 slowly, and a point caught only after thousands
    // of iterations next to the cusp.
    QTest::newRow("inside the cardioid") << nearCardioid(1.0 - 1e-3);
    QTest::newRow("just inside the cardioid") << nearCardioid(1.0 - 1e-6);
    QTest::newRow("just outside the cardioid") << nearCardioid(1.0 + 1e-6);
    QTest::newRow("inside the cusp, 1e-10")
        << ViewCase { 0.25 - 1e-10, 0.0, 1e-17, QSize(2, 2), 7 };
    // The same at the edge of the period-2 bulb, whose orbits are proven from a value near
    // their 2-cycle.
    QTest::newRow("inside the period-2 bulb") << nearPeriodTwoBulb(1.0 - 1e-3);
    QTest::newRow("just inside the period-2 bulb") << nearPeriodTwoBulb(1.0 - 1e-6);
    QTest::newRow("just outside the period-2 bulb") << nearPeriodTwoBulb(1.0 + 1e-6);

    // Points that first exceed 4 in the very iteration where a pass stops, and one before.
    for (int pass : { 0, 1, 2 }) {
        const int depth = PassSchedule::depth(pass);
        for (int count : { depth, depth - 1 }) {
            const double point = realPointEscapingAt(count);
            QVERIFY(EscapeTime::iterationCount(point, 0.0, 4 * depth) == count);
            QTest::addRow("escapes in iteration %d", count)
                << ViewCase { point, 0.0, 1e-17, QSize(2, 2), 4 };
        }
    }
}

void tst_FastRender::matchesPlainKernel_data()
{
    addViews();
}

void tst_FastRender::matchesPlainKernel()
{
    QFETCH(ViewCase, view);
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
    const ViewCase &view = DefaultSmall;
    const int width = view.size.width();
    std::vector<uint> rows(size_t(width * view.size.height()), Colormap::Black);
    FastRender::Renderer renderer;
    renderer.startView(view, colormap);
    QVERIFY(renderer.renderPass(depth, rows.data(), size_t(width)));

    std::vector<uint> expected(std::size_t(view.size.width()));
    for (int row = 0; row < view.size.height(); ++row) {
        EscapeTime::renderRowPlain(view, row, depth, colormap, expected.data());
        const size_t at = size_t(row) * size_t(width);
        QVERIFY2(std::equal(expected.begin(), expected.end(), rows.begin() + qsizetype(at)),
                 qPrintable(QStringLiteral("row %1").arg(row)));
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

    const ViewCase views[] = {
        { DefaultSmall.centerX, DefaultSmall.centerY, DefaultSmall.scale, DefaultSmall.size, 4 },
        { DefaultTiny.centerX, DefaultTiny.centerY, DefaultTiny.scale, DefaultTiny.size, 6 },
        { DeepBoundary.centerX, DeepBoundary.centerY, DeepBoundary.scale, DeepBoundary.size, 6 },
        { -0.1, 0.0, 0.001, QSize(8, 8), 7 },
        { -2.0, 0.0, 0.25, QSize(5, 4), 7 },
        { -1e300, 1e300, 1e299, QSize(4, 4), 7 },
        { NaN, 0.0, 0.1, QSize(4, 4), 7 },
        { realPointEscapingAt(96), 0.0, 1e-17, QSize(2, 2), 4 },
    };
    for (const ViewCase &view : views) {
        verifyAgainstPlain(view, colormap);
        if (QTest::currentTestFailed())
            break;
    }
}

// Images of any size, odd ones included, at the device sizes a window of 550 x 400 has at the
// ratios 1.25 and 1.5: every pixel of every pass, the last column and row too, is the plain
// kernel's on every target. The plain images are computed once for all targets. The default
// view is compared to the depth of pass 3, where the plain kernel is still quick at these sizes;
// a view right of the cusp, where every point escapes within 500 iterations, in all its passes.
void tst_FastRender::oddSizesOnEveryTarget_data()
{
    QTest::addColumn<ViewCase>("view");
    const QSize sizes[] = { QSize(1, 1),     QSize(1, 2),     QSize(3, 1),
                            QSize(551, 401), QSize(825, 600), QSize(688, 500) };
    for (const QSize size : sizes) {
        const bool large = size.width() > 100;
        ViewCase fitted = DefaultSmall;
        fitted.scale = DefaultScale * 550 / size.width();
        fitted.size = size;
        fitted.lastPass = large ? 3 : 7;
        QTest::addRow("default %dx%d", size.width(), size.height()) << fitted;
        QTest::addRow("right of the cusp %dx%d", size.width(), size.height())
            << ViewCase { 0.27, 0.0, 1e-5, size, 7 };
    }
}

void tst_FastRender::oddSizesOnEveryTarget()
{
    QFETCH(ViewCase, view);
    QList<int> passes;
    QList<QImage> expected;
    for (int pass = 0; pass <= view.lastPass;) {
        passes.append(pass);
        expected.append(plainPassImage(view, pass, colormap));
        bool anyEscaped = false;
        const QImage &image = expected.last();
        for (int y = 0; y < image.height() && !anyEscaped; ++y)
            for (int x = 0; x < image.width() && !anyEscaped; ++x)
                anyEscaped = image.pixel(x, y) != Colormap::Black;
        pass = PassSchedule::next(pass, anyEscaped);
    }
    for (int64_t targets = FastRender::compiledTargets() & hwy::SupportedTargets(); targets != 0;
         targets &= targets - 1) {
        const int64_t target = targets & -targets;
        restrictTargets(target);
        FastRender::Renderer renderer;
        renderer.startView(view, colormap);
        QImage image(view.size, QImage::Format_RGB32);
        image.fill(Colormap::Black);
        for (int i = 0; i < passes.size(); ++i) {
            QVERIFY(renderer.renderPass(PassSchedule::depth(passes[i]),
                                        reinterpret_cast<uint *>(image.bits()),
                                        size_t(image.bytesPerLine()) / sizeof(uint)));
            QVERIFY2(
                image == expected[i],
                qPrintable(
                    QStringLiteral("%1, pass %2").arg(hwy::TargetName(target)).arg(passes[i])));
        }
    }
}

// Views next to parabolic points and deep in the boundary, where orbits creep towards slowly
// attracting cycles or through narrow gaps, and cycle proofs decide the black pixels: every pass
// on every target the renderer runs here must match the plain kernel. Each view needs cycle
// proofs, so the test fails if they are no longer tried.
void tst_FastRender::hardViewsOnEveryTarget_data()
{
    addRowsOnEveryTarget({
        { "cusp 0.25", { 0.25, 0.0, 1e-9, QSize(6, 4), 7 } },
        { "cusp 0.25, 1e-12", { 0.25 - 2e-12, 0.0, 1e-12, QSize(6, 4), 7 } },
        { "root -0.75", { -0.75, 0.0, 1e-9, QSize(6, 4), 7 } },
        { "root -0.75, 1e-13", { -0.75, 1e-13, 1e-13, QSize(6, 4), 7 } },
        { "root -0.125+0.6495i", { -0.125, 0.649519052838329, 1e-9, QSize(6, 4), 7 } },
        { "root -1.25", { -1.25, 0.0, 1e-10, QSize(6, 4), 7 } },
        { "cusp -1.75", { -1.75, 0.0, 1e-11, QSize(6, 4), 7 } },
        { "period-2 bulb edge",
          { -1.0 + std::cos(2.0) / 4, std::sin(2.0) / 4, 1e-9, QSize(6, 4), 7 } },
        // Pixel (0, 0) is c = -1.474655127530766 - 0.002524344451444953i, just outside a
        // period-6 component: it escapes at iteration 15221, yet its orbit lingers so close to
        // a 6-cycle that the short-cycle screen picks period 6 at 2,045 of its values. Only the
        // proof tells it from a black point.
        { "outside a period-6 component",
          { -0x1.7982ff999f8cep+0, -0x1.4adef1b99d8c7p-9, 0x1.bc9c0cc5467a3p-47, QSize(5, 10),
            7 } },
        // 75 pixels left of the bench's deep view, where 14 of the 24 points never escape.
        { "deep boundary",
          { DeepBoundary.centerX - 75e-9, DeepBoundary.centerY, 1e-9, QSize(6, 4), 7 } },
    });
}

void tst_FastRender::hardViewsOnEveryTarget()
{
    QFETCH(qint64, target);
    QFETCH(ViewCase, view);
    restrictTargets(target);
    FastRender::PassStats work;
    verifyAgainstPlain(view, colormap, &work);
    restrictTargets(0);
    QVERIFY(work.ballSteps > 0);
}

// Views whose black points the ball proofs reach late or never, every pass on every target:
// next to the main cardioid, where the fixed point's multiplier is within about 1e-5 of 1 and
// the orbits turn slowly round it, and a view of periods 16 and 112, where the traps prove
// period-16 points (those of period 112 cost more to build than their balls take). The basin
// traps must have proven some of their points.
void tst_FastRender::basinTrapsOnEveryTarget_data()
{
    addRowsOnEveryTarget({
        { "cardioid edge",
          { 0.22396866730356121, -0.52415948306268545, 4.04e-8 * 80, QSize(6, 4), 7 } },
        { "periods 16 and 112",
          { 0.33671651446667961, -0.5732733580941568, 4.04e-8 * 20, QSize(6, 4), 7 } },
    });
}

void tst_FastRender::basinTrapsOnEveryTarget()
{
    QFETCH(qint64, target);
    QFETCH(ViewCase, view);
    restrictTargets(target);
    FastRender::PassStats work;
    verifyAgainstPlain(view, colormap, &work);
    restrictTargets(0);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(work.basinProofs > 0);
}

// A lane whose cycle proof is due: the point, the count at which its value is taken, the
// candidate period and how close the orbit came back with it.
struct DueLane
{
    double cx;
    double cy;
    int count;
    int period;
    double nearest;
};

// The state of the lanes after their proofs, field by field, bit for bit.
QString laneState(const FastRender::PointStates &s, int slot)
{
    return QStringLiteral("a %1 b %2 sq %3 ab %4 count %5 live %6 tryAt %7 nearestAt %8 search %9")
        .arg(hex(s.a[slot]), hex(s.b[slot]), hex(s.sq[slot]), hex(s.ab[slot]))
        .arg(s.count[slot])
        .arg(s.live[slot])
        .arg(s.tryAt[slot])
        .arg(s.nearestAt[slot])
        .arg(s.searchUntil[slot]);
}

// Fills lane `slot` with the point's state after `count` iterations, due for a proof.
void makeDue(FastRender::LanePool &p, int slot, const DueLane &lane)
{
    FastRender::PointStates &s = p.lanes;
    FastRender::makeIdle(s, slot);
    CycleProof::Orbit orbit { lane.cx, lane.cy, 0 };
    while (orbit.count < lane.count)
        CycleProof::iterate(orbit, lane.cx, lane.cy);
    FastRender::setOrbitValue(s, slot, orbit.a, orbit.b);
    s.cx[slot] = lane.cx;
    s.cy[slot] = lane.cy;
    s.count[slot] = orbit.count;
    s.live[slot] = -1;
    s.windowStart[slot] = orbit.count - 2 * int64_t(lane.period);
    s.nearestAt[slot] = s.windowStart[slot] + lane.period;
    s.nearest[slot] = lane.nearest;
    s.checkpointAt[slot] = 2 * orbit.count;
    s.searchUntil[slot] = orbit.count + 1;
    s.tryAt[slot] = orbit.count;
}

// The lanes' due cycle proofs run side by side in vectors, with each its own period; each
// lane's outcome must be the one its proof gives one lane at a time, on every target: the same
// value, count and verdict, in the same lane. The lanes mix proofs that hold, that fail and
// that escape, so that a result applied to another lane changes some lane's state.
void tst_FastRender::proofsSideBySideMatchOneLane_data()
{
    QTest::addColumn<qint64>("target");
    QTest::addColumn<int>("rotation");
    for (int64_t targets = FastRender::compiledTargets() & hwy::SupportedTargets(); targets != 0;
         targets &= targets - 1) {
        const int64_t target = targets & -targets;
        for (int rotation : { 0, 3, 6 })
            QTest::addRow("%s, rotation %d", hwy::TargetName(target), rotation)
                << qint64(target) << rotation;
    }
}

void tst_FastRender::proofsSideBySideMatchOneLane()
{
    QFETCH(qint64, target);
    QFETCH(int, rotation);
    const int escapesAt = EscapeTime::iterationCount(0.2502, 0.0, 100000);
    const double deepX = DeepBoundary.centerX - 75e-9;
    const double deepY = DeepBoundary.centerY;
    const DueLane cases[] = {
        { -0.1, 0.1, 3000, 1, 1e-20 }, // the fixed point of the cardioid: proven
        { -1.0, 0.05, 3000, 2, 1e-20 }, // the 2-cycle of its bulb: proven
        { -0.12, 0.75, 3001, 3, 1e-20 }, // the 3-cycle of its bulb: proven
        { -0.12, 0.75, 3001, 6, 1e-12 }, // twice that: back close after 3, proven with 3
        { -0.12, 0.75, 3003, 2, 1e-20 }, // a wrong period: not attracting
        { -0.7501, 0.0, 3000, 2, 1e-20 }, // a slow 2-cycle: not yet, tried again later
        { 0.2502, 0.0, escapesAt - 7, 64, 1e-20 }, // escapes in the probe
        { -1.0 + 0.2499 * std::cos(2.0), 0.2499 * std::sin(2.0), 6000, 2,
          1e-20 }, // far from a slow 2-cycle: its ball escapes
        { -1.7548776662466927, 0.0, 4000, 3, 1e-20 }, // the superattracting 3-cycle: proven
        // Nearing slow cycles: tried again after as many iterations as their balls measured.
        { -0.752, 0.0, 200, 2, 1e-20 },
        { -0.7505, 0.0, 400, 2, 1e-20 },
        { -0.7505, 0.0, 800, 2, 1e-20 },
        { -0.12, 0.74, 800, 3, 1e-20 },
        // Long cycles next to the deep boundary: a ball carried all the way and trapped, one
        // that does not fit after 1438 steps, one given up after 268.
        { deepX - 3e-9, deepY + 1e-9, 8000, 2262, 1e-20 },
        { deepX + 2e-9, deepY - 2e-9, 8000, 3822, 1e-20 },
        { deepX - 1e-9, deepY - 1e-9, 8000, 3042, 1e-20 },
    };
    constexpr int NumCases = int(std::size(cases));
    auto lanes = std::make_unique<FastRender::LanePool>();
    lanes->maxIterations = 1 << 20;
    lanes->freeLanes = 0;
    lanes->idleLanes = 0;
    for (int slot = 0; slot < FastRender::LanePool::MaxLanes; ++slot)
        makeDue(*lanes, slot, cases[(slot + rotation) % NumCases]);
    auto oneLane = std::make_unique<FastRender::LanePool>(*lanes);

    restrictTargets(target);
    const int inUse = FastRender::proveDueLanesOnBestTarget(*lanes);
    restrictTargets(0);
    if (inUse == 0)
        QSKIP("no double-precision vectors on this target");
    int proven = 0;
    int escaped = 0;
    int triedAgain = 0;
    for (int slot = 0; slot < inUse; ++slot) {
        FastRender::attemptProof(*oneLane, slot);
        const FastRender::PointStates &s = oneLane->lanes;
        QCOMPARE(laneState(lanes->lanes, slot), laneState(s, slot));
        proven += s.count[slot] < 0;
        escaped += s.live[slot] == 0;
        triedAgain += s.live[slot] != 0 && s.count[slot] >= 0;
    }
    QCOMPARE(lanes->work.probeIterations, oneLane->work.probeIterations);
    QCOMPARE(lanes->work.ballSteps, oneLane->work.ballSteps);
    QVERIFY(lanes->work.probeIterations > 0);
    // Every kind of outcome, where there are lanes for every case.
    if (inUse >= NumCases) {
        QVERIFY(proven > 0);
        QVERIFY(triedAgain > 0);
        QVERIFY(escaped > 0);
    }
}

// Points undecided at the end of a pass go on from where they stopped, as far as their records
// fit, and the others start again: the pixels are the same either way.
void tst_FastRender::resumedPoints_data()
{
    QTest::addColumn<ViewCase>("view");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("resumes");

    // Points that creep past the cusp or the root -0.75, for up to about a million iterations.
    const ViewCase root { -0.75, 1e-9, 1e-9, QSize(12, 8), 7 };
    const ViewCase cusp { 0.25, 0.0, 1e-9, QSize(12, 8), 7 };
    const qint64 index = qint64(12) * 8 * qint64(sizeof(uint32_t));
    const qint64 record = 80;
    for (const auto &[name, view] : { std::pair("root -0.75", root), std::pair("cusp", cusp) }) {
        QTest::addRow("%s, 64 MB", name) << view << qint64(FastRender::ResumeBudget) << true;
        QTest::addRow("%s, room for 3 records", name) << view << index + 4 * record << true;
        QTest::addRow("%s, room for the index only", name) << view << index + record << false;
        QTest::addRow("%s, no room", name) << view << qint64(0) << false;
    }
}

void tst_FastRender::resumedPoints()
{
    QFETCH(ViewCase, view);
    QFETCH(qint64, budget);
    QFETCH(bool, resumes);
    FastRender::Renderer renderer = RendererPrivate::create(size_t(budget));
    FastRender::PassStats work;
    verifyAgainstPlain(view, colormap, renderer, &work);
    QCOMPARE(work.resumedPoints > 0, resumes);
}

// Where the marks or the resumed points cannot be allocated, the view is rendered all the same.
void tst_FastRender::withoutMemory_data()
{
    QTest::addColumn<int>("allocations");
    QTest::addColumn<bool>("marks");
    QTest::newRow("no marks") << 0 << false;
    QTest::newRow("marks, no resume index") << 1 << true;
    QTest::newRow("marks and index, no records") << 2 << true;
}

void tst_FastRender::withoutMemory()
{
    QFETCH(int, allocations);
    QFETCH(bool, marks);
    FastRender::Renderer renderer
        = RendererPrivate::create(FastRender::ResumeBudget, limitedAllocate);
    FastRender::PassStats work;
    for (const ViewCase &view : { DefaultSmall, ViewCase { 0.25, 0.0, 1e-9, QSize(6, 4), 7 } }) {
        allocationsLeft = allocations;
        verifyAgainstPlain(view, colormap, renderer, &work);
        QCOMPARE(RendererPrivate::get(renderer).hasMarks(), marks);
    }
    QCOMPARE(work.resumedPoints, quint64(0));
}

void tst_FastRender::stopsWithinARow_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("restart") << true;
    QTest::newRow("abort") << false;
}

// A stop asked for while one long row of slowly escaping points is rendered ends that row
// early: between its chunks, not only between rows. A newer request and the end both stop it.
void tst_FastRender::stopsWithinARow()
{
    QFETCH(bool, restart);
    const QSize size(65535, 2);
    std::vector<uint> row(size_t(size.width()), Colormap::Black);
    FastRender::Renderer renderer;
    RendererPrivate &steps = RendererPrivate::get(renderer);
    Interruption interruption;
    renderer.setInterruption(&interruption);
    renderer.startView(View { 0.2500000001, 0.0, 1.2e-17, size }, colormap);
    steps.startPass(PassSchedule::depth(7));
    std::thread stopper([&interruption, restart] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (restart)
            interruption.askRestart(interruption.lock());
        else
            interruption.askAbort();
    });
    const bool completed = steps.renderRow(0, row.data());
    stopper.join();
    QVERIFY(!completed);
    QVERIFY(!steps.finishPass());
}

// The worker keeps one renderer, and its memory, from view to view: a view must not depend on
// the ones before it, of the same size or another, nor on a pass that was stopped halfway.
void tst_FastRender::oneRendererForManyViews()
{
    const ViewCase first { -0.75, 0.1, 2e-3, QSize(64, 48), 4 };
    const ViewCase second { -0.1, 0.65, 1e-3, first.size, 4 };
    const ViewCase smaller { -0.5, 0.0, 0.01, QSize(40, 30), 4 };
    FastRender::Renderer renderer;
    std::vector<uint> pixels(size_t(first.size.width()) * size_t(first.size.height()));
    RendererPrivate &steps = RendererPrivate::get(renderer);
    renderer.startView(first, colormap);
    steps.startPass(PassSchedule::depth(0));
    for (int row = 0; row < first.size.height() / 2; ++row)
        QVERIFY(steps.renderRow(row, pixels.data() + size_t(row) * size_t(first.size.width())));

    for (const ViewCase &view : { first, second, smaller, second }) {
        verifyAgainstPlain(view, colormap, renderer, nullptr, colormap[7]);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("view at (%1, %2), %3 x %4")
                                 .arg(view.centerX)
                                 .arg(view.centerY)
                                 .arg(view.size.width())
                                 .arg(view.size.height())));
    }
}

// After every test, also one that failed while dispatch was restricted to one target.
void tst_FastRender::cleanup()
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
    const int depth = PassSchedule::depth(4);
    std::vector<uint> rows(size_t(size.width() * size.height()), Colormap::Black);
    FastRender::Renderer renderer;
    renderer.startView(View { 0.25 - 1e-10, 0.0, 1e-14, size }, colormap);
    QVERIFY(renderer.renderPass(depth, rows.data(), size_t(size.width())));
    QVERIFY(!renderer.anyColoured());
    QVERIFY(
        std::all_of(rows.begin(), rows.end(), [](uint pixel) { return pixel == Colormap::Black; }));
    // Far fewer iterations than running every point to the depth, and none left for the next
    // pass.
    QVERIFY(statsOf(renderer).laneIterations < quint64(rows.size()) * quint64(depth) / 2);
    QVERIFY(renderer.renderPass(depth * 4, rows.data(), size_t(size.width())));
    QCOMPARE(statsOf(renderer).laneIterations, quint64(0));
}

QTEST_GUILESS_MAIN(tst_FastRender)
#include "tst_fastrender.moc"

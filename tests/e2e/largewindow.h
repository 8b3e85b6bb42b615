// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef LARGEWINDOW_H
#define LARGEWINDOW_H

#include "colormap.h"
#include "passschedule.h"
#include "realprogram.h"
#include "renderer.h"
#include "view.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// What the tests of the real program in a window of millions of pixels share: its content as the
// X server has it, the view's last pass to compare it with, and the wait for the worker to finish.
namespace LargeWindow {

// Rows along the top edge that the help banner covers, left out of the comparison.
inline constexpr int BannerRows = 30;

// The window's content as the X server has it, read with one GetImage request: a screenshot tool
// would need several times the picture's memory at these sizes. Null when that fails.
inline QImage windowContent(const QString &display, const QString &window, QSize size)
{
    xcb_connection_t *connection = xcb_connect(qPrintable(display), nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_get_image_cookie_t cookie
            = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window.toULong()),
                            0, 0, uint16_t(size.width()), uint16_t(size.height()), ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (reply && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
            image = QImage(size, QImage::Format_RGB32);
            std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(image.sizeInBytes()));
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

// The last pass of `view` as the worker's renderer computes it, bit-identical to the plain
// kernel (tst_fastrender holds it so on every SIMD target), which would take hours here.
inline QImage lastPass(const View &view)
{
    QImage image(view.size, QImage::Format_RGB32);
    image.fill(0xff000000u);
    FastRender::Renderer renderer;
    renderer.startView(view, Colormap::table());
    auto *pixels = reinterpret_cast<uint *>(image.bits());
    const size_t stride = size_t(image.bytesPerLine()) / sizeof(uint);
    for (int pass = 0; pass < PassSchedule::NumPasses;) {
        if (!renderer.renderPass(PassSchedule::depth(pass), pixels, stride))
            return QImage();
        pass = PassSchedule::next(pass, renderer.anyColoured());
    }
    return image;
}

// Pixels below the banner where `shown` differs from `expected`.
inline qint64 differingPixels(const QImage &shown, const QImage &expected)
{
    qint64 count = 0;
    for (int y = BannerRows; y < expected.height(); ++y) {
        const auto *a = reinterpret_cast<const uint *>(shown.constScanLine(y));
        const auto *b = reinterpret_cast<const uint *>(expected.constScanLine(y));
        for (int x = 0; x < expected.width(); ++x)
            count += (a[x] | 0xff000000u) != b[x];
    }
    return count;
}

// The worker is done once it has slept with its CPU time unchanged for three seconds. False
// when that does not happen within `timeoutMs`.
inline bool waitUntilSettled(RealProgram &program, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer steadyFor;
    steadyFor.start();
    qint64 lastTicks = -2;
    while (timer.elapsed() < timeoutMs && program.process().state() == QProcess::Running) {
        const ProcThread worker = program.worker();
        const qint64 ticks = worker.cpuTicks();
        if (!worker.sleeping() || ticks != lastTicks)
            steadyFor.start();
        lastTicks = ticks;
        if (steadyFor.elapsed() >= 3000)
            return true;
        QTest::qWait(200);
    }
    return false;
}

} // namespace LargeWindow

#endif // LARGEWINDOW_H

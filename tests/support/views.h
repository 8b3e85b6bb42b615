// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VIEWS_H
#define VIEWS_H

#include "colormap.h"
#include "escapetime.h"
#include "glintmill.h"
#include "passschedule.h"
#include "plainrender.h"
#include "probes.h"
#include "view.h"

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QTest>

// A view of the plane as the tests name it, with the deepest pass they compare, and the ways to ask
// for it and to wait for it.
struct ViewCase : View
{
    ViewCase() = default;
    ViewCase(double centerX, double centerY, double scale, QSize size,
             int lastPass = PassSchedule::NumPasses - 1)
        : View { centerX, centerY, scale, size }, lastPass(lastPass)
    { }
    ViewCase(const View &view, int lastPass = PassSchedule::NumPasses - 1)
        : View(view), lastPass(lastPass)
    { }

    int lastPass = PassSchedule::NumPasses - 1; // the deepest pass a test compares
};

Q_DECLARE_METATYPE(ViewCase)

inline void request(Glintmill &worker, const View &view)
{
    worker.render(view);
}

// The image of the deepest pass of the window's last request, as the plain kernel gives it.
inline QImage deepestImageOfLastRequest(CorvaneWidgetProbe &probe)
{
    return plainPassImage(probe.lastRequest().view, PassSchedule::NumPasses - 1, Colormap::table());
}

inline bool showsImage(const CorvaneWidgetProbe &probe, const QImage &image)
{
    return probe.pixmap().convertToFormat(QImage::Format_RGB32) == image;
}

// Waits until the worker has nothing more to hand over: no emission can come after that without
// a new request. False if that takes longer than `timeoutMs`.
inline bool waitUntilIdle(Glintmill &worker, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&worker] { return GlintmillProbe::idle(worker); }, timeoutMs);
}

// Waits until the worker is idle after the window's last request, and tells whether the window
// then shows that request's deepest pass: no image of this or an older view is still on its way,
// and a window that shows another picture has lost or mixed up an image.
inline bool waitForDeepestImage(CorvaneWidgetProbe &probe, int timeoutMs = 60000)
{
    const QImage deepest = deepestImageOfLastRequest(probe);
    return waitUntilIdle(probe.worker(), timeoutMs) && showsImage(probe, deepest);
}

#endif // VIEWS_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DEEPBOUNDARYKEYS_H
#define DEEPBOUNDARYKEYS_H

#include "view.h"

#include <QList>
#include <QSize>
#include <Qt>

// The keys that take a window from its default view to the deep boundary view around
// (-0.743643887037151, 0.131825904205330) at a scale of about 1e-9, the slowest view there is:
// almost every point runs to the deepest pass's limit without escaping or repeating exactly.
// Stepped as the window steps its view, so the window ends where the list says.
inline QList<Qt::Key> keysToDeepBoundary()
{
    constexpr double TargetX = -0.743643887037151;
    constexpr double TargetY = 0.131825904205330;
    constexpr int Step = View::ScrollStep;
    View view = View::initial(QSize());
    QList<Qt::Key> keys;
    const auto press = [&view, &keys](Qt::Key key, int deltaX, int deltaY) {
        keys.append(key);
        view = view.scrolled(deltaX, deltaY);
    };
    for (;;) {
        while (TargetX - view.centerX > Step / 2 * view.scale)
            press(Qt::Key_Right, Step, 0);
        while (view.centerX - TargetX > Step / 2 * view.scale)
            press(Qt::Key_Left, -Step, 0);
        while (TargetY - view.centerY > Step / 2 * view.scale)
            press(Qt::Key_Up, 0, Step);
        while (view.centerY - TargetY > Step / 2 * view.scale)
            press(Qt::Key_Down, 0, -Step);
        if (view.scale < 1.2e-9)
            return keys;
        keys.append(Qt::Key_Plus);
        view = view.zoomed(View::ZoomInFactor).value_or(view);
    }
}

#endif // DEEPBOUNDARYKEYS_H

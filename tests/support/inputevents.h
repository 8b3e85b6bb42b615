// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef INPUTEVENTS_H
#define INPUTEVENTS_H

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// Real Qt input events, sent to a widget through the application as the window system's
// events would be, so every handler and event filter on the way sees them.
namespace InputEvents {

inline void key(QWidget &widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QCoreApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
    QCoreApplication::sendEvent(&widget, &release);
}

// A wheel turn of `delta` eighths of a degree, vertical unless `horizontal`.
inline void wheel(QWidget &widget, int delta, QPoint pos, bool horizontal = false)
{
    const QPoint angleDelta = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent event(pos, widget.mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void mouse(QWidget &widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                  Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void press(QWidget &widget, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    mouse(widget, QEvent::MouseButtonPress, pos, button, held | button);
}

inline void move(QWidget &widget, QPoint pos, Qt::MouseButtons held)
{
    mouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held);
}

inline void release(QWidget &widget, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    mouse(widget, QEvent::MouseButtonRelease, pos, button, held & ~Qt::MouseButtons(button));
}

} // namespace InputEvents

#endif // INPUTEVENTS_H

// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef XWINDOWCLOSE_H
#define XWINDOWCLOSE_H

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// Asks an X window to close the way a window manager does: a WM_DELETE_WINDOW client
// message. The application then closes the window as if the user had clicked its close
// button. `display` names the X display, $DISPLAY when null. Returns false when the display or
// the atoms are not there.
inline bool sendWindowClose(xcb_window_t window, const char *display = nullptr)
{
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) {
        xcb_disconnect(connection);
        return false;
    }

    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

#endif // XWINDOWCLOSE_H

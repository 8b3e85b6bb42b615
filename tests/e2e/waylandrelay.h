// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAYLANDRELAY_H
#define WAYLANDRELAY_H

#include <QString>

#include <atomic>
#include <thread>

// Passes one Wayland client's connection through to a compositor, byte for byte and with the
// file descriptors sent along, and reads the client's requests far enough to know the object of
// its toplevel window. On request it hands the client that toplevel's close event, as the
// compositor does when the user closes the window. Weston's headless backend has no seat, so
// that the window cannot be closed through input there.
class WaylandRelay
{
public:
    WaylandRelay() = default;
    ~WaylandRelay();
    WaylandRelay(const WaylandRelay &) = delete;
    WaylandRelay &operator=(const WaylandRelay &) = delete;

    // Listens at `socketPath` and connects the first client that comes to the compositor
    // listening at `compositorPath`. Returns false, with the reason in `error`, when it cannot
    // listen.
    bool start(const QString &socketPath, const QString &compositorPath, QString *error);
    void stop();

    // Whether the client has made an xdg_toplevel that still exists.
    bool hasToplevel() const { return toplevel.load() != 0; }
    // Sends the client xdg_toplevel.close for its toplevel; false when it has none.
    bool closeToplevel();

private:
    void run();

    QString compositorPath;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;
    std::atomic<quint32> toplevel { 0 };
    std::atomic<bool> closeWanted { false };
    std::atomic<bool> stopWanted { false };
};

#endif // WAYLANDRELAY_H

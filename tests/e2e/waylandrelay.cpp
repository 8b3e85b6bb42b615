// SPDX-License-Identifier: GPL-3.0-or-later
#include "waylandrelay.h"

#include <QByteArray>
#include <QSet>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Object ids and opcodes from the core protocol (wayland.xml) and xdg-shell.xml.
constexpr quint32 DisplayObject = 1;
constexpr quint16 DisplayGetRegistryRequest = 1;
constexpr quint16 DisplayDeleteIdEvent = 1;
constexpr quint16 RegistryBindRequest = 0;
constexpr quint16 WmBaseGetXdgSurfaceRequest = 2;
constexpr quint16 XdgSurfaceGetToplevelRequest = 1;
constexpr quint16 ToplevelDestroyRequest = 0;
constexpr quint16 ToplevelCloseEvent = 1;
constexpr int HeaderSize = 8;
// More than libwayland sends with one message.
constexpr int MaxFds = 64;

quint32 wordAt(const QByteArray &bytes, qsizetype offset)
{
    // Byte by byte: GCC's bounds warning under the sanitizers takes a memcpy from a
    // QByteArray for a read of its one-byte shared empty array.
    char raw[sizeof(quint32)] = {};
    if (offset >= 0 && offset + qsizetype(sizeof raw) <= bytes.size()) {
        for (qsizetype i = 0; i < qsizetype(sizeof raw); ++i)
            raw[i] = bytes.at(offset + i);
    }
    quint32 word = 0;
    std::memcpy(&word, raw, sizeof word);
    return word;
}

void appendWord(QByteArray &bytes, quint32 word)
{
    bytes.append(reinterpret_cast<const char *>(&word), sizeof word);
}

// The objects of the client's that lead to its toplevel: registries, the xdg_wm_base, its
// xdg_surfaces, and the toplevel itself.
struct Objects
{
    QSet<quint32> registries;
    QSet<quint32> wmBases;
    QSet<quint32> xdgSurfaces;

    void trackRequest(const QByteArray &request, std::atomic<quint32> &toplevel)
    {
        const quint32 object = wordAt(request, 0);
        const auto opcode = quint16(wordAt(request, 4) & 0xffffu);
        if (object == DisplayObject && opcode == DisplayGetRegistryRequest) {
            registries.insert(wordAt(request, HeaderSize));
        } else if (registries.contains(object) && opcode == RegistryBindRequest) {
            // name, interface as a string (length with the NUL, padded to 4), version, new id
            const quint32 length = wordAt(request, HeaderSize + 4);
            const QByteArray interface = request.mid(HeaderSize + 8, qsizetype(length) - 1);
            const qsizetype idOffset = HeaderSize + 8 + ((qsizetype(length) + 3) & ~3) + 4;
            if (interface == "xdg_wm_base")
                wmBases.insert(wordAt(request, idOffset));
        } else if (wmBases.contains(object) && opcode == WmBaseGetXdgSurfaceRequest) {
            xdgSurfaces.insert(wordAt(request, HeaderSize));
        } else if (xdgSurfaces.contains(object) && opcode == XdgSurfaceGetToplevelRequest) {
            toplevel = wordAt(request, HeaderSize);
        } else if (object == toplevel && opcode == ToplevelDestroyRequest) {
            toplevel = 0;
        }
    }

    // The compositor tells the client when an id is free for reuse.
    void trackEvent(const QByteArray &event, std::atomic<quint32> &toplevel)
    {
        if (wordAt(event, 0) != DisplayObject
            || quint16(wordAt(event, 4) & 0xffffu) != DisplayDeleteIdEvent)
            return;
        const quint32 id = wordAt(event, HeaderSize);
        registries.remove(id);
        wmBases.remove(id);
        xdgSurfaces.remove(id);
        if (toplevel == id)
            toplevel = 0;
    }
};

// One direction of the connection: bytes read and not yet written, split into whole messages
// on the way, and the descriptors that came with them.
struct Stream
{
    int from = -1;
    int to = -1;
    QByteArray partial; // the start of a message whose end has not come yet
    QByteArray outgoing; // whole messages
    std::vector<int> fds;

    ~Stream()
    {
        for (const int fd : fds)
            ::close(fd);
    }

    // Reads what `from` has; false when it hung up or the connection broke.
    bool read()
    {
        char data[4096];
        iovec vector { data, sizeof data };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)];
        msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0 || (message.msg_flags & MSG_CTRUNC))
            return false;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto *received = reinterpret_cast<const int *>(CMSG_DATA(header));
            fds.insert(fds.end(), received, received + count);
        }
        partial.append(data, got);
        return true;
    }

    // The whole messages read so far, one by one; false once only part of one is left. A size
    // that no message can have breaks the connection.
    bool takeMessage(QByteArray *message, bool *broken)
    {
        if (partial.size() < HeaderSize)
            return false;
        const quint32 size = wordAt(partial, 4) >> 16;
        if (size < HeaderSize || size % 4 != 0) {
            *broken = true;
            return false;
        }
        if (partial.size() < qsizetype(size))
            return false;
        *message = partial.left(size);
        partial.remove(0, size);
        outgoing.append(*message);
        return true;
    }

    // Writes what it can to `to`, the descriptors with the first bytes; false when the
    // connection broke.
    bool write()
    {
        // Descriptors travel with bytes: a message without any would carry none.
        if (outgoing.isEmpty())
            return true;
        iovec vector { outgoing.data(), size_t(outgoing.size()) };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)];
        msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const size_t count = std::min(fds.size(), size_t(MaxFds));
        if (count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            // The first header of a control buffer of our own, which CMSG_FIRSTHDR would find.
            auto *header = reinterpret_cast<cmsghdr *>(control);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * count);
        }
        const ssize_t sent = ::sendmsg(to, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        outgoing.remove(0, sent);
        for (size_t i = 0; i < count; ++i)
            ::close(fds[i]);
        fds.erase(fds.begin(), fds.begin() + qsizetype(count));
        return true;
    }
};

sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::strncpy(address.sun_path, bytes.constData(), sizeof address.sun_path - 1);
    return address;
}

} // namespace

WaylandRelay::~WaylandRelay()
{
    stop();
}

bool WaylandRelay::start(const QString &socketPath, const QString &compositor, QString *error)
{
    compositorPath = compositor;
    const sockaddr_un address = addressOf(socketPath);
    int wake[2];
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0) {
        *error = QStringLiteral("cannot listen at %1: %2")
                     .arg(socketPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    thread = std::thread([this] { run(); });
    return true;
}

void WaylandRelay::stop()
{
    if (thread.joinable()) {
        stopWanted = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
        thread.join();
    }
    for (int *fd : { &listener, &wakeRead, &wakeWrite }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool WaylandRelay::closeToplevel()
{
    if (!hasToplevel())
        return false;
    closeWanted = true;
    const char byte = 0;
    return ::write(wakeWrite, &byte, 1) == 1;
}

void WaylandRelay::run()
{
    Objects objects;
    Stream requests; // client to compositor
    Stream events; // compositor to client
    const auto hangUp = [&] {
        for (const int fd : { requests.from, events.from })
            if (fd >= 0)
                ::close(fd);
    };

    while (!stopWanted) {
        pollfd polled[3] = { { wakeRead, POLLIN, 0 }, { listener, POLLIN, 0 } };
        nfds_t count = 2;
        if (requests.from >= 0) {
            polled[1]
                = { requests.from, short(POLLIN | (events.outgoing.isEmpty() ? 0 : POLLOUT)), 0 };
            polled[2]
                = { events.from, short(POLLIN | (requests.outgoing.isEmpty() ? 0 : POLLOUT)), 0 };
            count = 3;
        }
        if (::poll(polled, count, -1) < 0 && errno != EINTR)
            break;

        if (polled[0].revents & POLLIN) {
            char drained[16];
            while (::read(wakeRead, drained, sizeof drained) > 0) { }
            if (closeWanted.exchange(false) && toplevel != 0) {
                appendWord(events.outgoing, toplevel);
                appendWord(events.outgoing, (quint32(HeaderSize) << 16) | ToplevelCloseEvent);
            }
        }
        if (requests.from < 0) {
            if (!(polled[1].revents & POLLIN))
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = addressOf(compositorPath);
            if (client < 0 || server < 0
                || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address)
                    != 0) {
                for (const int fd : { client, server })
                    if (fd >= 0)
                        ::close(fd);
                continue;
            }
            requests.from = events.to = client;
            events.from = requests.to = server;
            continue;
        }

        bool open = true;
        bool broken = false;
        QByteArray message;
        if (polled[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            open = requests.read();
            while (requests.takeMessage(&message, &broken))
                objects.trackRequest(message, toplevel);
        }
        if (open && (polled[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            open = events.read();
            while (events.takeMessage(&message, &broken))
                objects.trackEvent(message, toplevel);
        }
        open = open && !broken && requests.write() && events.write();
        if (!open)
            break;
    }
    hangUp();
}

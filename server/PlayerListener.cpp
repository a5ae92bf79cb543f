/*
 * Opens the listening socket with system calls, then hands it to QTcpServer, which reports each
 * new player through incomingConnection(). Every player becomes a PlayerSocket that is a child of
 * the listener and an entry in the shared connection list, until its closed signal takes it out.
 * The list is held by reference and must outlive the listener.
 */
#include "server/PlayerListener.h"

#include "platform/Failure.h"
#include "server/PlayerSocket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::server {

namespace {

[[noreturn]] void fail(int fd, const char* api) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw Failure::socketError(std::strerror(error), error, api);
}

// Both address families when the system has IPv6, else IPv4 alone.
int boundSocket(int port) {
    const int on = 1;
    const int off = 0;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // With IPV6_V6ONLY off this one socket takes IPv4 players as well. Only a failed socket()
    // leads to the IPv4 path below; a failed bind throws.
    if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fail(fd, "bind");
        }
        return fd;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(fd, "socket");
    }
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail(fd, "bind");
    }
    return fd;
}

} // namespace

PlayerListener::PlayerListener(ConnectionList& connections, FrameIntake::FrameStep step,
                               QObject* parent)
    : QTcpServer(parent), connections_(connections), step_(std::move(step)) {}

void PlayerListener::open(int port, int queue) {
    const int fd = boundSocket(port);
    if (::listen(fd, queue) != 0) {
        fail(fd, "listen");
    }
    // Qt expects a descriptor that is already listening, hence the order. Once this succeeds the
    // server owns fd; on failure it is still ours to close. Qt gives a text but no errno, so the
    // code is 0.
    if (!setSocketDescriptor(fd)) {
        ::close(fd);
        throw Failure::socketError(errorString().toStdString(), 0, "listen");
    }
}

int PlayerListener::port() const {
    return serverPort();
}

void PlayerListener::clearBuffers() {
    // Finds the sockets through Qt's parentage, not through connections_.
    for (PlayerSocket* socket : findChildren<PlayerSocket*>()) {
        socket->clearBuffer();
    }
}

void PlayerListener::incomingConnection(qintptr fd) {
    auto* socket = new PlayerSocket(static_cast<int>(fd), step_, this);
    connections_.add(socket);
    // closed is emitted before the socket is scheduled for deletion, so the pointer is still valid
    // here.
    connect(socket, &PlayerSocket::closed, this,
            [this](PlayerSocket* gone) { connections_.remove(gone); });
}

} // namespace plenx::server

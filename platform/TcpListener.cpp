#include "platform/TcpListener.h"

#include "platform/Failure.h"
#include "platform/TcpConnection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx {

namespace {

// How long accepting pauses when the process or the system runs out of
// descriptors or memory; the queue keeps the waiting connections meanwhile.
constexpr int kAcceptPauseMs = 500;

[[noreturn]] void fail(int fd, const char* api, std::uint16_t port) {
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    const Failure failure = Failure::socketError(std::strerror(error), error, api);
    if (error == EADDRINUSE) {
        throw failure.withContext(
            "port " + std::to_string(port) +
            " is already in use on this machine: is another console running?");
    }
    throw failure;
}

// Both address families when the system has IPv6, else IPv4 alone.
int boundSocket(std::uint16_t port) {
    const int on = 1;
    const int off = 0;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fail(fd, "bind", port);
        }
        return fd;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(fd, "socket", port);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail(fd, "bind", port);
    }
    return fd;
}

} // namespace

TcpListener::TcpListener(QObject* parent) : QObject(parent) {}

TcpListener::~TcpListener() {
    if (fd_ >= 0) {
        notifier_->setEnabled(false);
        ::close(fd_);
    }
}

void TcpListener::open(std::uint16_t port, int backlog) {
    const int fd = boundSocket(port);
    if (::listen(fd, backlog) != 0) {
        fail(fd, "listen", port);
    }
    fd_ = fd;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TcpListener::onReadable);
}

std::uint16_t TcpListener::port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    // The port sits at the same place in both families' addresses.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Everything the queue holds, oldest first. Out of descriptors, the queue
// still reports readable: accepting pauses, or the loop would spin.
void TcpListener::onReadable() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            emit accepted(new TcpConnection(fd, this));
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            notifier_->setEnabled(false);
            QTimer::singleShot(kAcceptPauseMs, notifier_, [this] { notifier_->setEnabled(true); });
            return;
        default:
            return;
        }
    }
}

} // namespace plenx

/*
 * Runs one TCP connection on Qt's event loop without blocking on the socket. connectTo queues the
 * resolved addresses and connectNext tries them in turn, a pending attempt being settled in
 * onWritable or onConnectLimit; an accepted descriptor skips this and starts open. Once open,
 * onReadable passes bytes on by signal, while send appends to outbox_ and flush writes what the
 * socket takes, leaving the rest to the write notifier. attach and detach set up and tear down the
 * descriptor and its notifiers as one.
 */
#include "platform/TcpConnection.h"

#include "platform/Failure.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plenx {

namespace {
// A wake-up with nothing counted as pending still reads this much, which also
// tells the peer's close (a read of 0) from a spurious wake-up.
constexpr int kLeastRead = 4096;
} // namespace

TcpConnection::TcpConnection(QObject* parent) : QObject(parent) {}

// Takes over an already connected descriptor: it is made non-blocking here and closed by detach.
TcpConnection::TcpConnection(int fd, QObject* parent) : QObject(parent) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    attach(fd, false);
}

TcpConnection::~TcpConnection() {
    close();
}

void TcpConnection::connectTo(const std::string& host, std::uint16_t port) {
    if (host.empty()) {
        throw Failure::noAddress();
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (result != 0) {
        // The resolver's own number; errno when it names a system failure.
        failLater(result == EAI_SYSTEM ? SocketFault::fromErrno(errno, "connect")
                                       : SocketFault{result, ::gai_strerror(result), "connect"});
        return;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        Address address{};
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses_.push_back(address);
    }
    ::freeaddrinfo(found);
    connectNext(0);
}

// The next address in turn; a connect that fails at once tries the one after.
void TcpConnection::connectNext(int lastError) {
    // `lastError` is what is reported if the list runs out; each address leaves the list before it
    // is tried, so no entry is tried twice.
    while (!addresses_.empty()) {
        const Address next = addresses_.front();
        addresses_.erase(addresses_.begin());
        const int fd =
            ::socket(next.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // An immediate success takes the same path as a pending one: the socket polls writable and
        // onWritable finishes the job.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&next.address), next.length) == 0 ||
            errno == EINPROGRESS) {
            attach(fd, true); // the outcome shows as the socket becoming writable
            if (connectTimer_ == nullptr) {
                connectTimer_ = new QTimer(this);
                connectTimer_->setSingleShot(true);
                QObject::connect(connectTimer_, &QTimer::timeout, this,
                                 &TcpConnection::onConnectLimit);
            }
            // Restarted for each attempt, so the limit applies per address.
            connectTimer_->start(connectLimit_);
            return;
        }
        // Saved before close, which may change errno.
        lastError = errno;
        ::close(fd);
    }
    failLater(SocketFault::fromErrno(lastError, "connect"));
}

// Never inside the call that caused it: a connect failure is an event.
void TcpConnection::failLater(SocketFault fault) {
    // Queued with this object as context, so the signal is dropped if the object is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, fault = std::move(fault)] { emit failed(fault); }, Qt::QueuedConnection);
}

void TcpConnection::attach(int fd, bool connecting) {
    fd_ = fd;
    connecting_ = connecting;
    open_ = !connecting;
    // Frames are small and must leave at once, never held back by the peer's
    // delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reader_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    writer_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write, this);
    reader_->setEnabled(!connecting);
    writer_->setEnabled(connecting);
    QObject::connect(reader_, &QSocketNotifier::activated, this, &TcpConnection::onReadable);
    QObject::connect(writer_, &QSocketNotifier::activated, this, &TcpConnection::onWritable);
}

// The notifiers may be the very ones whose event is running: they go later.
void TcpConnection::detach() {
    if (fd_ < 0) {
        return;
    }
    // Disabled before the descriptor is closed, so no notifier watches a number the system may
    // hand out again.
    for (QSocketNotifier* notifier : {reader_, writer_}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    reader_ = nullptr;
    writer_ = nullptr;
    if (connectTimer_ != nullptr) {
        connectTimer_->stop();
    }
    ::close(fd_);
    fd_ = -1;
    open_ = false;
    connecting_ = false;
}

// detach alone keeps `addresses_`, which connectNext still needs after a failed attempt; a full
// close forgets them and the unsent bytes.
void TcpConnection::close() {
    detach();
    outbox_.clear();
    addresses_.clear();
}

std::optional<SocketFault> TcpConnection::send(std::string_view bytes) {
    if (!open_) {
        return std::nullopt;
    }
    // Past the limit the whole backlog is dropped, not just the new bytes, and the fault is
    // returned rather than emitted.
    if (outbox_.size() + bytes.size() > kMostUnsent) {
        outbox_.clear();
        writer_->setEnabled(false);
        return SocketFault::fromErrno(ENOBUFS, "send");
    }
    outbox_.append(bytes);
    if (writer_->isEnabled()) {
        return std::nullopt; // what came before still waits; this follows it
    }
    return flush();
}

std::optional<SocketFault> TcpConnection::flush() {
    while (!outbox_.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE.
        const ssize_t sent = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            // A partial send keeps the remainder at the front: 300 of 1000 bytes taken leaves 700
            // for the next round.
            outbox_.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            break;
        }
        outbox_.clear();
        writer_->setEnabled(false);
        return SocketFault::fromErrno(error, "send");
    }
    // Left on with nothing to send, the notifier would fire without pause, since an idle socket is
    // writable.
    writer_->setEnabled(!outbox_.empty());
    return std::nullopt;
}

void TcpConnection::onWritable() {
    if (!connecting_) {
        if (auto fault = flush()) {
            emit failed(*fault);
        }
        return;
    }
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        detach();
        connectNext(error);
        return;
    }
    connecting_ = false;
    open_ = true;
    addresses_.clear();
    connectTimer_->stop();
    writer_->setEnabled(false);
    reader_->setEnabled(true);
    // Emitted last, so a slot may send or close right away.
    emit connected();
}

// An address that does not answer in time: the next one in turn.
void TcpConnection::onConnectLimit() {
    if (connecting_) {
        detach();
        connectNext(ETIMEDOUT);
    }
}

void TcpConnection::onReadable() {
    int pending = 0;
    ::ioctl(fd_, FIONREAD, &pending);
    // With 10000 bytes pending the buffer holds 10000, with 0 or 100 it holds 4096; what is left
    // over wakes the notifier again.
    std::string bytes(static_cast<std::size_t>(std::max(pending, kLeastRead)), '\0');
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (got > 0) {
        bytes.resize(static_cast<std::size_t>(got));
        emit received(bytes);
        return;
    }
    if (got == 0) {
        // Closed before the signal, so a slot finds the connection already down.
        close();
        emit closed();
        return;
    }
    const int error = errno;
    if (error == EINTR) {
        return;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        // Receivers must accept empty bytes: a wake-up with nothing to read is passed on too.
        emit received({});
        return;
    }
    reader_->setEnabled(false);
    emit failed(SocketFault::fromErrno(error, "recv"));
}

std::string TcpConnection::peerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails, giving an empty text, when there is no connected socket.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN];
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& peer = reinterpret_cast<const sockaddr_in6&>(address);
    const std::string port = ":" + std::to_string(ntohs(peer.sin6_port));
    // An IPv4 peer on an IPv6 socket has its address in the last 4 of the 16 bytes, and is written
    // as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr)) {
        ::inet_ntop(AF_INET, &peer.sin6_addr.s6_addr[12], text, sizeof text);
        return text + port;
    }
    ::inet_ntop(AF_INET6, &peer.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]" + port;
}

} // namespace plenx

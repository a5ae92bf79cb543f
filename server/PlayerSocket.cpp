#include "server/PlayerSocket.h"

#include "platform/Failure.h"
#include "platform/Report.h"
#include "server/Texts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::server {

PlayerSocket::PlayerSocket(int fd, FrameIntake::FrameStep step, QObject* parent)
    : QObject(parent), fd_(fd), reader_(fd, QSocketNotifier::Read),
      writer_(fd, QSocketNotifier::Write),
      intake_(std::move(step), [](const std::exception& failure) { showReport(failure.what()); }) {
    const int on = 1;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    writer_.setEnabled(false);
    connect(&reader_, &QSocketNotifier::activated, this, &PlayerSocket::onReadable);
    connect(&writer_, &QSocketNotifier::activated, this, &PlayerSocket::onWritable);
}

PlayerSocket::~PlayerSocket() {
    if (fd_ >= 0) {
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        ::close(fd_);
    }
}

void PlayerSocket::shutdown() {
    if (fd_ < 0) {
        return;
    }
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    ::close(fd_);
    fd_ = -1;
    emit closed(this);
    if (depth_ == 0) {
        deleteLater();
    }
}

// One read event: everything pending, in one receive.
void PlayerSocket::onReadable() {
    int pending = 0;
    ::ioctl(fd_, FIONREAD, &pending);
    std::string bytes(static_cast<std::size_t>(std::max(pending, 4096)), '\0');
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
    const int error = errno;
    if (got == 0) {
        shutdown();
        return;
    }
    if (got < 0 && error == EINTR) {
        return;
    }
    if (got < 0 && error != EAGAIN && error != EWOULDBLOCK) {
        // Closed with an error: the connection keeps its place in the list
        // until a send to it fails.
        reader_.setEnabled(false);
        runGuarded([error] { throw Failure::asyncSocketError(error); });
        return;
    }
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    ++depth_;
    const auto result = intake_.receive(bytes);
    --depth_;
    if (result == FrameIntake::Result::Overflow) {
        shutdown();
        showReport(kFrameTooLong);
    }
    if (depth_ == 0 && fd_ < 0) {
        deleteLater();
    }
}

int PlayerSocket::flush() {
    while (!outbox_.empty()) {
        const ssize_t sent = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return errno;
        }
        outbox_.erase(0, static_cast<std::size_t>(sent));
    }
    writer_.setEnabled(!outbox_.empty());
    return 0;
}

void PlayerSocket::send(const std::string& frame) {
    if (fd_ < 0) {
        return;
    }
    outbox_.append(frame);
    if (writer_.isEnabled()) {
        return; // the frames before it are still waiting
    }
    if (const int error = flush(); error != 0) {
        shutdown();
        throw Failure::socketError(std::strerror(error), error, "send");
    }
}

void PlayerSocket::onWritable() {
    if (const int error = flush(); error != 0) {
        shutdown();
        runGuarded([error] { throw Failure::socketError(std::strerror(error), error, "send"); });
    }
}

} // namespace plenx::server

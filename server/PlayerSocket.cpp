#include "server/PlayerSocket.h"

#include "platform/Failure.h"
#include "platform/Report.h"
#include "platform/TcpConnection.h"
#include "server/Texts.h"

namespace plenx::server {

PlayerSocket::PlayerSocket(TcpConnection* connection, FrameIntake::FrameStep step, QObject* parent)
    : QObject(parent), connection_(connection),
      intake_(std::move(step), [](const std::exception& failure) { showReport(failure.what()); }) {
    connection_->setParent(this);
    connect(connection_, &TcpConnection::received, this, &PlayerSocket::onReceived);
    connect(connection_, &TcpConnection::closed, this, &PlayerSocket::shutdown);
    connect(connection_, &TcpConnection::failed, this, &PlayerSocket::onFailed);
}

void PlayerSocket::shutdown() {
    if (gone_) {
        return;
    }
    gone_ = true;
    connection_->close();
    emit closed(this);
    if (depth_ == 0) {
        deleteLater();
    }
}

// One read event: everything pending, in one receive. The limit on an
// unfinished frame holds with every read, also one that only appends while a
// frame of this connection is in hand.
void PlayerSocket::onReceived(std::string_view bytes) {
    ++depth_;
    const auto result = intake_.receive(bytes);
    --depth_;
    if (result == FrameIntake::Result::Overflow) {
        shutdown();
        showReport(kFrameTooLong);
    } else if (depth_ == 0 && gone_) {
        deleteLater(); // closed while this read was in hand
    }
}

// A receive that fails closes nothing: the connection keeps its place in the
// list until a send to it fails. A failed send closes it.
void PlayerSocket::onFailed(const SocketFault& fault) {
    if (fault.api == "send") {
        shutdown();
        runGuarded([&fault] { throw Failure::socketError(fault.text, fault.code, fault.api); });
        return;
    }
    runGuarded([&fault] { throw Failure::asyncSocketError(fault.code); });
}

void PlayerSocket::send(const std::string& frame) {
    if (auto fault = connection_->send(frame)) {
        shutdown();
        throw Failure::socketError(fault->text, fault->code, fault->api);
    }
}

} // namespace plenx::server

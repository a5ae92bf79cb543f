// The console's listener on all local addresses: accepts players into the
// ordered connection list and takes them out when they close.
#pragma once

#include "platform/TcpListener.h"
#include "protocol/FrameIntake.h"
#include "server/ConnectionList.h"

#include <QObject>

#include <cstdint>

namespace plenx::server {

class PlayerListener final : public QObject {
    Q_OBJECT
public:
    PlayerListener(ConnectionList& connections, FrameIntake::FrameStep step, QObject* parent);

    // Listens natively, so that a failure carries the system's error number:
    // "Socket error: %s (%d), on API 'bind'" (or 'listen').
    void open(std::uint16_t port, int queue) { listener_.open(port, queue); }
    std::uint16_t port() const { return listener_.port(); }
    // Empties the ReceiveBuffer of every connection.
    void clearBuffers();

private:
    void accept(TcpConnection* connection);

    ConnectionList& connections_;
    FrameIntake::FrameStep step_;
    TcpListener listener_;
};

} // namespace plenx::server

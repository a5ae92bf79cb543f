// The console's listener on all local addresses: accepts players into the
// ordered connection list and takes them out when they close.
#pragma once

#include "protocol/FrameIntake.h"
#include "server/ConnectionList.h"

#include <QTcpServer>

namespace plenx::server {

class PlayerListener final : public QTcpServer {
    Q_OBJECT
public:
    PlayerListener(ConnectionList& connections, FrameIntake::FrameStep step, QObject* parent);

    // Binds and listens natively, so that a failure carries the system's
    // error number: "Socket error: %s (%d), on API 'bind'" (or 'listen').
    // Port 0 takes any free port; port() then tells which.
    void open(int port, int queue);
    int port() const;
    // Empties the ReceiveBuffer of every connection.
    void clearBuffers();

protected:
    void incomingConnection(qintptr fd) override;

private:
    ConnectionList& connections_;
    FrameIntake::FrameStep step_;
};

} // namespace plenx::server

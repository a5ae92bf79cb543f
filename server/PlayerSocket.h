// One accepted player connection: its own ReceiveBuffer and frame intake, and
// whole-frame sends on the platform's connection.
#pragma once

#include "protocol/FrameIntake.h"
#include "server/ConnectionList.h"

#include <QObject>

#include <string>
#include <string_view>

namespace plenx {
class TcpConnection;
struct SocketFault;
} // namespace plenx

namespace plenx::server {

class PlayerSocket final : public QObject, public PlayerLink {
    Q_OBJECT
public:
    // Takes the connection over as its child.
    PlayerSocket(TcpConnection* connection, FrameIntake::FrameStep step, QObject* parent);

    // Fails with "Socket error: %s (%d), on API 'send'" after closing the
    // connection when the system refuses the send.
    void send(const std::string& frame) override;
    void clearBuffer() { intake_.clear(); }

signals:
    // The connection left the list: closed by the player, or by a failed send.
    void closed(PlayerSocket* socket);

private:
    void onReceived(std::string_view bytes);
    void onFailed(const SocketFault& fault);
    void shutdown();

    TcpConnection* connection_;
    FrameIntake intake_;
    bool gone_ = false;
    int depth_ = 0; // read handlers of this socket on the stack
};

} // namespace plenx::server

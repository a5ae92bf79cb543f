#include "server/PlayerListener.h"

#include "platform/TcpConnection.h"
#include "server/PlayerSocket.h"

namespace plenx::server {

PlayerListener::PlayerListener(ConnectionList& connections, FrameIntake::FrameStep step,
                               QObject* parent)
    : QObject(parent), connections_(connections), step_(std::move(step)) {
    connect(&listener_, &TcpListener::accepted, this, &PlayerListener::accept);
}

void PlayerListener::clearBuffers() {
    for (PlayerSocket* socket : findChildren<PlayerSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->clearBuffer();
    }
}

void PlayerListener::accept(TcpConnection* connection) {
    auto* socket = new PlayerSocket(connection, step_, this);
    connections_.add(socket, {connection->peerAddress(), std::chrono::system_clock::now()});
    connect(socket, &PlayerSocket::closed, this,
            [this](PlayerSocket* gone) { connections_.remove(gone); });
}

} // namespace plenx::server

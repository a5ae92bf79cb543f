// One accepted player connection: its own ReceiveBuffer and frame intake, and
// buffered whole-frame sends. Native socket calls give the system's error
// numbers that the console's reports carry.
#pragma once

#include "protocol/FrameIntake.h"
#include "server/ConnectionList.h"

#include <QObject>
#include <QSocketNotifier>

#include <string>

namespace plenx::server {

class PlayerSocket final : public QObject, public PlayerLink {
    Q_OBJECT
public:
    PlayerSocket(int fd, FrameIntake::FrameStep step, QObject* parent);
    ~PlayerSocket() override;

    // Fails with "Socket error: %s (%d), on API 'send'" after closing the
    // connection when the system refuses the send.
    void send(const std::string& frame) override;
    void clearBuffer() { intake_.clear(); }

signals:
    // The connection left the list: closed by the player, or by a failed send.
    void closed(PlayerSocket* socket);

private:
    void onReadable();
    void onWritable();
    // Sends what it can; the errno of a failure, else 0.
    int flush();
    void shutdown();

    int fd_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    FrameIntake intake_;
    std::string outbox_;
    int depth_ = 0; // read handlers of this socket on the stack
};

} // namespace plenx::server

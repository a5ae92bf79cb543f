// The player's frame around its interpreter: start-up with the configuration
// file, the intake of received bytes, the end-of-play watcher and the teardown
// when the connection ends. Window-free: the main window forwards its events here.
#pragma once

#include "client/CommandInterpreter.h"
#include "client/PlayerPorts.h"
#include "client/PlayerState.h"
#include "client/PlayerTally.h"
#include "platform/SocketFault.h"
#include "protocol/FrameIntake.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx {

class PlayerLifecycle {
public:
    PlayerLifecycle(const PlayerPorts& ports, std::string configPath);

    // Start-up; a failure ends it at its step and is thrown to the caller's guard.
    void FormCreate();
    // Bytes arrived: the frame intake, each frame to ProcessWord.
    void ClientSocket1Read(std::string_view bytes);
    // A watcher tick.
    void Timer1Timer();
    // The teardown without the box.
    void ClientSocket1Disconnect();
    // The box, then the teardown.
    void ClientSocket1Error();

    // The connection's events. Once its end has been handled, later ones
    // change nothing.
    void onConnected();
    // The console closed the connection: the disconnect handler.
    void onDisconnected();
    // A connect that failed: the error handler, then the platform's
    // "Asynchronous socket error %d". A receive or send that failed: the
    // error handler, the connection closed, the disconnect handler, then the
    // platform's "Socket error: %s (%d), on API '%s'".
    void onSocketError(const SocketFault& fault);

    // From construction until FormCreate has ended, successfully or not.
    bool constructing() const { return constructing_; }

    PlayerState& state() { return state_; }
    const PlayerState& state() const { return state_; }
    // From the connect until the connection's end has been handled.
    bool consoleConnected() const { return connected_ && !ended_; }
    // Told of every frame received; none by default.
    void setTally(PlayerTally* tally) { tally_ = tally; }
    // "HOST:PORT" from the configuration file.
    std::string console() const { return host_ + ":" + std::to_string(port_); }

private:
    void ReadCnfg();
    void activateConnection();
    void teardown(bool withBox);
    std::string configContext(int line) const;
    std::string consoleAddress() const;

    PlayerPorts ports_;
    std::string configPath_;
    PlayerState state_;
    CommandInterpreter interpreter_;
    FrameIntake intake_;
    std::string host_;
    std::int32_t port_ = 0;
    bool constructing_ = true;
    bool connected_ = false;
    bool ended_ = false; // the connection's end has been handled
    PlayerTally* tally_ = nullptr;
};

} // namespace plenx

// The player's frame around its interpreter: start-up with the configuration
// file, the intake of received bytes, the end-of-play watcher and the teardown
// when the connection ends. Window-free: the main window forwards its events here.
#pragma once

#include "client/CommandInterpreter.h"
#include "client/PlayerPorts.h"
#include "client/PlayerState.h"
#include "protocol/FrameIntake.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx {

// A failure of the established connection, as the socket layer reports it.
struct SocketFault {
    int code;         // the system's error number
    std::string text; // the system's text for it
    std::string api;  // the call that failed: "send" or "recv"
};

class PlayerLifecycle {
public:
    PlayerLifecycle(const PlayerPorts& ports, std::string configPath);

    // Start-up; a failure ends it at its step and is thrown to the caller's guard.
    void FormCreate();
    // Bytes arrived: the frame intake, each frame to ProcessWord.
    void ClientSocket1Read(std::string_view bytes);
    // A watcher tick.
    void Timer1Timer();
    // The console closed the connection.
    void ClientSocket1Disconnect();
    // The connection reported an error: the box, then the teardown.
    void ClientSocket1Error();

    // A connect that failed later, as an error event: the error handler, then
    // the platform's "Asynchronous socket error" failure.
    void connectFailed(int code);
    // A send or receive that failed: the error handler, the disconnect handler,
    // then the platform's "Socket error" failure.
    void connectionFailed(const SocketFault& fault);

    PlayerState& state() { return state_; }

private:
    void ReadCnfg();
    void activateConnection();
    void teardown(bool withBox);

    PlayerPorts ports_;
    std::string configPath_;
    PlayerState state_;
    CommandInterpreter interpreter_;
    FrameIntake intake_;
    std::string host_;
    std::int32_t port_ = 0;
};

} // namespace plenx

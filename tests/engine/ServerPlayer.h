// The real player playing through a sound server of the test's own, driven
// over loopback as the console drives it, with `DRELVIX_OUTPUT` reaching the
// server through ALSA's pulse plugin (via PortAudio) or through the engine's
// native output. Plays are marked on the recording's own clock.
#pragma once

#include "tests/support/PlayerProcess.h"
#include "tests/support/PulseServer.h"

#include <optional>
#include <string>

namespace plenx::test {

// Alsa: through ALSA's pulse plugin; Native: natively, ALSA's default device
// discarding the sound; PulseProtocol: as Native, with libpipewire finding no
// client set-up (on PipeWire: through pipewire-pulse); NativeOnly: natively,
// with no ALSA device at all.
enum class Route { Alsa, Native, PulseProtocol, NativeOnly };

const char* routeName(Route route);

class ServerPlayer {
public:
    // `high`: the console's HIGH frame is part of "Go"; `latencyMs` 0: the default.
    ServerPlayer(const PulseServer& server, Route route, const std::string& output, bool high,
                 const TempDir& folder, int latencyMs = 0);
    ~ServerPlayer();
    ServerPlayer(const ServerPlayer&) = delete;
    ServerPlayer& operator=(const ServerPlayer&) = delete;

    // False with the reason when the player did not connect.
    bool connected(std::string& why);
    // "Go" with `sound`: the frame of `recorder` at which the player
    // answered PLAY, or nothing when it did not.
    std::optional<std::size_t> go(const std::string& sound, const SinkRecorder& recorder);
    // PLAY once more, marked the same way.
    std::optional<std::size_t> play(const SinkRecorder& recorder);
    // True once the player says the sound has ended.
    bool ended(std::chrono::milliseconds timeout);
    // Sends a frame whose text is `text`.
    void send(const std::string& text);
    // The player's next reply, or nothing in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // Replies until one equal to `text`; false when none came in time.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout);
    // The underflows the engine's trace has counted so far, over every
    // stream it opened.
    std::size_t underflows() const;

    const PlayerProcess& process() const { return *process_; }
    // What the engine said on standard error (the player's own lines left out).
    std::string engineSaid() const;

private:
    std::optional<std::size_t> playReply(const SinkRecorder& recorder);

    bool high_;
    std::string trace_;
    TestListener listener_;
    std::optional<PlayerProcess> process_;
    int conn_ = -1;
    std::optional<FrameReader> peer_;
};

} // namespace plenx::test

/*
 * Starts the player as a process whose environment picks the sound route, then drives it over a
 * local connection with bracketed text commands. The constructor writes the settings and launches
 * it; connected() must succeed before anything is sent or read, since it creates the peer those
 * calls share. Reading a frame consumes it, so each reader sees only what earlier ones left.
 * Underflow counts come from the trace file and engine messages from the process output, so
 * neither needs the connection.
 */
#include "tests/engine/ServerPlayer.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace plenx::test {

namespace {

using namespace std::chrono_literals;

// ALSA's default device is the server, named in ALSA's own configuration;
// the engine itself finds no server in the environment.
// Natively, ALSA's default device discards the sound. Through the pulse
// protocol, libpipewire finds no client set-up, as on a machine that has the
// library and not PipeWire.
EnvList routeEnv(const PulseServer& server, Route route, const TempDir& folder) {
    const std::string alsaDefault = route == Route::Alsa
                                        ? "type pulse\n server \"" + server.address() + "\""
                                    : route == Route::NativeOnly ? "type hw\n card 99"
                                                                 : "type null";
    folder.write("asound.conf", "pcm.!default {\n " + alsaDefault + "\n}\n");
    EnvList env = {{"ALSA_CONFIG_PATH", folder.file("asound.conf")}};
    // The ALSA route withholds the server's client environment, so sound can reach the server only
    // through the address in asound.conf.
    if (route != Route::Alsa) {
        const EnvList client = server.clientEnv();
        env.insert(env.end(), client.begin(), client.end());
        if (route == Route::PulseProtocol) {
            env.emplace_back("PIPEWIRE_CONFIG_DIR", folder.file("no-pipewire"));
        }
    } else {
        env.insert(env.end(), {{"PULSE_SERVER", "unix:" + folder.file("no-server")},
                               {"XDG_RUNTIME_DIR", folder.path()}});
    }
    return env;
}

} // namespace

const char* routeName(Route route) {
    switch (route) {
    case Route::Alsa:
        return "ALSA";
    case Route::Native:
        return "Native";
    case Route::PulseProtocol:
        return "PulseProtocol";
    // Leaves the switch for the final return, so a value is returned on every path.
    case Route::NativeOnly:
        break;
    }
    return "NativeOnly";
}

ServerPlayer::ServerPlayer(const PulseServer& server, Route route, const std::string& output,
                           bool high, const TempDir& folder, int latencyMs)
    : high_(high), trace_(folder.file("trace.txt")) {
    folder.write("tonbreq.ini", configText("127.0.0.1", listener_.port(), 6));
    EnvList env = routeEnv(server, route, folder);
    env.emplace_back("DRELVIX_OUTPUT", output);
    env.emplace_back("DRELVIX_TRACE", trace_);
    if (latencyMs > 0) {
        env.emplace_back("DRELVIX_LATENCY_MS", std::to_string(latencyMs));
    }
    // Launched last, because the port, asound.conf and the environment must be complete before the
    // process starts.
    process_.emplace(folder, "", env);
}

ServerPlayer::~ServerPlayer() {
    if (conn_ >= 0) {
        ::close(conn_);
    }
}

bool ServerPlayer::connected(std::string& why) {
    conn_ = listener_.accept(10s);
    if (conn_ < 0) {
        why = "the player did not connect: " + process_->output();
        return false;
    }
    peer_.emplace(conn_);
    return true;
}

std::optional<std::size_t> ServerPlayer::go(const std::string& sound,
                                            const SinkRecorder& recorder) {
    peer_->send("<INITP>");
    if (high_) {
        peer_->send("<HIGH>");
    }
    // The commands go out without waiting for replies in between; playReply() skips whatever is
    // answered before the play reply.
    for (const std::string& frame : {"<CREATE " + sound + ">", std::string("<SIZE 0>"),
                                     std::string("<PREPARE 0>"), std::string("<PLAY>")}) {
        peer_->send(frame);
    }
    return playReply(recorder);
}

std::optional<std::size_t> ServerPlayer::play(const SinkRecorder& recorder) {
    peer_->send("<PLAY>");
    return playReply(recorder);
}

std::optional<std::size_t> ServerPlayer::playReply(const SinkRecorder& recorder) {
    for (;;) {
        // The 30 seconds apply to each frame, not to the whole wait.
        const auto frame = peer_->next(30s);
        if (!frame) {
            return std::nullopt;
        }
        if (*frame == "PLAY 0") {
            // Taken once the reply is read, so it marks how far the recording had got by then.
            return recorder.frames();
        }
    }
}

bool ServerPlayer::ended(std::chrono::milliseconds timeout) {
    // Looks at one frame only: a timeout or any other frame gives false, and that frame is gone.
    return peer_->next(timeout) == "END 0";
}

std::string ServerPlayer::engineSaid() const {
    std::istringstream lines(process_->output());
    std::string said;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("drelvix: ", 0) == 0) {
            said += line + "\n";
        }
    }
    return said;
}

void ServerPlayer::send(const std::string& text) {
    peer_->send("<" + text + ">");
}

std::optional<std::string> ServerPlayer::next(std::chrono::milliseconds timeout) {
    return peer_->next(timeout);
}

bool ServerPlayer::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    // Other frames are dropped without extending the deadline, as the time left is worked out anew
    // after each. A timeout of zero reads nothing.
    for (auto left = timeout; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) {
        if (peer_->next(left) == text) {
            return true;
        }
    }
    return false;
}

// Each "Underflow" line gives its stream's count so far; a new stream counts
// from zero again.
std::size_t ServerPlayer::underflows() const {
    std::ifstream trace(trace_);
    std::size_t total = 0;
    std::size_t stream = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("Underflow\t", 0) == 0) {
            const auto count = std::stoull(line.substr(line.find('\t') + 1));
            // Counts of 1, 3, 1, 2 add 1, 2, 1 and 1, five in all: the drop from 3 to 1 marks a
            // new stream, whose count is added whole.
            total += count < stream ? count : count - stream;
            stream = count;
        }
    }
    return total;
}

} // namespace plenx::test

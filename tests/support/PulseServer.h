// A sound server of the test's own that speaks the pulse protocol: a
// PulseAudio daemon, or PipeWire (pipewire, wireplumber and pipewire-pulse
// under a session bus of their own); a private runtime folder, one null sink
// per name given (48000 Hz), the first the default; ended with the object.
// SinkRecorder records a sink's monitor without keeping the sink awake (on
// PipeWire natively); unless the server is set up as a desktop has it, a
// silent pacat stream keeps the sink running (on PipeWire, the recorder
// itself), so that a new stream starts at once.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenx::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

enum class ServerKind { PulseAudio, PipeWire };

const char* serverName(ServerKind kind);
// The server the sound-server tests run on: PLENX_SOUND_SERVER, "pulseaudio"
// (also when unset) or "pipewire".
ServerKind testedServer();

struct ServerSetup {
    ServerKind kind = testedServer();
    // As a desktop has it: PulseAudio at normal priority (not in real time),
    // and idle sinks that suspend, with nothing that keeps them running.
    bool desktop = false;
};

class PulseServer {
public:
    static constexpr int kRate = 48000;

    // False when that server's programs are not installed.
    static bool installed(ServerKind kind);

    explicit PulseServer(const std::vector<std::string>& sinks, ServerSetup setup = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Killed at once (PipeWire's whole stack), and (again) started with the
    // same sinks at the same address.
    void kill();
    void restart();
    // Stopped (SIGSTOP) or running again (SIGCONT): a server that does not answer.
    void pause(bool paused) const;
    // Unloads the null sink of that name; false when that fails.
    bool unloadSink(const std::string& sink) const;
    // Loads a null sink of that name; false when that fails.
    bool loadSink(const std::string& sink) const;
    // Moves the streams of application `app` to that sink, as a user would;
    // false when there is none or that fails.
    bool moveStreams(const std::string& app, const std::string& sink) const;

    // Empty when it is running; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // "unix:FOLDER/pulse/native"
    std::string address() const;
    // What a client needs to reach this server and no other.
    EnvList clientEnv() const;
    const ServerSetup& setup() const { return setup_; }
    // The processes that move the clients' sound: the daemon, or pipewire
    // and pipewire-pulse.
    std::vector<pid_t> pids() const;

private:
    void start();
    void startPulseAudio();
    void startPipeWire();
    void inRealTime() const;
    // pactl's output, or nothing when it fails.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Until every sink is there (and suspended, when `suspended`).
    void awaitSinks(bool suspended);
    void end(int signal);

    std::vector<std::string> sinks_;
    ServerSetup setup_;
    TempDir runtime_;
    std::string failure_;
    pid_t pid_ = -1;                      // PulseAudio's daemon
    std::unique_ptr<ChildProcess> stack_; // PipeWire's session
};

// Mono 16-bit samples of a sink's monitor at PulseServer::kRate, in a file
// that grows as the sink plays: its length is the recording's own clock.
class SinkRecorder {
public:
    SinkRecorder(const PulseServer& server, const std::string& sink, const TempDir& folder);
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    std::size_t frames() const;
    // True once at least `frames` frames are recorded.
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const;
    std::vector<short> samples() const;

private:
    std::string file_;
    std::unique_ptr<ChildProcess> keeper_; // none as a desktop has it
    std::unique_ptr<ChildProcess> recorder_;
};

// A run of sound in a recording: first and one-past-last frame above the
// threshold, with silences shorter than `gapFrames` inside.
struct SoundRun {
    std::size_t begin;
    std::size_t end;
};
std::vector<SoundRun> soundRuns(const std::vector<short>& samples, std::size_t from,
                                std::size_t gapFrames, short threshold = 1000);

} // namespace plenx::test

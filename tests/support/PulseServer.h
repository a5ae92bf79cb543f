// A PulseAudio daemon of the test's own: a private runtime folder, one null
// sink per name given (48000 Hz), no other module; ended with the object.
// SinkRecorder records a sink's monitor through parec while a silent pacat
// stream keeps the sink running, so that a new stream starts at once.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plenx::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class PulseServer {
public:
    static constexpr int kRate = 48000;

    // False when the pulseaudio program is not installed.
    static bool installed();

    explicit PulseServer(const std::vector<std::string>& sinks);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Killed at once, and (again) started with the same sinks at the same address.
    void kill();
    void restart();
    // Stopped (SIGSTOP) or running again (SIGCONT): a server that does not answer.
    void pause(bool paused) const;
    // Unloads the null sink of that name; false when that fails.
    bool unloadSink(const std::string& sink) const;

    // Empty when it is running; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // "unix:FOLDER/pulse/native"
    std::string address() const;
    // What a client needs to reach this server and no other.
    EnvList clientEnv() const;
    pid_t pid() const { return pid_; }

private:
    void start();
    void end(int signal);

    std::vector<std::string> sinks_;
    TempDir runtime_;
    std::string failure_;
    pid_t pid_ = -1;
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
    std::unique_ptr<ChildProcess> keeper_;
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

// A sound server's sinks (PulseAudio, or PipeWire through pipewire-pulse)
// through libpulse: a playback stream fed from the write callback of a
// threaded main loop. Never starts a server; one that is not there is a
// reason, not a wait.
#pragma once

#include "drelvix/Realtime.h"
#include "drelvix/SoundOutput.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace drelvix {

// A connection to the server the environment names, with its main loop running.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False with the server's reason when it does not answer.
    bool connect(std::string& reason);
    // The names of the server's sinks; nothing when no server answers.
    static std::optional<std::vector<std::string>> sinks();

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

private:
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
};

class PulseOutput : public SoundOutput {
public:
    static constexpr double kRate = 48000.0;

    // Plays on sink `sink` (empty: the server's default) with a latency of
    // `latencyMs` (0: 20 ms); null with the reason when that fails.
    static std::unique_ptr<PulseOutput> open(const StreamTarget& target, const std::string& sink,
                                             int latencyMs, std::string& reason);
    ~PulseOutput() override;

    bool playing() const override { return started_.load(); }
    bool active() const override { return !failed_.load(); }

    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // The main loop's thread.
    void feed(std::size_t bytes) DRELVIX_NONBLOCKING;
    void started() { started_.store(true); }
    void streamStateChanged();

private:
    explicit PulseOutput(const StreamTarget& target) : target_(target) {}
    bool start(const std::string& sink, int latencyMs, std::string& reason);

    StreamTarget target_;
    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};
};

} // namespace drelvix

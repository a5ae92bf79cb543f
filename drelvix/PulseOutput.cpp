/*
 * Connects to a sound server, lists its sinks and plays one stereo float stream, which the
 * server's write requests fill from the mixer. libpulse runs the callbacks on the main loop's
 * thread with the loop's lock held. The opening thread takes the same lock and sleeps in
 * pa_threaded_mainloop_wait, which gives the lock up until a callback signals. The connection must
 * be ready before a stream or a sink list is asked of it, and the stream goes before the
 * connection does.
 */
#include "drelvix/PulseOutput.h"

#include "drelvix/Realtime.h"

#include <pulse/pulseaudio.h>

namespace drelvix {

namespace {

constexpr int kDefaultLatencyMs = 20;
// Two floats of 4 bytes, so 8 bytes a frame.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

// Everything libpulse tells the engine wakes whoever waits under the loop's lock.
void wakeContext(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Filled on the loop's thread, and read by sinks() under the lock once the listing is over.
struct SinkList {
    pa_threaded_mainloop* loop;
    std::vector<std::string> names;
};

// Called once for each sink with eol 0, then a last time with another value, when info must not be
// read.
void addSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* list = static_cast<SinkList*>(user);
    if (eol == 0) {
        list->names.emplace_back(info->name);
    } else {
        pa_threaded_mainloop_signal(list->loop, 0);
    }
}

void streamState(pa_stream*, void* user) {
    static_cast<PulseOutput*>(user)->streamStateChanged();
}

void streamWrite(pa_stream*, std::size_t bytes, void* user) {
    static_cast<PulseOutput*>(user)->feed(bytes);
}

void streamStarted(pa_stream*, void* user) {
    static_cast<PulseOutput*>(user)->started();
}

// The loop's lock for a scope.
class Locked {
public:
    // Not for use in the callbacks: they run on the loop's thread, where libpulse forbids taking
    // this lock.
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

PulseConnection::PulseConnection() : loop_(pa_threaded_mainloop_new()) {}

PulseConnection::~PulseConnection() {
    // The loop is stopped first, so no callback can run while the context is taken down and no
    // lock is needed for it. Stopping waits for the loop's thread, so the caller must not hold the
    // lock here.
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::connect(std::string& reason) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Drelvix");
    pa_context_set_state_callback(context_, wakeContext, loop_);
    // The loop's thread starts only after the context is set up, so nothing up to here needs the
    // lock.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        reason = pa_strerror(pa_context_errno(context_));
        return false;
    }
    const Locked locked(loop_);
    // The state is read before each wait and the lock is held in between, so a change cannot slip
    // by unseen.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            reason = pa_strerror(pa_context_errno(context_));
            return false;
        }
        pa_threaded_mainloop_wait(loop_);
    }
}

std::optional<std::vector<std::string>> PulseConnection::sinks() {
    PulseConnection connection;
    std::string reason;
    if (!connection.connect(reason)) {
        return std::nullopt;
    }
    SinkList list{connection.loop_, {}};
    // Released before the connection is destroyed, which has to stop the loop without the lock.
    const Locked locked(connection.loop_);
    pa_operation* operation = pa_context_get_sink_info_list(connection.context_, addSink, &list);
    // Any signal ends the wait, so the operation's state decides. If no operation could be made,
    // the list comes back empty, unlike the nothing given when no server answers.
    while (operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(connection.loop_);
    }
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
    return list.names;
}

std::unique_ptr<PulseOutput> PulseOutput::open(const StreamTarget& target, const std::string& sink,
                                               int latencyMs, std::string& reason) {
    // The object exists before the stream, as the callbacks are given its address; if start()
    // fails, its destructor takes down what was made.
    std::unique_ptr<PulseOutput> output(new PulseOutput(target));
    if (!output->start(sink, latencyMs, reason)) {
        return nullptr;
    }
    return output;
}

bool PulseOutput::start(const std::string& sink, int latencyMs, std::string& reason) {
    if (!connection_.connect(reason)) {
        return false;
    }
    // Replaces the rate the target came with, and is set before the stream exists because feed()
    // reads it on the loop's thread.
    target_.rate = kRate;
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The target fill in bytes: 20 ms at 48000 Hz is 960 frames, or 7680 bytes. The fields set to
    // -1 are left to the server.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
        (latencyMs > 0 ? latencyMs : kDefaultLatencyMs) * PA_USEC_PER_MSEC, &format));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);

    const Locked locked(connection_.loop());
    stream_ = pa_stream_new(connection_.context(), "Drelvix", &format, nullptr);
    if (stream_ == nullptr) {
        reason = pa_strerror(pa_context_errno(connection_.context()));
        return false;
    }
    // Set before connecting, so that the first state change and write request are not missed.
    pa_stream_set_state_callback(stream_, streamState, this);
    pa_stream_set_write_callback(stream_, streamWrite, this);
    pa_stream_set_started_callback(stream_, streamStarted, this);
    // A null sink name asks for the server's default. PA_STREAM_ADJUST_LATENCY has the server fit
    // the sink's own latency too, so that the whole comes near the target.
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        reason = pa_strerror(pa_context_errno(connection_.context()));
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            reason = pa_strerror(pa_context_errno(connection_.context()));
            return false;
        }
        pa_threaded_mainloop_wait(connection_.loop());
    }
}

PulseOutput::~PulseOutput() {
    if (stream_ != nullptr) {
        // The lock's scope ends before connection_ is destroyed; holding it while the loop is
        // being stopped would leave both threads waiting.
        const Locked locked(connection_.loop());
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
}

void PulseOutput::feed(std::size_t bytes) {
    target_.feeder->note();
    void* data = nullptr;
    // bytes goes in as what the server asks for and comes back as what the buffer given can hold,
    // so the frames are counted only afterwards.
    if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || data == nullptr) {
        return;
    }
    const std::size_t frames = bytes / kFrameBytes;
    target_.mixer->render(static_cast<float*>(data), frames, target_.rate);
    // libpulse wakes its own loop from here (a write to its wake-up pipe, and
    // an allocation while its memory pool is cold): its way of sending, on the
    // thread it runs this callback on, and not a wait on anything of ours.
    [[maybe_unused]] const RealtimeExcused excused{};
    pa_stream_write(stream_, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// A failed or ended stream stays marked, which is how active() turns false for good. The signal
// also wakes start() while it waits for the stream to become ready.
void PulseOutput::streamStateChanged() {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        failed_.store(true);
    }
    pa_threaded_mainloop_signal(connection_.loop(), 0);
}

} // namespace drelvix

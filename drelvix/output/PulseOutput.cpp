#include "drelvix/output/PulseOutput.h"

#include "drelvix/output/Nowhere.h"
#include "drelvix/shared/Realtime.h"

#include <algorithm>
#include <pulse/pulseaudio.h>
#include <unistd.h>
#include <utility>

namespace drelvix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// Queued in the server: a feeding thread at normal priority on a busy
// machine stalls for less than this.
constexpr int kDefaultDepthMs = 200;
// Deeper than this the queue would outgrow what the mixer keeps to render again.
constexpr int kMaxDepthMs = 500;
// The server asks for more once this much has been played.
constexpr int kRequestMs = 25;
// Rendered-again frames start this far past what is being heard: the time
// for them to reach the server, which rewinds to just there.
constexpr int kGuardMs = 10;
// pipewire-pulse never rewinds: its graph has taken whole cycles (up to 2048
// frames, 43 ms) past what is heard, and frames written there are lost.
constexpr int kPipeWireGuardMs = 100;
// How often positions are published as heard.
constexpr pa_usec_t kTick = 10 * PA_USEC_PER_MSEC;
// Changes of level or rate closer than this (a fade's steps, a slider's) are
// taken together: one rewrite per pause, short enough for a fade's start to
// be heard at once.
constexpr std::uint64_t kChangePauseUs = 4000;
// A stream that takes no sound for this long while playing has failed.
constexpr std::uint64_t kStallUs = 1000000;
// Ticks further apart than this: the output's own thread was held up.
constexpr std::uint64_t kHeldUpUs = 100000;

std::uint32_t bytesFor(int ms) {
    return static_cast<std::uint32_t>(PulseOutput::kRate * ms / 1000) * kFrameBytes;
}

std::uint64_t microsNow() DRELVIX_NONBLOCKING {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

// Everything libpulse tells the engine wakes whoever waits under the loop's lock.
void wakeContext(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void wakeAtDeadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void noteServer(pa_context*, const pa_server_info* info, void* user) {
    auto* answer = static_cast<std::pair<pa_threaded_mainloop*, std::optional<std::string>>*>(user);
    answer->second = info != nullptr && info->server_name != nullptr ? info->server_name : "";
    pa_threaded_mainloop_signal(answer->first, 0);
}

struct SinkList {
    pa_threaded_mainloop* loop;
    std::vector<std::string> names;
};

void addSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* list = static_cast<SinkList*>(user);
    if (eol == 0) {
        list->names.emplace_back(info->name);
    } else {
        pa_threaded_mainloop_signal(list->loop, 0);
    }
}

PulseOutput* outputOf(void* user) {
    return static_cast<PulseOutput*>(user);
}

void streamState(pa_stream*, void* user) {
    outputOf(user)->streamStateChanged();
}

void streamWrite(pa_stream*, std::size_t bytes, void* user) {
    outputOf(user)->onRequest(bytes);
}

void streamStarted(pa_stream*, void* user) {
    outputOf(user)->started();
}

void streamUnderflow(pa_stream*, void* user) {
    outputOf(user)->underflow();
}

void streamMoved(pa_stream*, void* user) {
    outputOf(user)->moved();
}

void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol <= 0) {
        outputOf(user)->movedTo(eol == 0 ? info : nullptr);
    }
}

void changeArrived(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
    outputOf(user)->onChange();
}

void tickArrived(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    outputOf(user)->tick();
}

void changesDue(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    outputOf(user)->onChangesDue();
}

// An operation whose answer is no longer wanted.
void forget(pa_operation*& operation) {
    if (operation == nullptr) {
        return;
    }
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    operation = nullptr;
}

// The loop's lock for a scope.
class Locked {
public:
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
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::wait(Deadline deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return false;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    pa_time_event* alarm = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros), wakeAtDeadline, loop_);
    pa_threaded_mainloop_wait(loop_);
    if (alarm != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(alarm);
    }
    return true;
}

bool PulseConnection::connect(Deadline deadline, std::string& reason, bool& silent) {
    silent = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Drelvix");
    pa_context_set_state_callback(context_, wakeContext, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        reason = pa_strerror(pa_context_errno(context_));
        return false;
    }
    const Locked locked(loop_);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            reason = pa_strerror(pa_context_errno(context_));
            return false;
        }
        if (!wait(deadline)) {
            reason = "the sound server does not answer";
            silent = true;
            return false;
        }
    }
}

bool PulseConnection::onPipeWire(Deadline deadline) {
    std::pair<pa_threaded_mainloop*, std::optional<std::string>> answer{loop_, std::nullopt};
    const Locked locked(loop_);
    pa_operation* operation = pa_context_get_server_info(context_, noteServer, &answer);
    while (operation != nullptr && !answer.second && wait(deadline)) {
    }
    forget(operation);
    return answer.second && answer.second->find("PipeWire") != std::string::npos;
}

std::optional<std::vector<std::string>> PulseConnection::sinks(Deadline deadline, bool& silent) {
    PulseConnection connection;
    std::string reason;
    if (!connection.connect(deadline, reason, silent)) {
        return std::nullopt;
    }
    SinkList list{connection.loop_, {}};
    const Locked locked(connection.loop_);
    pa_operation* operation = pa_context_get_sink_info_list(connection.context_, addSink, &list);
    while (operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!connection.wait(deadline)) {
            silent = true;
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return std::nullopt;
        }
    }
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
    return list.names;
}

PulseOutput::PulseOutput(const StreamTarget& target) : target_(target) {}

std::unique_ptr<PulseOutput> PulseOutput::open(const StreamTarget& target, const Options& options,
                                               std::string& reason, bool& silent) {
    std::unique_ptr<PulseOutput> output(new PulseOutput(target));
    if (!output->start(options, reason, silent)) {
        return nullptr;
    }
    return output;
}

bool PulseOutput::start(const Options& options, std::string& reason, bool& silent) {
    if (!connection_.connect(options.deadline, reason, silent)) {
        return false;
    }
    target_.rate = kRate;
    asked_ = options.sink;
    again_.resize(2 * VoiceLane::kFrames);
    base_ = options.resumeFrom.value_or(target_.mixer->rendered());
    resumeFrom_ = options.resumeFrom;
    heard_.store(base_);
    guardFrames_ = static_cast<std::size_t>(kRate * kGuardMs / 1000);
    if (connection_.onPipeWire(options.deadline)) {
        guardFrames_ = static_cast<std::size_t>(kRate * kPipeWireGuardMs / 1000);
    }
    const int depthMs =
        std::min(options.depthMs > 0 ? options.depthMs : kDefaultDepthMs, kMaxDepthMs);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The whole depth, the sink's own buffer included (which the server also
    // rewinds): what is queued but not heard stays within what the mixer keeps.
    attr.tlength = bytesFor(depthMs);
    // Plays from the first frame written, and after an underrun at once.
    attr.prebuf = 0;
    attr.minreq = bytesFor(std::min(kRequestMs, depthMs / 2));
    attr.fragsize = static_cast<std::uint32_t>(-1);

    const Locked locked(connection_.loop());
    pa_context* context = connection_.context();
    stream_ = pa_stream_new(context, "Drelvix", &format, nullptr);
    if (stream_ == nullptr) {
        reason = pa_strerror(pa_context_errno(context));
        return false;
    }
    pa_stream_set_state_callback(stream_, streamState, this);
    pa_stream_set_write_callback(stream_, streamWrite, this);
    pa_stream_set_started_callback(stream_, streamStarted, this);
    pa_stream_set_underflow_callback(stream_, streamUnderflow, this);
    pa_stream_set_moved_callback(stream_, streamMoved, this);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, options.sink.empty() ? nullptr : options.sink.c_str(),
                                   &attr, flags, nullptr, nullptr) < 0) {
        reason = pa_strerror(pa_context_errno(context));
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            reason = pa_strerror(pa_context_errno(context));
            return false;
        }
        if (!connection_.wait(options.deadline)) {
            reason = "the sound server does not answer";
            silent = true;
            return false;
        }
    }
    lastTaken_ = lastTick_ = microsNow();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    changes_ = api->io_new(api, target_.mixer->changeFd(), PA_IO_EVENT_INPUT, changeArrived, this);
    ticker_ = pa_context_rttime_new(context, pa_rtclock_now() + kTick, tickArrived, this);
    changesDue_ = pa_context_rttime_new(context, PA_USEC_INVALID, changesDue, this);
    return true;
}

PulseOutput::~PulseOutput() {
    const Locked locked(connection_.loop());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    if (changes_ != nullptr) {
        api->io_free(changes_);
    }
    for (pa_time_event* timer : {ticker_, changesDue_}) {
        if (timer != nullptr) {
            api->time_free(timer);
        }
    }
    forget(sinkQuery_);
    if (stream_ != nullptr) {
        // The context ends its streams when it goes, after this object is
        // gone: nothing of theirs may call back into it.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_started_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
}

bool PulseOutput::active() const {
    return !failed_.load();
}

// Writes `count` frames: at `offset` bytes from the stream's start with
// PA_SEEK_ABSOLUTE, or after what was written with PA_SEEK_RELATIVE.
void PulseOutput::write(const float* frames, std::size_t count, std::int64_t offset, int seek) {
    // libpulse wakes its own loop from here (a write to its wake-up pipe, and
    // an allocation while its memory pool is cold): its way of sending, on the
    // thread it runs this callback on, and not a wait on anything of ours.
    [[maybe_unused]] const RealtimeExcused excused{};
    pa_stream_write(stream_, frames, count * kFrameBytes, nullptr, offset,
                    static_cast<pa_seek_mode_t>(seek));
}

void PulseOutput::fill(std::size_t bytes) {
    target_.feeder->note();
    lastTaken_ = microsNow();
    Mixer& mixer = *target_.mixer;
    if (resumeFrom_) {
        // What was queued but not heard when the last output failed comes first.
        const std::uint64_t from = std::max(*resumeFrom_, oldestAgain());
        resumeFrom_.reset();
        const auto frames = static_cast<std::size_t>(mixer.rendered() - from);
        mixer.renderAgain(again_.data(), from, kRate);
        write(again_.data(), frames, 0, PA_SEEK_RELATIVE);
        bytes -= std::min(bytes, frames * kFrameBytes);
    } else if (mixer.pendingChange() != VoiceLane::Change::None) {
        rewrite(); // a play starts where it is heard, not at the queue's end
    }
    for (std::size_t frames = bytes / kFrameBytes; frames > 0;) {
        void* data = nullptr;
        std::size_t room = frames * kFrameBytes;
        if (pa_stream_begin_write(stream_, &data, &room) < 0 || data == nullptr) {
            break;
        }
        const std::size_t count = std::min(frames, room / kFrameBytes);
        mixer.renderQueued(static_cast<float*>(data), count, kRate);
        target_.meter->measure(static_cast<const float*>(data), count, kRate);
        write(static_cast<float*>(data), count, 0, PA_SEEK_RELATIVE);
        frames -= count;
    }
}

void PulseOutput::onRequest(std::size_t bytes) {
    // Asked again after the first fill: the server has taken sound of ours.
    taken_ = taken_ || !corked_;
    fill(bytes);
    if (corked_) {
        corked_ = false;
        pa_operation* operation = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (operation != nullptr) {
            pa_operation_unref(operation);
        }
    }
}

// The mixer renders again only what it still keeps.
std::uint64_t PulseOutput::oldestAgain() const {
    const std::uint64_t end = target_.mixer->rendered();
    return end - std::min<std::uint64_t>(end, VoiceLane::kFrames);
}

// The server's time is taken as it is, not kept from running back: libpulse
// would hold one early over-estimate (interpolated over a sink that was not
// playing yet, as one waking from suspend) for seconds, until the sink caught
// up, and a rewrite from there misses what the sink is about to play.
// Published positions never go back.
std::uint64_t PulseOutput::updateHeard() {
    pa_usec_t time = 0;
    if (pa_stream_get_time(stream_, &time) < 0) {
        return heard_.load();
    }
    const auto frame =
        std::clamp(base_ + static_cast<std::uint64_t>(static_cast<double>(time) * kRate /
                                                      static_cast<double>(PA_USEC_PER_SEC)),
                   base_, target_.mixer->rendered());
    heard_.store(std::max(frame, heard_.load()));
    return frame;
}

void PulseOutput::rewrite() {
    Mixer& mixer = *target_.mixer;
    lastRewrite_ = microsNow();
    const std::uint64_t from = std::max(updateHeard() + guardFrames_, oldestAgain());
    if (from >= mixer.rendered()) {
        return; // nothing queued past the guard: the next frames carry the change
    }
    const auto frames = static_cast<std::size_t>(mixer.rendered() - from);
    mixer.renderAgain(again_.data(), from, kRate);
    write(again_.data(), frames, static_cast<std::int64_t>((from - base_) * kFrameBytes),
          PA_SEEK_ABSOLUTE);
}

void PulseOutput::onChange() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(target_.mixer->changeFd(), &count, sizeof count);
    const VoiceLane::Change change = waitingChange();
    if (change == VoiceLane::Change::None) {
        return;
    }
    const std::uint64_t since = microsNow() - lastRewrite_;
    if (change != VoiceLane::Change::Restart && since < kChangePauseUs) {
        pa_context_rttime_restart(connection_.context(), changesDue_,
                                  pa_rtclock_now() + (kChangePauseUs - since));
        return;
    }
    rewrite();
}

void PulseOutput::onChangesDue() {
    if (waitingChange() != VoiceLane::Change::None) {
        rewrite();
    }
}

// Before the first fill, and while the last output's frames wait to be
// written again, changes wait for the fills.
VoiceLane::Change PulseOutput::waitingChange() const {
    return corked_ || resumeFrom_ ? VoiceLane::Change::None : target_.mixer->pendingChange();
}

void PulseOutput::tick() {
    pa_context_rttime_restart(connection_.context(), ticker_, pa_rtclock_now() + kTick);
    if (corked_) {
        return;
    }
    // Judged here, on the thread that takes the requests, and only over time
    // it was running itself: its own hold-ups are no sign of a server that stopped.
    const std::uint64_t time = microsNow();
    if (time - lastTick_ > kHeldUpUs) {
        lastTaken_ = time;
    }
    lastTick_ = time;
    if (!taken_) {
        awaitReached(time);
    }
    if (time > lastTaken_ + kStallUs) {
        failed_.store(true);
    }
    publishHeard();
}

// A new stream is reached only once the sink has played what it held before
// the stream came: a sink that no stream asked for a short latency holds up
// to two seconds, and the server cannot rewind that far for the new stream
// (its short latency shrinks how far the sink may rewind before the rewind is
// made). Until the server takes its first frames, the wait for them is no
// stall: the stall is counted from when the sink reaches them.
void PulseOutput::awaitReached(std::uint64_t now) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr) {
        return;
    }
    const pa_usec_t age = pa_timeval_age(&timing->timestamp);
    if (timing->sink_usec > age) {
        lastTaken_ = std::max(lastTaken_, now + (timing->sink_usec - age));
    }
}

void PulseOutput::publishHeard() {
    updateHeard();
    target_.mixer->heard(heard_.load());
}

void PulseOutput::moved() {
    const char* sink = pa_stream_get_device_name(stream_);
    movedSink_ = sink != nullptr ? sink : "";
    forget(sinkQuery_);
    sinkQuery_ = pa_context_get_sink_info_by_name(connection_.context(), movedSink_.c_str(),
                                                  sinkFound, this);
    if (sinkQuery_ == nullptr) {
        movedTo(nullptr);
    }
}

// pipewire-pulse names the node's factory; PulseAudio the sink's driver.
void PulseOutput::movedTo(const pa_sink_info* sink) {
    const char* factory =
        sink != nullptr ? pa_proplist_gets(sink->proplist, "factory.name") : nullptr;
    const char* madeBy = factory != nullptr ? factory : sink != nullptr ? sink->driver : nullptr;
    nowhere_.store(sayMoved(movedSink_, madeBy != nullptr ? madeBy : "", asked_));
}

void PulseOutput::streamStateChanged() {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        failed_.store(true);
    }
    pa_threaded_mainloop_signal(connection_.loop(), 0);
}

} // namespace drelvix

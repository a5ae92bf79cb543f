/*
 * Plays the mix on a PipeWire stream and lists the sinks PipeWire has. A PipeWireConnection owns
 * the loop's thread and the link to the server; open() builds an output on it, and start() waits
 * there until the stream is ready or the deadline passes. From then on two threads work: the data
 * thread runs process(), which renders each buffer and counts missed cycles, while the loop's
 * thread runs the timer, registry and state callbacks. They share atomics such as underflows_; the
 * registry and policy state belongs to the loop's lock, held while its callbacks run.
 */
#include "drelvix/output/PipeWireOutput.h"

#include "drelvix/output/Nowhere.h"
#include "drelvix/shared/ErrorLine.h"
#include "drelvix/shared/Trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <thread>

namespace drelvix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr std::uint32_t kMaxQuantum = 8192;
// Cycles further behind than this are a held-up graph catching up, not a
// late thread of ours (the machines seen hold one up for 40 ms at most).
constexpr std::int64_t kBehindNs = 200000000;
constexpr const char* kAudioSink = "Audio/Sink";
// How often the loop looks at the cycles missed.
constexpr long kTendEveryNs = 250000000;
// Tests only (DRELVIX_TEST_PIPEWIRE_HOLD_MS): the cycle held up, 2 s in at
// the default cycle.
constexpr std::uint64_t kHeldCycle = 200;
// The output is silent after 100 ms (the meter's steps are 10 ms) without sound.
constexpr std::uint32_t kSilentSteps = 10;

// libpipewire reports what it fails to find (its client set-up on a machine
// without PipeWire, a server that is not there) on standard error; the engine
// says once what matters instead. PIPEWIRE_DEBUG still asks for its log.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        if (std::getenv("PIPEWIRE_DEBUG") == nullptr) {
            pw_log_set_level(SPA_LOG_LEVEL_NONE);
        }
    });
}

const char* lookup(const spa_dict* props, const char* key) {
    return props != nullptr ? spa_dict_lookup(props, key) : nullptr;
}

// The name is part of the test because the callers build a string straight from it, which must not
// be given null.
bool isSink(const char* type, const spa_dict* props) {
    const char* mediaClass = lookup(props, PW_KEY_MEDIA_CLASS);
    return std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && mediaClass != nullptr &&
           std::strcmp(mediaClass, kAudioSink) == 0 && lookup(props, PW_KEY_NODE_NAME) != nullptr;
}

// The whole text must be a number: "42" gives 42, while "42x", an empty text and a missing key
// give nothing.
std::optional<std::uint32_t> idIn(const spa_dict* props, const char* key) {
    const char* text = lookup(props, key);
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' ? std::optional(static_cast<std::uint32_t>(id))
                                       : std::nullopt;
}

// The loop's lock for a scope.
class Locked {
public:
    // The loop's callbacks run with this lock held, so holding it elsewhere keeps them out until
    // the scope ends or a timed wait lets go of it.
    explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Locked() { pw_thread_loop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace

// A connection to the PipeWire the environment names, with its loop running,
// and round trips to it bounded by a deadline.
class PipeWireConnection {
public:
    PipeWireConnection() {
        initOnce();
        loop_ = pw_thread_loop_new("drelvix-pipewire", nullptr);
    }

    ~PipeWireConnection() {
        if (loop_ == nullptr) {
            return;
        }
        // Stopping the loop first ends its thread, so the rest needs no lock. It has to be called
        // without the lock, as the thread may need it to finish. The loop itself goes last, since
        // the context was made on it.
        pw_thread_loop_stop(loop_);
        if (core_ != nullptr) {
            spa_hook_remove(&coreHook_);
            pw_core_disconnect(core_);
        }
        if (context_ != nullptr) {
            pw_context_destroy(context_);
        }
        pw_thread_loop_destroy(loop_);
    }

    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // False with the reason when PipeWire is not there or does not answer by
    // `deadline` (then `silent`). Returns with the loop's lock not held.
    bool connect(Deadline deadline, std::string& reason, bool& silent) {
        silent = false;
        if (loop_ == nullptr) {
            reason = std::strerror(errno);
            return false;
        }
        // The real-time client set-up: the data thread, which calls the
        // stream's process, runs in real time as the server's own does.
        context_ =
            pw_context_new(pw_thread_loop_get_loop(loop_),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
            reason = std::string("PipeWire's client set-up failed: ") + std::strerror(errno);
            return false;
        }
        const Locked locked(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        // `silent` stays false here, which lets OutputChoice::find() go on to the pulse protocol.
        if (core_ == nullptr) {
            reason = "PipeWire is not running";
            return false;
        }
        // The listener keeps a pointer to this table, so it must outlive the connection; hence
        // static, with the object passed as `self`.
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* self, std::uint32_t id, int seq) {
                static_cast<PipeWireConnection*>(self)->done(id, seq);
            };
            e.error = [](void* self, std::uint32_t id, int, int res, const char*) {
                static_cast<PipeWireConnection*>(self)->error(id, res);
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreHook_, &events, this);
        // A stopped server can still take the connection, so only an answered round trip shows
        // that it responds. A closed connection is not `silent`: there is nothing left to wait
        // for.
        if (!roundTrip(deadline)) {
            reason = lost_.load() ? "PipeWire closed the connection"
                                  : "the sound server does not answer";
            silent = !lost_.load();
            return false;
        }
        return true;
    }

    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }
    // The server closed the connection (it ended, or was killed).
    bool lost() const { return lost_.load(); }

    // With the loop's lock held: what the server had to say up to now has
    // been said; false when it did not answer by `deadline`.
    bool roundTrip(Deadline deadline) {
        // The server answers a sync in order, after the events already due, with the same number,
        // which done() compares with pending_. Setting the fields after the call is early enough,
        // since the lock keeps done() from running before wait().
        const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
        synced_ = false;
        pending_ = seq;
        while (!synced_) {
            if (lost_.load() || !wait(deadline)) {
                return false;
            }
        }
        return true;
    }

    // With the loop's lock held: until the loop's next signal, or `deadline`
    // (false once it has passed).
    bool wait(Deadline deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        timespec until{};
        // Turns the time left into the absolute time the timed wait takes; the lock is released
        // while waiting, which lets the callbacks run. A timeout still returns true: the caller
        // checks its condition once more, and the next call returns false.
        pw_thread_loop_get_time(loop_, &until, left);
        pw_thread_loop_timed_wait_full(loop_, &until);
        return true;
    }

private:
    void done(std::uint32_t id, int seq) {
        if (id == PW_ID_CORE && seq == pending_) {
            synced_ = true;
            pw_thread_loop_signal(loop_, false);
        }
    }

    void error(std::uint32_t id, int res) {
        // -EPIPE on the core means the connection is gone; other errors leave it in use. The
        // signal wakes a round trip or start(), so that they fail at once rather than at the
        // deadline.
        if (id == PW_ID_CORE && res == -EPIPE) {
            lost_.store(true);
            pw_thread_loop_signal(loop_, false);
        }
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreHook_{};
    int pending_ = 0;
    bool synced_ = false;
    // Atomic because active() reads it without the loop's lock, unlike pending_ and synced_.
    std::atomic<bool> lost_{false};
};

struct PipeWireOutput::Listeners {
    // The hooks follow their proxies: registryHook is linked only while `registry` is set,
    // movedToHook only while `movedTo` is. Teardown goes by those pointers.
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    spa_hook streamHook{};
    pw_proxy* movedTo = nullptr; // the sink node moved to, while it is asked about
    spa_hook movedToHook{};
};

namespace {

pw_registry_events registryEvents(void (*global)(void*, std::uint32_t, std::uint32_t, const char*,
                                                 std::uint32_t, const spa_dict*),
                                  void (*removed)(void*, std::uint32_t)) {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = global;
    events.global_remove = removed;
    return events;
}

// The graph's cycle in frames for a latency of `latencyMs`.
std::uint32_t quantumFor(int latencyMs) {
    // At 48 kHz, 10 ms gives 480 frames; 2000 ms gives 96000, which is cut to 8192.
    const auto frames = static_cast<std::uint32_t>(PipeWireOutput::kRate * latencyMs / 1000);
    return std::clamp<std::uint32_t>(frames, 32, kMaxQuantum);
}

// The cycle asked for at first: the user's, the test's, or the default, grown
// after missed cycles.
CyclePolicy policyFor(int latencyMs) {
    const auto now = CyclePolicy::Clock::now();
    if (latencyMs > 0) {
        return CyclePolicy::fixed(quantumFor(latencyMs));
    }
    if (auto forced = CyclePolicy::forced(std::getenv("DRELVIX_TEST_PIPEWIRE_CYCLES"), now)) {
        return *forced;
    }
    return CyclePolicy::adaptive(PipeWireOutput::kDefaultQuantum, now);
}

// node.latency for a cycle of `frames`.
std::string latencyOf(std::uint32_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u", frames, static_cast<unsigned>(PipeWireOutput::kRate));
    return text;
}

PipeWireOutput* outputOf(void* user) {
    return static_cast<PipeWireOutput*>(user);
}

} // namespace

// Lists the names over a connection of its own that ends with the call. A new registry listener is
// told of each object already there, and the round trip marks the end of that list. No answer by
// `deadline` gives nothing with `silent` set; a server that closed the connection, or has no
// sinks, gives nothing with it clear.
std::optional<std::vector<std::string>> PipeWireOutput::sinks(Deadline deadline, bool& silent) {
    PipeWireConnection connection;
    std::string reason;
    if (!connection.connect(deadline, reason, silent)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    static const pw_registry_events events = registryEvents(
        [](void* user, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
           const spa_dict* props) {
            if (isSink(type, props)) {
                static_cast<std::vector<std::string>*>(user)->emplace_back(
                    lookup(props, PW_KEY_NODE_NAME));
            }
        },
        nullptr);
    // Declared after `connection`, so the lock is released before the connection's destructor
    // stops the loop.
    const Locked locked(connection.loop());
    pw_registry* registry = pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0);
    spa_hook hook{};
    pw_registry_add_listener(registry, &hook, &events, &names);
    const bool answered = connection.roundTrip(deadline);
    // The hook and `names` live on this stack, so the listener is taken off before either goes,
    // whether or not the server answered.
    spa_hook_remove(&hook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (!answered) {
        silent = !connection.lost();
        return std::nullopt;
    }
    // An empty list would count as a server with sinks in OutputChoice; returning nothing makes it
    // try the pulse protocol.
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

PipeWireOutput::PipeWireOutput(const StreamTarget& target)
    : target_(target), connection_(std::make_unique<PipeWireConnection>()),
      listeners_(std::make_unique<Listeners>()) {}

std::unique_ptr<PipeWireOutput> PipeWireOutput::open(const StreamTarget& target,
                                                     const Options& options, std::string& reason,
                                                     bool& silent) {
    // When start() fails halfway, this pointer's destructor undoes what was built, which is why
    // the destructor tests each part for null.
    std::unique_ptr<PipeWireOutput> output(new PipeWireOutput(target));
    if (!output->start(options, reason, silent)) {
        return nullptr;
    }
    return output;
}

bool PipeWireOutput::start(const Options& options, std::string& reason, bool& silent) {
    if (!connection_->connect(options.deadline, reason, silent)) {
        return false;
    }
    target_.rate = kRate;
    asked_ = options.sink;
    // Held to the end of start(), except while wait() sleeps. The registry listener is added
    // before the stream exists, but its callbacks, which use stream_, cannot run before the first
    // wait, when stream_ is set.
    const Locked locked(connection_->loop());
    static const pw_registry_events registry = registryEvents(
        [](void* user, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
           const spa_dict* props) { outputOf(user)->globalAdded(id, type, props); },
        [](void* user, std::uint32_t id) { outputOf(user)->globalRemoved(id); });
    listeners_->registry = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(listeners_->registry, &listeners_->registryHook, &registry, this);

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "Drelvix", PW_KEY_NODE_NAME, "Drelvix", nullptr);
    // Needed before the latency property below and before the timer starts, as tend() uses it.
    policy_ = policyFor(options.latencyMs);
    if (const char* held = std::getenv("DRELVIX_TEST_PIPEWIRE_HOLD_MS")) {
        heldFor_ = std::chrono::milliseconds(std::atoi(held));
    }
    pw_properties_set(props, PW_KEY_NODE_LATENCY, latencyOf(policy_->frames()).c_str());
    if (!options.sink.empty()) {
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, options.sink.c_str());
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* user, pw_stream_state, pw_stream_state state, const char*) {
            outputOf(user)->stateChanged(state == PW_STREAM_STATE_ERROR ||
                                         state == PW_STREAM_STATE_UNCONNECTED);
        };
        e.process = [](void* user) { outputOf(user)->process(); };
        return e;
    }();
    // Takes over `props`, so they are not freed here even on failure.
    stream_ = pw_stream_new(connection_->core(), "Drelvix", props);
    if (stream_ == nullptr) {
        reason = std::string("no PipeWire stream: ") + std::strerror(errno);
        return false;
    }
    pw_stream_add_listener(stream_, &listeners_->streamHook, &events, this);

    // The format is built inside this buffer and `params` points into it, so it must last until
    // pw_stream_connect() has returned.
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(kRate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // RT_PROCESS has process() called on the data thread, and MAP_BUFFERS makes the memory it
    // writes to reachable through `data`.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        reason = std::string("the PipeWire stream did not connect: ") + std::strerror(errno);
        return false;
    }
    pw_loop* loop = pw_thread_loop_get_loop(connection_->loop());
    tending_ = pw_loop_add_timer(
        loop, [](void* user, std::uint64_t) { outputOf(user)->tend(); }, this);
    timespec every{0, kTendEveryNs};
    pw_loop_update_timer(loop, tending_, &every, &every, false);
    // Connecting goes on in the loop's thread, and stateChanged() wakes this wait. Paused already
    // counts as ready: the format is agreed and the stream can run.
    for (;;) {
        const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            return true;
        }
        if (state == PW_STREAM_STATE_ERROR || connection_->lost()) {
            const char* error = nullptr;
            pw_stream_get_state(stream_, &error);
            reason = error != nullptr ? error : "PipeWire closed the connection";
            return false;
        }
        if (!connection_->wait(options.deadline)) {
            reason = "the sound server does not answer";
            // Tells OutputHost that a server exists, so it tries again rather than falling to the
            // null output.
            silent = true;
            return false;
        }
    }
}

PipeWireOutput::~PipeWireOutput() {
    if (connection_->loop() == nullptr) {
        return;
    }
    // What was made on the connection is taken down before it: this lock is released at the end of
    // the body, and only then do the members go, connection_ among them, which stops the loop.
    // With the timer gone, tend() cannot run later on a destroyed stream.
    const Locked locked(connection_->loop());
    if (tending_ != nullptr) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(connection_->loop()), tending_);
    }
    if (stream_ != nullptr) {
        pw_stream_destroy(stream_); // waits for a process under way
    }
    forgetMove();
    if (listeners_->registry != nullptr) {
        spa_hook_remove(&listeners_->registryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(listeners_->registry));
    }
}

// Once false it stays false, as nothing here clears either flag; the host then opens a new output.
bool PipeWireOutput::active() const {
    return !failed_.load() && !connection_->lost();
}

// Runs on the data thread. The meter reads what the mixer has just written, so the order matters.
void PipeWireOutput::fill(float* out, std::size_t frames) {
    target_.feeder->note();
    target_.mixer->render(out, frames, kRate);
    target_.meter->measure(out, frames, kRate);
}

void PipeWireOutput::process() {
    if (heldFor_.count() > 0 && ++cycles_ == kHeldCycle) {
        std::this_thread::sleep_for(heldFor_);
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    // With no free buffer this cycle has nothing to play, so it counts as an underflow right away.
    if (buffer == nullptr) {
        underflows_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    // Whole frames that fit: 65536 bytes hold 8192. `requested` lowers that to what the graph
    // wants for this cycle; 0 means it suggests nothing.
    std::size_t frames = data.data != nullptr ? data.maxsize / kFrameBytes : 0;
    if (buffer->requested > 0) {
        frames = std::min<std::size_t>(frames, buffer->requested);
    }
    pw_time time{};
    // A zero denominator means the clock is not known yet, and missedBetween() divides by it.
    const bool timed =
        frames > 0 && pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom > 0;
    if (timed && behind(time)) {
        std::fill_n(static_cast<float*>(data.data), 2 * frames, 0.0F);
    } else {
        fill(static_cast<float*>(data.data), frames);
    }
    // The chunk counts in bytes, buffer->size in frames: 1024 frames are 8192 bytes.
    data.chunk->offset = 0;
    data.chunk->stride = kFrameBytes;
    data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    buffer->size = frames;
    pw_stream_queue_buffer(stream_, buffer);
    if (timed) {
        countUnderflow(time, frames);
    }
    // Set last, so the first cycle is only recorded in countUnderflow() and not compared. If the
    // first cycles had no time, lastCycle_ still has 0 frames and missedBetween() returns false.
    started_.store(true, std::memory_order_relaxed);
}

// A graph that was held up (its server stopped, say) runs the cycles it
// missed back to back once it goes on, as a null sink does: sound rendered for
// them would be gone at once. They get silence, and the play goes on from
// where it was heard.
bool PipeWireOutput::behind(const pw_time& time) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
    // Both times are on the monotonic clock: a cycle that began 250 ms ago gets silence, one from
    // 40 ms ago is rendered. A zero `now` carries no time.
    return time.now > 0 && nowNs - time.now > kBehindNs;
}

// Played cycles are compared on the graph's clock.
void PipeWireOutput::countUnderflow(const pw_time& time, std::uint64_t cycleFrames) {
    const StreamCycle cycle{time.ticks, time.now, time.rate.num, time.rate.denom, cycleFrames};
    if (started_.load(std::memory_order_relaxed) && missedBetween(lastCycle_, cycle, kRate)) {
        underflows_.fetch_add(1, std::memory_order_relaxed);
    }
    lastCycle_ = cycle;
}

// The process callback only counts what it missed; the loop decides, and
// tells the graph, which starts the new cycle within one of the old.
void PipeWireOutput::tend() {
    const SilenceMeter& meter = *target_.meter;
    // With 500 steps measured and the last sound at 489, 11 steps have passed and the output is
    // silent; with it at 495 it is not.
    const bool silent = meter.steps() - meter.lastSound() >= kSilentSteps;
    const auto step = policy_->check(underflows_.load(std::memory_order_relaxed), silent,
                                     CyclePolicy::Clock::now());
    if (!step) {
        return;
    }
    askCycle(step->to);
    writeErrorLine(stepSaid(*step, kRate));
    TraceLine("PipeWireCycle").number(step->to).text(step->why).write();
}

void PipeWireOutput::askCycle(std::uint32_t frames) {
    const std::string latency = latencyOf(frames);
    // The items only point at the text, so `latency` has to live until the update returns.
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(stream_, &dict);
}

void PipeWireOutput::stateChanged(bool failed) {
    if (failed) {
        failed_.store(true);
    }
    // Signalled on each change, not just on failure, as start() waits for the paused state too.
    pw_thread_loop_signal(connection_->loop(), false);
}

// Called for objects already there and for new ones. Sinks are remembered by id, so that a later
// link from this stream can be given a sink's name. The first link only sets linkedTo_; with links
// to node 40 and then 57, the second is a move.
void PipeWireOutput::globalAdded(std::uint32_t id, const char* type, const spa_dict* props) {
    if (isSink(type, props)) {
        sinkNodes_.emplace_back(id, lookup(props, PW_KEY_NODE_NAME));
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 ||
        idIn(props, PW_KEY_LINK_OUTPUT_NODE) != pw_stream_get_node_id(stream_)) {
        return;
    }
    const std::optional<std::uint32_t> to = idIn(props, PW_KEY_LINK_INPUT_NODE);
    // Stereo makes a link for each channel; the second one leads to the same node and changes
    // nothing.
    if (!to || to == linkedTo_) {
        return;
    }
    const bool moved = linkedTo_.has_value();
    linkedTo_ = to;
    const auto sink = std::find_if(sinkNodes_.begin(), sinkNodes_.end(),
                                   [&to](const auto& node) { return node.first == *to; });
    if (moved && sink != sinkNodes_.end()) {
        askWhatMade(*to, sink->second);
    }
}

// What made a node (its factory) is among its own properties, not its global's.
void PipeWireOutput::askWhatMade(std::uint32_t node, const std::string& sink) {
    // Drops the proxy of an earlier move first, as both would use the same hook.
    forgetMove();
    movedSink_ = sink;
    listeners_->movedTo = static_cast<pw_proxy*>(
        pw_registry_bind(listeners_->registry, node, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // Null props end the question with an empty factory name; movedSink_ has to be set by now, or
    // movedToNode() would return at once.
    if (listeners_->movedTo == nullptr) {
        movedToNode(nullptr);
        return;
    }
    static const pw_node_events events = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.info = [](void* user, const pw_node_info* info) {
            outputOf(user)->movedToNode(info->props);
        };
        return e;
    }();
    pw_node_add_listener(reinterpret_cast<pw_node*>(listeners_->movedTo), &listeners_->movedToHook,
                         &events, this);
}

void PipeWireOutput::movedToNode(const spa_dict* props) {
    // Node info comes again when the node changes; clearing movedSink_ makes only the first answer
    // after a move count.
    if (!movedSink_) {
        return;
    }
    const char* factory = lookup(props, PW_KEY_FACTORY_NAME);
    nowhere_.store(sayMoved(*movedSink_, factory != nullptr ? factory : "", asked_));
    movedSink_.reset();
}

// The proxy stays bound after its answer, until the next move or the destructor comes here.
void PipeWireOutput::forgetMove() {
    if (listeners_->movedTo != nullptr) {
        spa_hook_remove(&listeners_->movedToHook);
        pw_proxy_destroy(listeners_->movedTo);
        listeners_->movedTo = nullptr;
    }
}

// Ids that are not sinks match nothing. linkedTo_ keeps the removed id, so the link to the next
// sink still counts as a move.
void PipeWireOutput::globalRemoved(std::uint32_t id) {
    std::erase_if(sinkNodes_, [id](const auto& node) { return node.first == id; });
}

} // namespace drelvix

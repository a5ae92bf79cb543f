#include "drelvix/output/OutputHost.h"

#include "drelvix/output/DeviceOutput.h"
#include "drelvix/output/OutputChoice.h"
#include "drelvix/output/OutputSetting.h"
#include "drelvix/output/PacedOutput.h"
#include "drelvix/output/PipeWireOutput.h"
#include "drelvix/output/PulseOutput.h"
#include "drelvix/shared/Assert.h"
#include "drelvix/shared/ErrorLine.h"
#include "drelvix/shared/Trace.h"

namespace drelvix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kCheck = milliseconds(200);
// No open keeps a PREPARE waiting longer, the connection and probe included.
constexpr auto kReadyLimit = seconds(3);
constexpr auto kStartPoll = milliseconds(1);
// One try at a sound server that does not answer.
constexpr auto kConnectLimit = milliseconds(1500);
constexpr auto kFirstRetry = milliseconds(100);
constexpr auto kLastRetry = seconds(2);
constexpr auto kPlaysOutlast = seconds(10);
constexpr auto kLookAgain = seconds(1);

void traceTry(const std::string& what, bool opened) {
    TraceLine("OpenOutput").path(what.c_str()).result(opened ? 1 : 0).write();
}

} // namespace

OutputHost::~OutputHost() {
    close();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void OutputHost::open() {
    if (open_) {
        return;
    }
    if (thread_.joinable()) {
        thread_.join(); // the last session may still be giving up its output
    }
    closing_ = false;
    ready_.store(false);
    readyBy_.store(Clock::now() + kReadyLimit);
    resumeFrom_.reset();
    viaServer_ = false;
    open_ = true;
    setState(State::Opening);
    thread_ = std::thread(&OutputHost::session, this);
}

void OutputHost::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    // The null output stops at once, and so does a look for a device beside it.
    if (paced_.load() || state_ == State::Fallback) {
        thread_.join();
    }
}

bool OutputHost::ready() const {
    return ready_.load() || Clock::now() >= readyBy_.load();
}

std::string OutputHost::name() const {
    const std::lock_guard lock(nameMutex_);
    return name_;
}

void OutputHost::setName(std::string name) {
    const std::lock_guard lock(nameMutex_);
    name_ = std::move(name);
}

void OutputHost::setState(State next) {
    DRELVIX_ASSERT(next == State::Closing || next == State::Opening ||
                   (next == State::Playing && state_ != State::Closing) ||
                   (next == State::Reconnecting && state_ != State::Fallback) ||
                   (next == State::Fallback && state_ == State::Opening));
    state_.store(next);
}

bool OutputHost::waitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, deadline, [this] { return closing_; });
}

void OutputHost::becomeReady() {
    feeder_.applyWanted();
    ready_.store(true);
}

void OutputHost::session() {
    const OutputSetting setting = OutputSetting::fromEnvironment();
    if (setting.kind != OutputSetting::Kind::Device) {
        setState(State::Playing);
        runPaced(setting.kind == OutputSetting::Kind::Wav ? setting.path : "", std::nullopt);
    }
    Clock::duration retry = kFirstRetry;
    auto silentSince = Clock::now();
    while (state_ != State::Closing && waitUntil(Clock::now())) {
        bool nothingThere = false;
        if (auto output = tryOutput(setting, nothingThere)) {
            setState(State::Playing);
            if (play(*output)) {
                break; // closing
            }
            resumeFrom_ = output->lastHeard();
            output.reset();
            writeErrorLine("the sound output stopped, connecting again");
            reconnects_.fetch_add(1);
            setState(State::Reconnecting);
            retry = kFirstRetry;
            silentSince = Clock::now();
            continue;
        }
        if (state_ == State::Opening && nothingThere) {
            setState(State::Fallback);
        }
        if (state_ == State::Fallback) {
            runPaced("", Clock::now() + kLookAgain);
            continue;
        }
        if (state_ == State::Opening) {
            setState(State::Reconnecting);
        }
        // Plays cannot wait for ever for a server to come back.
        if (Clock::now() - silentSince >= kPlaysOutlast) {
            losses_.fetch_add(1);
            mixer_.endPlays();
            resumeFrom_.reset();
        }
        waitUntil(Clock::now() + retry);
        retry = std::min<Clock::duration>(2 * retry, kLastRetry);
    }
    setState(State::Closing);
    feeder_.forget();
}

// The output DRELVIX_OUTPUT names, open and started; null when there is none
// now, with `nothingThere` when neither a server nor a device is there at all
// (a server that is there but does not answer, or a device that fails, is
// worth trying again).
std::unique_ptr<SoundOutput> OutputHost::tryOutput(const OutputSetting& setting,
                                                   bool& nothingThere) {
    using Via = OutputChoice::Via;
    const auto deadline = Clock::now() + kConnectLimit;
    const OutputChoice::Outputs outputs =
        OutputChoice::find(!setting.path.empty(), setting.onlyPipeWire, deadline);
    bool silent = outputs.serverSilent;
    const OutputChoice choice = OutputChoice::choose(outputs, setting.path);
    const StreamTarget target{&mixer_, &feeder_, &meter_, 0.0};
    std::string reason;
    std::unique_ptr<SoundOutput> output;
    if (choice.via == Via::PipeWire) {
        output = PipeWireOutput::open(target, {choice.name, setting.latencyMs, deadline}, reason,
                                      silent);
    } else if (choice.via == Via::Pulse) {
        output = PulseOutput::open(target, {choice.name, setting.latencyMs, deadline, resumeFrom_},
                                   reason, silent);
    } else if (setting.onlyPipeWire) {
        reason = silent ? "PipeWire does not answer" : "PipeWire is not running";
    } else if (viaServer_ && state_ == State::Reconnecting) {
        // Played through a server, the sound waits for it rather than going
        // to whatever ALSA's default is without it.
        reason = "no sound server";
    } else if (!silent) {
        output = DeviceOutput::open(target, choice.name, setting.latencyMs, reason);
    } else {
        // Through ALSA's pulse plugin a silent server would hold the probe too.
        reason = "the sound server does not answer";
    }
    traceTry(output != nullptr ? "playing" : reason, output != nullptr);
    if (output != nullptr) {
        viaServer_ = choice.via != Via::PortAudio;
        const char* way = choice.via == Via::PipeWire ? "pipewire:"
                          : viaServer_                ? "pulse:"
                                                      : "device:";
        setName(way + (choice.name.empty() ? std::string("default") : choice.name));
    }
    if (output == nullptr && !silent && !outputs.sinks && state_ == State::Opening) {
        nothingThere = true;
        static std::once_flag said;
        std::call_once(said, [&reason] {
            writeErrorLine("no usable sound device (" + reason +
                           "), using the null output until one appears");
        });
    }
    return output;
}

// Plays on `output` until the output closes (true) or fails (false).
bool OutputHost::play(SoundOutput& output) {
    const auto startLimit = Clock::now() + kReadyLimit;
    while (!output.playing() && output.active() &&
           waitUntil(std::min(startLimit, Clock::now() + kStartPoll)) &&
           Clock::now() < startLimit) {
    }
    becomeReady();
    std::uint64_t underflows = 0;
    bool failed = false;
    while (!failed && waitUntil(Clock::now() + kCheck)) {
        if (const std::uint64_t now = output.underflows(); now != underflows) {
            underflows_.fetch_add(static_cast<std::uint32_t>(now - underflows));
            underflows = now;
            TraceLine("Underflow").number(static_cast<std::int64_t>(now)).write();
        }
        nowhere_.store(output.movedNowhere());
        failed = !output.active();
    }
    nowhere_.store(false);
    return !failed;
}

// The paced output until `until` (for ever when not given) or the close.
void OutputHost::runPaced(const std::string& wavPath, std::optional<Clock::time_point> until) {
    paced_.store(true);
    feeder_.note();
    setName(wavPath.empty() ? "null" : "wav:" + wavPath);
    becomeReady();
    PacedOutput(mixer_, meter_, wavPath).run([this, until](Clock::time_point deadline) {
        if (until && deadline >= *until) {
            return false;
        }
        return waitUntil(deadline);
    });
    paced_.store(false);
}

} // namespace drelvix

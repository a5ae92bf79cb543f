/*
 * Runs each open output as a session on its own thread: the session reads the setting, tries the
 * sound device if one is asked for, and goes on with a paced output when the device is missing or
 * stops. The caller ends a session through closing_, which is guarded by mutex_ and announced on
 * wake_, while the atomics paced_ and ready_ tell the caller how far the session has come. open_
 * and thread_ have no lock, so open() and close() must not run at the same time.
 */
#include "drelvix/OutputHost.h"

#include "drelvix/DeviceOutput.h"
#include "drelvix/ErrorLine.h"
#include "drelvix/OutputChoice.h"
#include "drelvix/OutputSetting.h"
#include "drelvix/PacedOutput.h"
#include "drelvix/PulseOutput.h"

namespace drelvix {

namespace {

// The longest a stopped device goes unnoticed between two checks; closing wakes the wait at once.
constexpr auto kDeviceCheck = std::chrono::milliseconds(200);
// A device that has not begun to play by then is taken as playing: the
// caller must not wait for ever.
constexpr auto kStartLimit = std::chrono::seconds(3);
constexpr auto kStartPoll = std::chrono::milliseconds(1);

// Without a name, a server that cannot be opened gives way to PortAudio's default output. A named
// sink has no such second try, as the name was found among the server's sinks.
std::unique_ptr<SoundOutput> openChoice(const OutputChoice& choice, const StreamTarget& target,
                                        int latencyMs, std::string& reason) {
    if (choice.via == OutputChoice::Via::Server) {
        if (auto output = PulseOutput::open(target, choice.name, latencyMs, reason)) {
            return output;
        }
        if (!choice.name.empty()) {
            return nullptr;
        }
    }
    return DeviceOutput::open(target, choice.name, latencyMs, reason);
}

} // namespace

// close() joins only a paced session, so one that was playing on a device may still have to be
// joined; destroying a joinable std::thread would end the process.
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
        thread_.join(); // the device of the last session may still be closing
    }
    // No session runs at this point, so closing_ can be reset without the lock. Both flags must be
    // reset before the thread starts, or it would see the last session's values.
    closing_ = false;
    ready_.store(false);
    open_ = true;
    thread_ = std::thread(&OutputHost::session, this);
}

void OutputHost::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    {
        // Set under the lock so that a session between testing closing_ and going to sleep cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (paced_.load()) {
        thread_.join();
    }
}

// True when the deadline has passed, false as soon as the output is closing.
bool OutputHost::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, deadline, [this] { return closing_; });
}

// Real time asked for before the feeding thread existed is applied here, ahead of ready_.
void OutputHost::becomeReady() {
    feeder_.applyWanted();
    ready_.store(true);
}

void OutputHost::session() {
    const OutputSetting setting = OutputSetting::fromEnvironment();
    if (setting.kind != OutputSetting::Kind::Device || !runDevice(setting)) {
        paced_.store(true);
        feeder_.note();
        becomeReady();
        PacedOutput(mixer_, setting.kind == OutputSetting::Kind::Wav ? setting.path : "")
            .run([this](auto deadline) { return waitUntil(deadline); });
        paced_.store(false);
    }
    // By now the device or paced output is gone; a later setHigh() must not raise a thread id that
    // has ended.
    feeder_.forget();
}

// Plays on the sound device until the output closes; false when there is no
// usable device or it stops, so that play goes on in time without it.
bool OutputHost::runDevice(const OutputSetting& setting) {
    const OutputChoice choice =
        OutputChoice::choose(OutputChoice::find(!setting.path.empty()), setting.path);
    std::string reason;
    const auto device = openChoice(choice, {&mixer_, &feeder_, 0.0}, setting.latencyMs, reason);
    if (device == nullptr) {
        static std::once_flag said;
        std::call_once(said, [&reason] {
            writeErrorLine("no usable sound device (" + reason + "), using the null output");
        });
        return false;
    }
    // The loop below ends when the device plays, fails, is closed or has used up its 3 seconds,
    // sleeping at most 1 ms each time round.
    const auto startLimit = std::chrono::steady_clock::now() + kStartLimit;
    while (!device->playing() && device->active() &&
           waitUntil(std::min(startLimit, std::chrono::steady_clock::now() + kStartPoll)) &&
           std::chrono::steady_clock::now() < startLimit) {
    }
    becomeReady();
    // Declared after the device, the lock is released before the device is destroyed, so close()
    // is not held up on the mutex while the device closes.
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kDeviceCheck, [this] { return closing_; })) {
        if (!device->active()) {
            writeErrorLine("the sound device stopped, using the null output");
            return false;
        }
    }
    return true;
}

} // namespace drelvix

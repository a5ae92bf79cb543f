#include "drelvix/OutputHost.h"

#include "drelvix/DeviceOutput.h"
#include "drelvix/ErrorLine.h"
#include "drelvix/OutputSetting.h"
#include "drelvix/PacedOutput.h"

namespace drelvix {

namespace {
constexpr auto kDeviceCheck = std::chrono::milliseconds(200);
}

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
    closing_ = false;
    open_ = true;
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
    if (paced_.load()) {
        thread_.join();
    }
}

bool OutputHost::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, deadline, [this] { return closing_; });
}

void OutputHost::session() {
    const OutputSetting setting = OutputSetting::fromEnvironment();
    if (setting.kind == OutputSetting::Kind::Device && runDevice()) {
        return;
    }
    paced_.store(true);
    PacedOutput(mixer_, setting.kind == OutputSetting::Kind::Wav ? setting.path : "")
        .run([this](auto deadline) { return waitUntil(deadline); });
    paced_.store(false);
}

// Plays on the sound device until the output closes; false when there is no
// usable device or it stops, so that play goes on in time without it.
bool OutputHost::runDevice() {
    std::string reason;
    const auto device = DeviceOutput::open(mixer_, reason);
    if (device == nullptr) {
        static std::once_flag said;
        std::call_once(said, [&reason] {
            writeErrorLine("no usable sound device (" + reason + "), using the null output");
        });
        return false;
    }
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

// Opens and closes the output on a thread of its own, so that the caller does
// not wait while the sound device opens or closes; open() waits only for the
// last session's thread to end, close() for a paced output to stop. The paced
// outputs run on that same thread.
#pragma once

#include "drelvix/FeederThread.h"
#include "drelvix/Mixer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace drelvix {

struct OutputSetting;

class OutputHost {
public:
    explicit OutputHost(Mixer& mixer) : mixer_(mixer) {}
    ~OutputHost();

    OutputHost(const OutputHost&) = delete;
    OutputHost& operator=(const OutputHost&) = delete;

    // Starts the output named by DRELVIX_OUTPUT; nothing when it is open.
    void open();
    // The device closes in the background; a paced output has stopped on return.
    void close();
    bool isOpen() const { return open_; }
    // True once the open output plays what it is given (or the fallback to
    // the null output is decided): a play started now is heard on cue.
    bool ready() const { return ready_.load(); }
    // Real-time scheduling for the thread that feeds the output, from now on.
    void setHigh() { feeder_.wantRealtime(); }

private:
    void session();
    bool runDevice(const OutputSetting& setting);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    void becomeReady();

    Mixer& mixer_;
    bool open_ = false;
    std::thread thread_;
    std::atomic<bool> paced_{false};
    std::atomic<bool> ready_{false};
    FeederThread feeder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
};

} // namespace drelvix

// The thread that feeds the output (a device callback's, or the paced
// output's), and whether it is to run with real-time scheduling. The feeding
// thread notes itself; the caller's thread asks for real time at any moment,
// before or after that thread exists.
#pragma once

#include "drelvix/shared/Realtime.h"
#include <array>
#include <atomic>
#include <sys/types.h>
#include <vector>

namespace drelvix {

class FeederThread {
public:
    // Feeding thread, every block: notes the thread, and has its float math
    // take denormals as zero.
    void note() DRELVIX_NONBLOCKING;
    // Caller's thread: SCHED_FIFO for the feeding thread, now and whenever a
    // new one notes itself (applyWanted).
    void wantRealtime();
    // Raises the noted thread when real time is wanted.
    void applyWanted();
    // Threads that a device's library started to move the sound on (ALSA's
    // pulse plugin has one), raised along with the feeding thread.
    void noteHelpers(const std::vector<pid_t>& threads);
    // The feeding thread and its helpers have ended.
    void forget();

    // The threads of this process.
    static std::vector<pid_t> processThreads();

private:
    static constexpr std::size_t kHelpers = 4;

    std::atomic<pid_t> thread_{0};
    std::array<std::atomic<pid_t>, kHelpers> helpers_{};
    std::atomic<bool> wanted_{false};
};

} // namespace drelvix

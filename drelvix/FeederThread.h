// The thread that feeds the output (a device callback's, or the paced
// output's), and whether it is to run with real-time scheduling. The feeding
// thread notes itself; the caller's thread asks for real time at any moment,
// before or after that thread exists.
#pragma once

#include <atomic>
#include <sys/types.h>

namespace drelvix {

class FeederThread {
public:
    // Feeding thread: cheap enough for every block.
    void note();
    // Caller's thread: SCHED_FIFO for the feeding thread, now and whenever a
    // new one notes itself (applyWanted).
    void wantRealtime();
    // Raises the noted thread when real time is wanted.
    void applyWanted();
    // The feeding thread has ended.
    void forget() { thread_.store(0); }

private:
    std::atomic<pid_t> thread_{0};
    std::atomic<bool> wanted_{false};
};

} // namespace drelvix

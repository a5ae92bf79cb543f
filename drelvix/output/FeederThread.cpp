/*
 * Keeps the ids of the feeding thread and up to four helpers in atomics, and raises them to
 * SCHED_FIFO on request. The feeding thread only stores its own id; the scheduling calls, which
 * may block, happen in applyWanted on the thread that calls it. A thread noted after wantRealtime
 * is therefore raised at the next applyWanted.
 */
#include "drelvix/output/FeederThread.h"

#include "drelvix/output/RealtimeKit.h"
#include "drelvix/shared/Denormals.h"
#include "drelvix/shared/ErrorLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace drelvix {

namespace {

// Above the desktop's ordinary threads, below the kernel's and the sound
// server's own real-time threads.
constexpr int kPriority = 10;

// Already in real time at the engine's priority or above (PipeWire raises its
// own data thread): left there, never lowered.
bool highEnough(pid_t thread) {
    // The kernel reports the reset-on-fork flag within the policy, so it is masked off before
    // comparing. A failed call gives a negative value that matches neither policy.
    const int policy = ::sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
    sched_param now{};
    return (policy == SCHED_FIFO || policy == SCHED_RR) && ::sched_getparam(thread, &now) == 0 &&
           now.sched_priority >= kPriority;
}

// Thread ids end with their thread: a stale one fails with ESRCH and is let be.
void raise(pid_t thread) {
    if (highEnough(thread)) {
        return;
    }
    sched_param param{};
    param.sched_priority = kPriority;
    rlimit limit{};
    // A limit of 5 lowers the request from 10 to 5. A limit of 0 leaves it at 10, as a privileged
    // process may still be granted it.
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0 && limit.rlim_cur < kPriority) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
    }
    if (::sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ||
        errno == ESRCH) {
        return;
    }
    // Saved at once, since the RealtimeKit request may overwrite errno.
    const int error = errno;
    const std::string kitRefused = askRealtimeKit(thread, param.sched_priority);
    static std::once_flag said;
    std::call_once(said, [error, &kitRefused] {
        writeErrorLine(std::string("real-time scheduling refused (") + std::strerror(error) +
                       (kitRefused.empty()
                            ? "), granted by RealtimeKit instead"
                            : "), and " + kitRefused + ": the output keeps its normal priority"));
    });
}

} // namespace

void FeederThread::note() {
    flushDenormals();
    // Looked up once per thread, which spares a system call on every block.
    thread_local const pid_t self = ::gettid();
    if (thread_.load(std::memory_order_relaxed) != self) {
        thread_.store(self);
    }
}

void FeederThread::wantRealtime() {
    wanted_.store(true);
    applyWanted();
}

void FeederThread::noteHelpers(const std::vector<pid_t>& threads) {
    for (std::size_t i = 0; i < kHelpers; ++i) {
        // Two threads fill slots 0 and 1 and clear 2 and 3; any beyond the fourth are dropped.
        helpers_[i].store(i < threads.size() ? threads[i] : 0);
    }
}

void FeederThread::forget() {
    // Cleared so that an id the kernel reuses is not raised by mistake; wanted_ stays set for the
    // next feeding thread.
    thread_.store(0);
    noteHelpers({});
}

void FeederThread::applyWanted() {
    if (!wanted_.load()) {
        return;
    }
    for (const pid_t thread : {thread_.load(), helpers_[0].load(), helpers_[1].load(),
                               helpers_[2].load(), helpers_[3].load()}) {
        // Zero marks an empty slot, and the scheduler calls would take it as the calling thread.
        if (thread != 0) {
            raise(thread);
        }
    }
}

std::vector<pid_t> FeederThread::processThreads() {
    std::vector<pid_t> threads;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            // The entries "." and ".." convert to 0 and are skipped.
            if (const int id = std::atoi(entry->d_name); id > 0) {
                threads.push_back(id);
            }
        }
        ::closedir(dir);
    }
    return threads;
}

} // namespace drelvix

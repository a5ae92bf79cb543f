#include "drelvix/FeederThread.h"

#include "drelvix/ErrorLine.h"

#include <cerrno>
#include <cstring>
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

// Thread ids end with their thread: a stale one fails with ESRCH and is let be.
void raise(pid_t thread) {
    sched_param param{};
    param.sched_priority = kPriority;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0 && limit.rlim_cur < kPriority) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
    }
    if (::sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ||
        errno == ESRCH) {
        return;
    }
    const int error = errno;
    static std::once_flag said;
    std::call_once(said, [error] {
        writeErrorLine(std::string("real-time scheduling refused (") + std::strerror(error) +
                       "), the output keeps its normal priority");
    });
}

} // namespace

void FeederThread::note() {
    thread_local const pid_t self = ::gettid();
    if (thread_.load(std::memory_order_relaxed) != self) {
        thread_.store(self);
    }
}

void FeederThread::wantRealtime() {
    wanted_.store(true);
    applyWanted();
}

void FeederThread::applyWanted() {
    const pid_t thread = thread_.load();
    if (wanted_.load() && thread != 0) {
        raise(thread);
    }
}

} // namespace drelvix

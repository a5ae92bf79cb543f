// Real time for the feeding thread raises it to the engine's priority, and
// never lowers one that runs in real time above it.
#include "drelvix/output/FeederThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace drelvix {
namespace {

struct Start {
    int policy;
    int priority;
    int expected; // the priority once real time is wanted
};

class FeederThreadTest : public ::testing::TestWithParam<Start> {};

TEST_P(FeederThreadTest, RaisesTheFeedingThreadAndNeverLowersIt) {
    const Start start = GetParam();
    FeederThread feeder;
    std::promise<pid_t> noted;
    std::promise<void> done;
    std::thread feeding([&] {
        sched_param param{};
        param.sched_priority = start.priority;
        if (::sched_setscheduler(0, start.policy, &param) != 0) {
            noted.set_value(0);
            return;
        }
        feeder.note();
        noted.set_value(::gettid());
        done.get_future().wait();
    });
    const pid_t thread = noted.get_future().get();
    if (thread == 0) {
        feeding.join();
        GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    feeder.wantRealtime();
    sched_param now{};
    EXPECT_EQ(::sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
    EXPECT_EQ(::sched_getparam(thread, &now), 0);
    EXPECT_EQ(now.sched_priority, start.expected);
    done.set_value();
    feeding.join();
}

INSTANTIATE_TEST_SUITE_P(Starts, FeederThreadTest,
                         ::testing::Values(Start{SCHED_OTHER, 0, 10}, Start{SCHED_FIFO, 5, 10},
                                           Start{SCHED_FIFO, 50, 50}));

} // namespace
} // namespace drelvix

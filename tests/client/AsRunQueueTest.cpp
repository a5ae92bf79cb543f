// The as-run records on their way to a slow, full or missing disk: the
// player's thread never waits, and the records reach the disk in order.
#include "client/AsRunQueue.h"
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/JsonText.h"
#include "tests/client/FakeAsRunPorts.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNoon = 1766059200000;

// A disk whose fsync takes two seconds (a busy disk, a network home).
TEST(AsRunQueueTest, ASlowDiskDoesNotDelayStop) {
    TempDir dir;
    {
        AsRunFile file(
            dir.path(), [](const std::string& line) { FAIL() << line; },
            [](int fd) {
                std::this_thread::sleep_for(2s);
                return ::fsync(fd);
            });
        AsRunQueue queue(file, [](const std::string& line) { FAIL() << line; });
        RecordingEngine engine;
        FakeMonitor monitor;
        FakeClock clock;
        clock.utc = kNoon;
        RecordingProgram program;
        AsRun log({engine, monitor, clock, queue, program, [](const std::string&) {}}, {},
                  "studio");
        log.CreateBuf(1, 1, dir.file("news.wav"), 6);
        log.PlayBuf(1, 0);
        monitor.reading.position = 10;
        log.tick(); // the start record: the disk is busy with it from here on
        monitor.reading.steps += 100;

        const auto before = Clock::now();
        log.StopBuf(1);
        EXPECT_LT(Clock::now() - before, 1s);
    }
    // Written out before the queue ended.
    const std::string day = dir.read(json::localDay(kNoon) + ".jsonl");
    EXPECT_EQ(std::count(day.begin(), day.end(), '\n'), 2);
    EXPECT_NE(day.find("\"event\":\"end\""), std::string::npos) << day;
}

// A disk that takes records only while `taking`.
class FullDisk : public RecordWriter {
public:
    std::atomic<bool> taking = false;
    bool write(std::int64_t, const std::string& record) override {
        if (!taking) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        taken_.push_back(record);
        return true;
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> taken_;
};

// Five records for a queue of three while the disk is full: the two oldest
// are dropped and counted where they were, the rest written in order once
// the disk takes records again.
TEST(AsRunQueueTest, RecordsWaitForTheDiskAndOnlyTheOldestPastTheBoundAreDropped) {
    FullDisk disk;
    std::vector<std::string> said; // from the queue's thread, read once it ended
    {
        AsRunQueue queue(
            disk, [&said](const std::string& line) { said.push_back(line); }, 3, 5ms);
        for (int n = 1; n <= 5; ++n) {
            queue.write(kNoon + n, "{\"n\":" + std::to_string(n) + "}");
        }
        std::this_thread::sleep_for(50ms); // offered and refused a few times
        disk.taking = true;
        for (const auto end = Clock::now() + 10s; disk.taken().size() < 4 && Clock::now() < end;) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(disk.taken().size(), 4u) << "not written again once the disk took records";
    }
    EXPECT_EQ(disk.taken(), (std::vector<std::string>{"{\"event\":\"dropped\",\"time\":" +
                                                          json::time(kNoon + 2) + ",\"records\":2}",
                                                      "{\"n\":3}", "{\"n\":4}", "{\"n\":5}"}));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("2 records were dropped"), std::string::npos) << said[0];
}

// The player ends while the disk takes nothing: what is lost is said.
TEST(AsRunQueueTest, RecordsLostAtTheEndAreCounted) {
    FullDisk disk;
    std::vector<std::string> said;
    {
        AsRunQueue queue(
            disk, [&said](const std::string& line) { said.push_back(line); }, 3, 5ms);
        for (int n = 1; n <= 4; ++n) {
            queue.write(kNoon + n, "{\"n\":" + std::to_string(n) + "}");
        }
    }
    EXPECT_TRUE(disk.taken().empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("4 as-run records could not be written"), std::string::npos) << said[0];
}

} // namespace
} // namespace plenx::test

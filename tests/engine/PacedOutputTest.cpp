#include "drelvix/output/PacedOutput.h"

#include <gtest/gtest.h>
#include <thread>

namespace drelvix {
namespace {

using Clock = PacedOutput::Clock;

// Every wake-up comes late, as on a busy machine; the blocks rendered must
// still follow the clock and not fall behind by the sum of the delays.
TEST(PacedOutputTest, KeepsToTheClockWhenEveryWakeUpIsLate) {
    Mixer mixer;
    SilenceMeter meter(SilenceMeter::kDefaultDb);
    PacedOutput output(mixer, meter, "");
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(1);
    int blocks = 0;
    output.run([&](Clock::time_point deadline) {
        std::this_thread::sleep_until(deadline + std::chrono::milliseconds(1));
        if (deadline >= end) {
            return false;
        }
        ++blocks;
        return true;
    });
    const double expected = PacedOutput::kRate / PacedOutput::kBlockFrames;
    EXPECT_NEAR(blocks, expected, 2);
}

} // namespace
} // namespace drelvix

// The rate conversion stages, driven through a play buffer and the mixer as
// the callback drives them: memory and position at the slowest rate, the
// position across a first rate change, a converter that cannot be made.
#include "drelvix/play/ConvertStage.h"
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>

namespace drelvix {
namespace {

using namespace plenx::test;

constexpr double kOutputRate = 48000.0;
constexpr std::size_t kBlock = 480;
constexpr double kBlockMs = 1000.0 * kBlock / kOutputRate;

// The heap's bytes in use, large blocks (mapped on their own) included.
std::size_t bytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class StageTest : public ::testing::Test {
protected:
    void load(double seconds) {
        writeStereoTestWav(path, seconds, 48000, 440, 660);
        buffer = std::make_unique<PlayBuffer>(path, 2);
        buffer->prepare();
        while (!buffer->initialized()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mixer.attach(1, buffer->voice());
    }
    void TearDown() override { mixer.detach(1); }

    // Renders `frames` at the set rate; returns the file's milliseconds that
    // were to be heard in them.
    double render(std::size_t frames, std::int32_t rate) {
        std::vector<float> out(2 * kBlock);
        for (std::size_t done = 0; done < frames; done += kBlock) {
            mixer.render(out.data(), kBlock, kOutputRate);
        }
        return 1000.0 * static_cast<double>(frames) * rate / kOutputRate / 48000.0;
    }

    TempDir dir;
    std::string path = dir.file("sound.wav");
    std::unique_ptr<PlayBuffer> buffer;
    Mixer mixer;
};

// At 100 Hz the converter is fed what a block needs, not a fixed step: the
// position is what was heard, and nothing piles up.
TEST_F(StageTest, AtTheSlowestRateMemoryStaysFlatAndThePositionRight) {
    load(30.0);
    buffer->play();
    double heardMs = render(24000, 48000);
    const std::size_t before = bytesInUse();
    buffer->setRate(100);
    heardMs += render(960, 48000); // the hand-over: at the old rate until its fade ends
    heardMs += render(60 * 48000 - 960, 100);
    const std::size_t after = bytesInUse();
    EXPECT_LT(after, before + 1000000) << "bytes in use grew";
    EXPECT_NEAR(buffer->position(), heardMs, kBlockMs);
}

struct ChangeCase {
    std::int32_t from;
    std::int32_t to;
};

class FirstChangeTest : public StageTest, public ::testing::WithParamInterface<ChangeCase> {};

// Block after block across the first change, the position lies between what
// was heard at the old rate and at the new one, give or take a block.
TEST_P(FirstChangeTest, ThePositionFollowsWhatIsHeard) {
    const ChangeCase c = GetParam();
    load(10.0);
    buffer->setRate(c.from);
    buffer->play();
    const double before = render(9600, c.from);
    EXPECT_NEAR(buffer->position(), before, kBlockMs * c.from / 48000.0 + 1.0);
    buffer->setRate(c.to);
    for (std::size_t frames = kBlock; frames <= 9600; frames += kBlock) {
        render(kBlock, c.to);
        const double slow =
            before + 1000.0 * frames * std::min(c.from, c.to) / kOutputRate / 48000.0;
        const double fast =
            before + 1000.0 * frames * std::max(c.from, c.to) / kOutputRate / 48000.0;
        const double slack = kBlockMs * std::max(c.from, c.to) / 48000.0 + 1.0;
        EXPECT_GE(buffer->position(), slow - slack) << frames << " frames after the change";
        EXPECT_LE(buffer->position(), fast + slack) << frames << " frames after the change";
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, FirstChangeTest,
                         ::testing::Values(ChangeCase{100, 100000}, ChangeCase{30000, 30001},
                                           ChangeCase{48000, 100}, ChangeCase{44100, 96000}));

TEST(ConvertStageTest, AConverterThatCannotBeMadeIsReportedNotThrown) {
    std::string reason;
    const auto stage = ConvertStage::make(ConvertStage::Kind::Fixed, -1.0, reason);
    EXPECT_EQ(stage, nullptr);
    EXPECT_FALSE(reason.empty());
}

} // namespace
} // namespace drelvix

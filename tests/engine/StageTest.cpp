// The rate conversion stages, driven through a play buffer and the mixer as
// the callback drives them: memory and position at the slowest rate, the
// position across a first rate change, a converter that cannot be made.
#include "drelvix/play/ConvertStage.h"
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
#include "drelvix/play/PlayStages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <malloc.h>
#include <numbers>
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
// position is what was heard, and nothing piles up (the variable stage the
// change asks for is made and grown before, on the caller's thread).
TEST_F(StageTest, AtTheSlowestRateMemoryStaysFlatAndThePositionRight) {
    load(30.0);
    buffer->play();
    double heardMs = render(24000, 48000);
    buffer->setRate(100);
    const std::size_t before = bytesInUse();
    heardMs += render(960, 48000); // the hand-over: at the old rate until its fade ends
    heardMs += render(60 * 48000 - 960, 100);
    const std::size_t after = bytesInUse();
    EXPECT_LT(after, before + 1000000) << "bytes in use grew";
    EXPECT_NEAR(buffer->position(), heardMs, kBlockMs);
}

class FixedStageTest : public StageTest, public ::testing::WithParamInterface<std::int32_t> {};

// A play that starts at another rate than the output's goes through the
// fixed-rate converter, warmed before play: fed long after in blocks of any
// size, libsoxr grows nothing on the callback (the real-time sanitizer build
// stops at a realloc), and the position is what was heard.
TEST_P(FixedStageTest, FeedsLongAfterItsWarmUpInBlocksOfAnySize) {
    const std::int32_t rate = GetParam();
    constexpr std::size_t kOddBlock = 183;
    load(10.0);
    buffer->setRate(rate);
    buffer->play();
    std::vector<float> out(2 * kOddBlock);
    std::size_t frames = 0;
    // Input well past the warm-up's, within the file's first second, which
    // is loaded before play.
    while (static_cast<double>(frames) * rate / kOutputRate < 40000.0) {
        mixer.render(out.data(), kOddBlock, kOutputRate);
        frames += kOddBlock;
    }
    const double heardMs = 1000.0 * static_cast<double>(frames) * rate / kOutputRate / 48000.0;
    EXPECT_NEAR(buffer->position(), heardMs, kBlockMs * rate / 48000.0 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, FixedStageTest, ::testing::Values(100000, 44100, 30000));

struct ChangeCase {
    std::int32_t from;
    std::int32_t to;
};

class FirstChangeTest : public StageTest, public ::testing::WithParamInterface<ChangeCase> {};

// Block after block across the first change, the position lies between what
// was heard at the old rate and at the new one, give or take a block; once
// the fade and the glide are over (a block), it moves on at the new rate.
TEST_P(FirstChangeTest, ThePositionFollowsWhatIsHeard) {
    const ChangeCase c = GetParam();
    load(10.0);
    buffer->setRate(c.from);
    buffer->play();
    const double before = render(9600, c.from);
    EXPECT_NEAR(buffer->position(), before, kBlockMs * c.from / 48000.0 + 1.0);
    buffer->setRate(c.to);
    double last = buffer->position();
    for (std::size_t frames = kBlock; frames <= 9600; frames += kBlock) {
        const double blockMs = render(kBlock, c.to);
        if (frames > 2 * kBlock) {
            EXPECT_NEAR(buffer->position() - last, blockMs, 1.0) << frames << " frames after";
        }
        last = buffer->position();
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

// The left channel's frequency over frames [from, to) of `stream`, from its
// rising zero crossings.
double frequencyOf(const std::vector<float>& stream, std::size_t from, std::size_t to) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const float a = stream[2 * (i - 1)];
        const float b = stream[2 * i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : kOutputRate * (crossings - 1) / (last - first);
}

struct QueuedChangeCase {
    std::vector<std::int32_t> rates; // each sent a little after the one before
};

class QueuedChangeTest : public StageTest,
                         public ::testing::WithParamInterface<QueuedChangeCase> {};

// A deep queue as the sound server's: 200 ms rendered ahead of what is heard.
// A new rate is rendered again from just past what is heard: the queued
// frames take it at once, with no step in the sound, the voice's own frames
// after them go on at it, and positions follow what is heard.
TEST_P(QueuedChangeTest, IsRenderedAgainFromJustPastWhatIsHeard) {
    constexpr std::size_t kQueue = 9600;
    constexpr std::size_t kGuard = 480;
    constexpr std::size_t kApart = 2400;
    // Within the file's first second, which is loaded before play: the test
    // renders far faster than the file streams in.
    load(10.0);
    buffer->play();
    std::vector<float> stream;
    std::size_t heard = 0;
    auto extend = [&](std::size_t frames) {
        for (std::size_t done = 0; done < frames; done += kBlock) {
            stream.resize(stream.size() + 2 * kBlock);
            mixer.renderQueued(&stream[stream.size() - 2 * kBlock], kBlock, kOutputRate);
            heard = std::max(heard, stream.size() / 2 - std::min(stream.size() / 2, kQueue));
            mixer.heard(heard);
        }
    };
    extend(12000);
    // The input heard by frame `from`, and the ratio from there on.
    std::size_t from = 0;
    double input = 0.0;
    double ratio = 1.0;
    for (const std::int32_t rate : GetParam().rates) {
        buffer->setRate(rate);
        input += static_cast<double>(heard + kGuard - from) * ratio;
        from = heard + kGuard;
        ratio = rate / kOutputRate;
        ASSERT_EQ(mixer.pendingChange(), VoiceLane::Change::Rate);
        mixer.renderAgain(&stream[2 * from], from, kOutputRate);
        EXPECT_EQ(mixer.pendingChange(), VoiceLane::Change::None);
        extend(kApart);
    }
    const double expected = 440.0 * ratio;
    EXPECT_NEAR(frequencyOf(stream, from + 240, from + kQueue), expected, expected / 200)
        << "in the frames rendered again";
    extend(kQueue);
    const std::size_t end = stream.size() / 2;
    EXPECT_NEAR(frequencyOf(stream, end - kQueue, end), expected, expected / 200)
        << "in the voice's own frames";
    // No step larger than the fastest tone's own: no click where reading
    // again starts, nor where it hands back.
    double largest = 0.0;
    for (std::size_t i = 1; i < end; ++i) {
        largest = std::max<double>(largest, std::abs(stream[2 * i] - stream[2 * (i - 1)]));
    }
    const double fastest = *std::max_element(GetParam().rates.begin(), GetParam().rates.end());
    const double slope =
        0.5 * 2.0 * std::numbers::pi * 440.0 * std::max(1.0, fastest / kOutputRate) / kOutputRate;
    EXPECT_LT(largest, 1.2 * slope);
    // Positions are kept every 240 frames.
    input += static_cast<double>(heard - from) * ratio;
    EXPECT_NEAR(buffer->position(), input * 1000.0 / 48000.0, (240.0 * ratio + 48.0) / 48.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, QueuedChangeTest,
                         ::testing::Values(QueuedChangeCase{{24000}}, QueuedChangeCase{{96000}},
                                           QueuedChangeCase{{24000, 96000, 36000}}));

// A slow sine, the same on both channels, from frame `start` of the input on.
class SineSource final : public FrameSource {
public:
    SineSource(double cyclesPerFrame, std::size_t start)
        : step_(2.0 * std::numbers::pi * cyclesPerFrame), frame_(start) {}
    std::size_t pull(float* dst, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; ++i, ++frame_) {
            const auto v = static_cast<float>(0.5 * std::sin(step_ * static_cast<double>(frame_)));
            dst[2 * i] = v;
            dst[2 * i + 1] = v;
        }
        return frames;
    }
    bool ended() const override { return false; }

private:
    double step_;
    std::size_t frame_;
};

class WarmedStageTest : public ::testing::TestWithParam<double> {};

// Warmed on silence for the ratio it takes over at, a variable stage gives
// what a fresh one gives from the same input, to a fraction of a frame: the
// hand-over stays where it was.
TEST_P(WarmedStageTest, TakesOverWithTheSoundOfAFreshOne) {
    const double ratio = GetParam();
    constexpr std::size_t kPrime = 64;
    constexpr std::size_t kOwed = 512;
    // 100 Hz at the output rate, and well inside the input's band.
    const double cycles = std::min(100.0 / kOutputRate / ratio, 0.02);
    const auto frames = static_cast<std::size_t>(std::min(2048.0, 3000.0 / ratio));
    std::vector<float> input(2 * (kPrime + kOwed));
    SineSource(cycles, 0).pull(input.data(), kPrime + kOwed);
    std::vector<std::vector<float>> out;
    for (const bool warm : {false, true}) {
        std::string reason;
        auto stage = ConvertStage::make(ConvertStage::Kind::Variable, 1.0, reason);
        ASSERT_NE(stage, nullptr) << reason;
        if (warm) {
            stage->warmFor(ratio);
        }
        std::vector<float> scratch(2 * kBlock);
        stage->takeOver(ratio, input.data(), kPrime, input.data() + 2 * kPrime, kOwed,
                        scratch.data(), kBlock);
        SineSource rest(cycles, kPrime + kOwed);
        out.emplace_back(2 * frames);
        std::size_t given = 0;
        while (given < frames) {
            const std::size_t got =
                stage->give(out.back().data() + 2 * given, std::min(kBlock, frames - given), rest);
            ASSERT_GT(got, 0u);
            given += got;
        }
    }
    float largest = 0.0f;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        largest = std::max(largest, std::abs(out[0][i] - out[1][i]));
    }
    // Less than a frame apart (a whole frame: 0.5 * 2 pi * 100 / 48000 = 0.0065).
    EXPECT_LT(largest, 0.005f);
}

INSTANTIATE_TEST_SUITE_P(Ratios, WarmedStageTest,
                         ::testing::Values(100.0 / kOutputRate, 30000.0 / kOutputRate,
                                           44100.0 / kOutputRate, 1.0, 100000.0 / kOutputRate,
                                           ConvertStage::kMaxRatio));

TEST(ConvertStageTest, AConverterThatCannotBeMadeIsReportedNotThrown) {
    std::string reason;
    const auto stage = ConvertStage::make(ConvertStage::Kind::Fixed, -1.0, reason);
    EXPECT_EQ(stage, nullptr);
    EXPECT_FALSE(reason.empty());
}

// A set offered for a later play waits for it.
TEST(StageMailboxTest, ASetIsTakenOnlyForItsPlay) {
    StageMailbox mailbox;
    auto stages = std::make_unique<PlayStages>();
    stages->gen = 2;
    mailbox.offer(std::move(stages));
    EXPECT_EQ(mailbox.take(1), nullptr);
    PlayStages* taken = mailbox.take(2);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->gen, 2u);
    mailbox.giveBack(taken);
}

// The caller offers a set for each new play while the callback takes the one
// for the play it sees: each set taken is that play's, and none is read while
// the caller frees it (which the address sanitizer build would report).
TEST(StageMailboxTest, SetsOfferedWhileTheCallbackTakesThem) {
    constexpr std::uint32_t kPlays = 50000;
    StageMailbox mailbox;
    std::atomic<std::uint32_t> latest{0};
    std::atomic<bool> started{false};
    int taken = 0;
    int wrong = 0;
    std::thread callback([&] {
        started.store(true);
        // Until the last play's set is taken.
        for (std::uint32_t last = 0; last != kPlays;) {
            const std::uint32_t gen = latest.load();
            if (PlayStages* stages = mailbox.take(gen)) {
                ++taken;
                wrong += stages->gen != gen ? 1 : 0;
                last = stages->gen;
                mailbox.giveBack(stages);
            }
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    for (std::uint32_t gen = 1; gen <= kPlays; ++gen) {
        auto stages = std::make_unique<PlayStages>();
        stages->gen = gen;
        mailbox.offer(std::move(stages));
        latest.store(gen);
    }
    callback.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace drelvix

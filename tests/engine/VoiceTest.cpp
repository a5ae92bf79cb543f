// Voices and their lanes as the outputs drive them: memory and position at
// the slowest rate, the position across rate changes however far into a sound,
// a change rendered again through a deep queue.
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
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

class VoiceTest : public ::testing::Test {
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

// At 100 Hz the converter reads what a block needs: the position is what was
// heard, and nothing piles up.
TEST_F(VoiceTest, AtTheSlowestRateMemoryStaysFlatAndThePositionRight) {
    load(30.0);
    buffer->play();
    double heardMs = render(24000, 48000);
    buffer->setRate(100);
    const std::size_t before = bytesInUse();
    heardMs += render(60 * 48000, 100);
    const std::size_t after = bytesInUse();
    EXPECT_LT(after, before + 1000000) << "bytes in use grew";
    EXPECT_NEAR(buffer->position(), heardMs, kBlockMs);
}

struct ChangeCase {
    std::int32_t from;
    std::int32_t to;
};

class FirstChangeTest : public VoiceTest, public ::testing::WithParamInterface<ChangeCase> {};

// Block after block across the first change, the position lies between what
// was heard at the old rate and at the new one, give or take a block, and it
// moves on at the new rate from the first block.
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
        if (frames > kBlock) {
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

class QueuedChangeTest : public VoiceTest,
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

struct PositionCase {
    double startSeconds;
    std::int32_t from; // the rate before the change
    std::int32_t to;   // and after it
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

// Through a deep queue, a rate change however far into a sound: once the
// change is heard, the position is where the heard frames say, to a frame. The
// sound is of a 1000 Hz source held whole in the head, so that a millisecond
// of position is a frame of it; the voice is taken to the start as a queued
// output takes it back.
TEST_P(PositionTest, AfterAChangeThePositionIsWhereTheHeardFramesSay) {
    constexpr int kFileRate = 1000;
    constexpr std::uint64_t kQueue = 9600;
    constexpr std::uint64_t kGuard = 480;
    const PositionCase c = GetParam();
    const auto start = static_cast<std::int64_t>(c.startSeconds * kFileRate);
    const std::size_t frames = static_cast<std::size_t>(start) + 120 * kFileRate;
    BufferControl control(kFileRate, 2);
    control.head.assign(2 * frames, 0.25f);
    control.headFrames = frames;
    control.loaded.store(true);
    control.rate.store(c.from);
    Voice voice(control, kFileRate);
    Mixer mixer;
    mixer.attach(1, &voice);
    control.playGen.store(1);
    control.running.store(true);

    std::vector<float> out(2 * VoiceLane::kFrames);
    std::uint64_t heard = 0;
    auto extend = [&](std::uint64_t count) {
        for (std::uint64_t done = 0; done < count; done += kBlock) {
            mixer.renderQueued(out.data(), kBlock, kOutputRate);
            heard = mixer.rendered() - std::min(mixer.rendered(), kQueue);
            mixer.heard(heard);
        }
    };
    extend(kBlock);
    voice.seek(1, SourcePosition{start, 0});
    extend(12000);
    control.rate.store(c.to);
    ASSERT_EQ(mixer.pendingChange(), VoiceLane::Change::Rate);
    const std::uint64_t from = heard + kGuard;
    mixer.renderAgain(out.data(), from, kOutputRate);
    extend(kQueue + 2400);

    const double expected = static_cast<double>(start) +
                            static_cast<double>(from - kBlock) * c.from / kOutputRate +
                            static_cast<double>(heard - from) * c.to / kOutputRate;
    const auto ms = static_cast<std::uint32_t>(control.position.load());
    EXPECT_NEAR(ms, expected, 1.0);
    mixer.detach(1);
}

// 44.1 and 50 kHz on a 48 kHz output, twice as fast, and from 100 Hz to
// 100000 Hz; one second, 200 s and an hour into the sound.
std::vector<PositionCase> positionCases() {
    std::vector<PositionCase> cases;
    for (const double start : {1.0, 200.0, 3600.0}) {
        for (const auto& [from, to] : {std::pair{48000, 44100}, std::pair{48000, 50000},
                                       std::pair{48000, 96000}, std::pair{100, 100000}}) {
            cases.push_back({start, from, to});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, PositionTest, ::testing::ValuesIn(positionCases()),
                         [](const auto& info) {
                             const PositionCase& c = info.param;
                             return "At" + std::to_string(static_cast<int>(c.startSeconds)) + "s_" +
                                    std::to_string(c.from) + "To" + std::to_string(c.to);
                         });

} // namespace
} // namespace drelvix

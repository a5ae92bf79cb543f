// The mixer as the outputs drive it: plays ended for want of an output, a new
// buffer in a slot whose last buffer played through the queue, and buffers
// made, played and freed while the output's thread renders (the
// ThreadSanitizer build runs these too).
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace drelvix {
namespace {

using namespace plenx::test;

constexpr double kOutputRate = 48000.0;
constexpr std::size_t kBlock = 480;
// Frames queued ahead of what is heard on the queued path.
constexpr std::uint64_t kQueued = 9600;

std::unique_ptr<PlayBuffer> loaded(const std::string& path) {
    auto buffer = std::make_unique<PlayBuffer>(path, 2);
    buffer->prepare();
    while (!buffer->initialized()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return buffer;
}

// Sounds of a second or less: all in the head, so that nothing waits for the
// worker however fast the test renders.
// The device callback, or a queued output that hears what it queued
// kQueued frames later.
class Path {
public:
    Path(Mixer& mixer, bool queued) : mixer_(mixer), queued_(queued) {}
    void render(std::size_t frames) {
        for (std::size_t done = 0; done < frames; done += kBlock) {
            if (queued_) {
                mixer_.renderQueued(block_.data(), kBlock, kOutputRate);
                const std::uint64_t end = mixer_.rendered();
                mixer_.heard(end - std::min(end, kQueued));
            } else {
                mixer_.render(block_.data(), kBlock, kOutputRate);
            }
        }
    }

private:
    Mixer& mixer_;
    bool queued_;
    std::vector<float> block_ = std::vector<float>(2 * kBlock);
};

class MixerTest : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<PlayBuffer> attached(double seconds) {
        writeTestWav(path, seconds, 48000);
        auto buffer = loaded(path);
        mixer.attach(1, buffer->voice());
        return buffer;
    }
    void free(std::unique_ptr<PlayBuffer>& buffer) {
        mixer.detach(1);
        buffer.reset();
    }

    TempDir dir;
    std::string path = dir.file("sound.wav");
    Mixer mixer;
    Path output{mixer, GetParam()};
};

// After an outage ended the plays, the next item in the slot is heard to its
// end, and never shows the last item's position.
TEST_P(MixerTest, TheItemAfterAnOutagePlaysFromItsStartToItsEnd) {
    auto first = attached(0.9);
    first->play();
    output.render(40000);
    const std::int32_t reached = first->position();
    ASSERT_GT(reached, 500);
    mixer.endPlays();
    EXPECT_EQ(first->position(), -1);
    free(first);

    auto next = attached(1.0);
    next->play();
    output.render(kBlock);
    EXPECT_LT(next->position(), 50) << "the last item's position was " << reached;
    output.render(24000 + kQueued);
    EXPECT_GT(next->position(), 400);
    output.render(48000);
    EXPECT_EQ(next->position(), -1);
    free(next);
}

// A new buffer takes the slot of one whose queued frames were still unheard:
// none of the old play's positions reach it.
TEST_P(MixerTest, ANewBufferInheritsNothingFromTheLastOne) {
    auto first = attached(0.9);
    first->play();
    output.render(40000);
    ASSERT_GT(first->position(), 500);
    free(first);

    auto next = attached(0.9);
    next->play();
    output.render(kBlock);
    EXPECT_LT(next->position(), 50);
    free(next);
}

INSTANTIATE_TEST_SUITE_P(Paths, MixerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Queued" : "Device"; });

// The output's thread renders, asks what changed and renders again while the
// caller makes, plays, changes and frees buffers; an outage ends plays while
// buffers come and go. Run under ThreadSanitizer, any access to a freed voice
// or unordered access to a play's state shows.
TEST(MixerThreadTest, BuffersComeAndGoWhileTheOutputRendersOrEndsPlays) {
    TempDir dir;
    const std::string path = dir.file("sound.wav");
    writeTestWav(path, 0.5, 44100);
    for (const bool outage : {false, true}) {
        Mixer mixer;
        std::atomic<bool> done{false};
        std::thread output([&] {
            std::vector<float> block(2 * VoiceLane::kFrames);
            while (!done.load()) {
                if (outage) {
                    mixer.endPlays();
                    continue;
                }
                mixer.renderQueued(block.data(), kBlock, kOutputRate);
                const std::uint64_t end = mixer.rendered();
                if (mixer.pendingChange() != VoiceLane::Change::None && end > 2 * kBlock) {
                    mixer.renderAgain(block.data(), end - 2 * kBlock, kOutputRate);
                }
                mixer.heard(end - std::min<std::uint64_t>(end, kBlock));
            }
        });
        for (int round = 0; round < 40; ++round) {
            auto buffer = loaded(path);
            mixer.attach(1, buffer->voice());
            buffer->play();
            mixer.changed();
            buffer->setVolume(-round * 100);
            buffer->setRate(44100 + round * 10);
            mixer.changed();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            mixer.detach(1);
        }
        done.store(true);
        output.join();
        // Nothing of a freed buffer is heard once its level has ramped down.
        Path(mixer, true).render(2 * kBlock);
        std::vector<float> last(2 * kBlock);
        mixer.renderQueued(last.data(), kBlock, kOutputRate);
        EXPECT_EQ(std::count(last.begin(), last.end(), 0.0f), static_cast<long>(last.size()));
    }
}

} // namespace
} // namespace drelvix

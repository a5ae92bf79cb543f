// The position-addressed converter on its own: tone levels and what it adds,
// exact positions however far into a source, copies at one to one, the
// widest ratios, and no allocation while it renders. This binary replaces
// operator new to count allocations.
#include "drelvix/play/Resampler.h"
#include "tests/support/ToneSpectrum.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {
std::atomic<std::size_t> allocations{0};
} // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace drelvix {
namespace {

using namespace plenx::test;

// As many output frames as the output's thread renders at most at a time.
constexpr std::size_t kBlock = 1024;

// Renders `frames` frames from `start` at `step`, each block given only the
// input frames needs() names, cut to the frames `source` has from `first`.
// Returns the position after them.
SourcePosition renderFrom(const Resampler& resampler, std::vector<float>& out, std::size_t frames,
                          SourcePosition start, SourceStep step, const float* source,
                          std::int64_t first, std::size_t count) {
    out.assign(2 * frames, 0.0f);
    SourcePosition pos = start;
    for (std::size_t done = 0; done < frames; done += kBlock) {
        const std::size_t n = std::min(kBlock, frames - done);
        const InputSpan span = Resampler::needs(pos, step, n);
        const std::int64_t from = std::max(span.first, first);
        const std::int64_t to = std::min(span.first + static_cast<std::int64_t>(span.count),
                                         first + static_cast<std::int64_t>(count));
        pos = resampler.render(&out[2 * done], n, pos, step, source + 2 * (from - first), from,
                               static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)));
    }
    return pos;
}

std::vector<float> stereoTone(std::size_t frames, double rate, double hz, double amplitude) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = s[2 * i + 1] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return s;
}

struct ToneCase {
    double fileRate;
    double outputRate;
    double hz;
};

class ResamplerToneTest : public ::testing::TestWithParam<ToneCase> {};

// A second of tone: its level kept, and nothing else above -110 dB against
// it; a tone the output cannot carry leaves nothing above -110 dB.
TEST_P(ResamplerToneTest, KeepsTheToneAndAddsNothing) {
    const auto [fileRate, outputRate, hz] = GetParam();
    constexpr double kAmplitude = 0.5;
    const auto fileFrames = static_cast<std::size_t>(fileRate);
    const auto in = stereoTone(fileFrames, fileRate, hz, kAmplitude);
    const Resampler resampler;
    std::vector<float> out;
    renderFrom(resampler, out, static_cast<std::size_t>(outputRate), SourcePosition{},
               SourceStep::fromRatio(fileRate / outputRate), in.data(), 0, fileFrames);

    // Past the tone's sudden start.
    const auto first = static_cast<std::size_t>(outputRate / 10);
    for (const std::size_t channel : {0, 1}) {
        const ToneMeasure m =
            measureTone(&out[2 * first + channel], 32768, 2, outputRate, hz, kAmplitude);
        if (hz < outputRate / 2) {
            EXPECT_NEAR(m.levelDb, 0.0, 0.1);
            EXPECT_LT(m.strayDb, -110.0);
        } else {
            EXPECT_LT(std::max(m.levelDb, m.levelDb + m.strayDb), -110.0);
        }
    }
}

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.hz << " Hz, " << c.fileRate << " to " << c.outputRate;
}

std::string toneName(const ::testing::TestParamInfo<ToneCase>& info) {
    const ToneCase& c = info.param;
    return "From" + std::to_string(static_cast<int>(c.fileRate)) + "To" +
           std::to_string(static_cast<int>(c.outputRate)) + "At" +
           std::to_string(static_cast<int>(c.hz)) + "Hz";
}

INSTANTIATE_TEST_SUITE_P(
    ResamplerTest, ResamplerToneTest,
    ::testing::Values(ToneCase{44100, 48000, 1000}, ToneCase{44100, 48000, 15000},
                      ToneCase{44100, 48000, 19000}, ToneCase{44100, 48000, 20000},
                      ToneCase{48000, 44100, 1000}, ToneCase{48000, 44100, 15000},
                      ToneCase{48000, 44100, 19000}, ToneCase{48000, 44100, 20000},
                      ToneCase{96000, 48000, 1000}, ToneCase{96000, 48000, 15000},
                      ToneCase{96000, 48000, 19000}, ToneCase{96000, 48000, 20000},
                      ToneCase{96000, 48000, 30000}),
    toneName);

struct PositionCase {
    std::int64_t startFrame;
    double ratio;
};

class ResamplerPositionTest : public ::testing::TestWithParam<PositionCase> {};

// Far into a source, at any ratio, the position after N frames is the exact
// sum of N steps, and what is heard is the source at those positions: a slow
// tone written from its absolute frame numbers.
TEST_P(ResamplerPositionTest, IsTheExactSumOfItsStepsAndHeardThere) {
    const auto [startFrame, ratio] = GetParam();
    const SourceStep step = SourceStep::fromRatio(ratio);
    const SourcePosition start{startFrame, 0x9e3779b9u};
    constexpr std::size_t kFrames = 3 * kBlock + 100;

    // The input around the frames needs() names, a few more each side.
    constexpr std::int64_t kMargin = 8;
    const InputSpan span = Resampler::needs(start, step, kFrames);
    const std::int64_t first = span.first - kMargin;
    const std::size_t count = span.count + 2 * kMargin;
    // Well inside the pass band at any ratio.
    const double cycles = 0.02 / std::clamp(ratio, 1.0, Resampler::kMaxRatio);
    const auto toneAt = [&](double frame) {
        return std::sin(2 * std::numbers::pi * std::fmod(cycles * frame, 1.0));
    };
    std::vector<float> in(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        in[2 * i] = static_cast<float>(toneAt(static_cast<double>(first) + i));
        in[2 * i + 1] = -in[2 * i];
    }
    const Resampler resampler;
    std::vector<float> out;
    const SourcePosition end =
        renderFrom(resampler, out, kFrames, start, step, in.data(), first, count);
    // Every frame it reads is among those needs() names.
    std::vector<float> whole(out.size());
    resampler.render(whole.data(), kFrames, start, step, in.data(), first, count);
    EXPECT_EQ(out, whole);

    const unsigned __int128 moved =
        static_cast<unsigned __int128>(step.value) * kFrames + start.fraction;
    EXPECT_EQ(end.frame, startFrame + static_cast<std::int64_t>(moved >> 32));
    EXPECT_EQ(end.fraction, static_cast<std::uint32_t>(moved));
    EXPECT_EQ(end, start.advanced(step, kFrames));

    double worst = 0.0;
    for (std::size_t n = 0; n < kFrames; ++n) {
        const unsigned __int128 at =
            static_cast<unsigned __int128>(step.value) * n + start.fraction;
        const double frame = static_cast<double>(startFrame + static_cast<std::int64_t>(at >> 32)) +
                             std::ldexp(static_cast<double>(static_cast<std::uint32_t>(at)), -32);
        const double expected = toneAt(frame);
        worst = std::max(
            {worst, std::fabs(out[2 * n] - expected), std::fabs(out[2 * n + 1] + expected)});
    }
    EXPECT_LT(worst, 1e-4);
}

constexpr std::int64_t kHourAt96k = std::int64_t{3600} * 96000;
constexpr std::int64_t kPast32Bits = (std::int64_t{1} << 32) + 12345;

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << "frame " << c.startFrame << ", ratio " << c.ratio;
}

std::string positionName(const ::testing::TestParamInfo<PositionCase>& info) {
    return "Case" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    ResamplerTest, ResamplerPositionTest,
    ::testing::Values(PositionCase{48000, 0.91875}, PositionCase{200 * 48000, 1.0417},
                      PositionCase{kHourAt96k, 2.0}, PositionCase{kHourAt96k, 1000.0},
                      PositionCase{kPast32Bits, 100.0 / 48000},
                      PositionCase{kPast32Bits, 100000.0 / 44100},
                      PositionCase{5 * kPast32Bits, 0.91875}, PositionCase{-300, 1.0417}),
    positionName);

// Frames as doubles, for reports, to and from positions, before the start of
// the source too, and the distance between two positions.
TEST(ResamplerTest, PositionsConvertToAndFromFrames) {
    const struct {
        double frames;
        SourcePosition pos;
    } cases[] = {{1.5, {1, 0x80000000u}},
                 {-0.25, {-1, 0xc0000000u}},
                 {3600.0 * 96000 + 0.125, {std::int64_t{3600} * 96000, 0x20000000u}}};
    for (const auto& c : cases) {
        EXPECT_EQ(SourcePosition::fromFrames(c.frames), c.pos) << c.frames;
        EXPECT_EQ(c.pos.toFrames(), c.frames);
        EXPECT_EQ(c.pos.framesSince(SourcePosition{}), c.frames);
    }
    EXPECT_EQ(SourcePosition::fromFrames(1.5).framesSince(SourcePosition::fromFrames(-0.25)), 1.75);
}

// One to one from a whole frame is the input itself, silence where the input
// window ends.
TEST(ResamplerTest, CopiesAtOneToOne) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> in(2 * 3000);
    std::generate(in.begin(), in.end(), [&] { return sample(random); });
    const Resampler resampler;
    constexpr std::int64_t kInFirst = 1000;
    std::vector<float> out(2 * kBlock);
    const SourcePosition start{kInFirst - 24, 0};
    const SourcePosition end =
        resampler.render(out.data(), kBlock, start, SourceStep{}, in.data(), kInFirst, 1000);
    EXPECT_EQ(end, (SourcePosition{start.frame + static_cast<std::int64_t>(kBlock), 0}));
    for (std::size_t n = 0; n < kBlock; ++n) {
        const std::int64_t frame = start.frame + static_cast<std::int64_t>(n) - kInFirst;
        for (const std::size_t c : {0, 1}) {
            const float expected =
                frame >= 0 && frame < 1000 ? in[2 * static_cast<std::size_t>(frame) + c] : 0.0f;
            ASSERT_EQ(out[2 * n + c], expected) << n;
        }
    }
}

// Full-scale noise at the widest ratios the engine plays, and past them:
// finite output no louder than the filter can make it, made without
// allocating.
TEST(ResamplerTest, WidestRatiosStayBoundedWithoutAllocating) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    const Resampler resampler;
    std::vector<float> out(2 * kBlock);
    for (const double ratio : {100.0 / 48000, 100.0 / 44100, 0.91875, 1.0, 1.0417, 100000.0 / 48000,
                               100000.0 / 44100, 1000.0}) {
        const SourceStep step = SourceStep::fromRatio(ratio);
        const SourcePosition start{-50, 0x40000000u};
        const InputSpan span = Resampler::needs(start, step, kBlock);
        std::vector<float> in(2 * span.count);
        std::generate(in.begin(), in.end(), [&] { return sample(random); });
        const std::size_t before = allocations;
        resampler.render(out.data(), kBlock, start, step, in.data(), span.first, span.count);
        EXPECT_EQ(allocations - before, 0u) << ratio;
        const bool bounded =
            std::all_of(out.begin(), out.end(), [](float v) { return std::fabs(v) < 2.0f; });
        EXPECT_TRUE(bounded) << ratio;
    }
}

// Reading faster, what a converter laid out for one ratio renders at another,
// and back, is what a new one renders there.
TEST(ResamplerTest, ARatioChangeRendersAsANewConverterDoes) {
    std::mt19937 random(13);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    const Resampler resampler;
    std::vector<float> out(2 * kBlock);
    std::vector<float> fresh(2 * kBlock);
    for (const double ratio : {1.0417, 2.0, 1.0417, 100000.0 / 44100, 0.91875, 2.0}) {
        const SourceStep step = SourceStep::fromRatio(ratio);
        const SourcePosition start{5000, 0x9e3779b9u};
        const InputSpan span = Resampler::needs(start, step, kBlock);
        std::vector<float> in(2 * span.count);
        std::generate(in.begin(), in.end(), [&] { return sample(random); });
        resampler.render(out.data(), kBlock, start, step, in.data(), span.first, span.count);
        Resampler().render(fresh.data(), kBlock, start, step, in.data(), span.first, span.count);
        EXPECT_EQ(out, fresh) << ratio;
    }
}

} // namespace
} // namespace drelvix

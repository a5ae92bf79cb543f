/*
 * Renders one sound at a time through engine buffer 1 into a wav file, then measures the samples
 * that come back. The constructor opens the output, and load, playToEnd and finish are meant to
 * run in that order, since finish closes the output before reading the file. The free functions
 * work only on the returned WavData.
 */
#include "tests/engine/WavRender.h"

#include "engine/Drelvix.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace plenx::test {

WavRender::WavRender(std::string outPath) : outPath_(std::move(outPath)) {
    ::setenv("DRELVIX_OUTPUT", ("wav:" + outPath_).c_str(), 1);
    InitPrimary(1);
}

WavRender::~WavRender() {
    DestroyBuf(1);
    if (open_) {
        DestroyPrimary();
    }
}

void WavRender::load(const std::string& soundPath, std::int32_t sizeSetting) {
    CreateBuf(1, 1, soundPath.c_str(), sizeSetting);
    PrepareBuf(1);
    // The wait is bounded: after 5000 polls, at least five seconds, load returns without reporting
    // an error.
    for (int i = 0; i < 5000 && IsBufInitialized(1) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long long WavRender::playToEnd(const std::function<void(long long)>& tick) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const auto steps = [] {
        static_assert(DRELVIX_STEPS == 0);
        std::int64_t value = 0;
        ReadOutput(1, &value, 1);
        return static_cast<long long>(value);
    };
    // Read before the play starts: blocks rendered after PlayBuf hold the play.
    const long long from = steps();
    PlayBuf(1, 0);
    // The 20-second cap ends the loop even if the position never reaches -1.
    while (PosCurrentPlay(1) != -1 && elapsed() < 20000) {
        if (tick) {
            tick(elapsed());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A counter going from 12 to 42 gives 300 ms.
    return 10 * (steps() - from);
}

WavData WavRender::finish() {
    DestroyPrimary();
    // Keeps the destructor from closing the output a second time.
    open_ = false;
    return readTestWav(outPath_);
}

std::vector<Span> soundSpans(const WavData& wav, std::size_t gap) {
    std::vector<Span> spans;
    // Starting at `gap` makes the first sounding frame open a span, even frame 0, so spans.back()
    // below always exists. With a gap of 100, 50 silent frames between two sounds leave them in
    // one span.
    std::size_t quiet = gap;
    for (std::size_t i = 0; i < wav.frames(); ++i) {
        if (wav.at(i, 0) == 0.0f && wav.at(i, 1) == 0.0f) {
            ++quiet;
            continue;
        }
        if (quiet >= gap) {
            spans.push_back({i, i + 1});
        }
        spans.back().end = i + 1;
        quiet = 0;
    }
    return spans;
}

float largestStep(const WavData& wav, int channel) {
    float largest = 0.0f;
    for (std::size_t i = 1; i < wav.frames(); ++i) {
        largest = std::max(largest, std::abs(wav.at(i, channel) - wav.at(i - 1, channel)));
    }
    return largest;
}

double crossingsPerSecond(const WavData& wav, int channel, Span span) {
    int crossings = 0;
    for (std::size_t i = span.first + 1; i < span.end; ++i) {
        // Zero counts as positive, so -0.1, 0, 0.1 is one crossing.
        if ((wav.at(i - 1, channel) < 0.0f) != (wav.at(i, channel) < 0.0f)) {
            ++crossings;
        }
    }
    // The span must not be empty, as its length is the divisor.
    return crossings * static_cast<double>(wav.rate) / static_cast<double>(span.length());
}

} // namespace plenx::test

// The engine's speed: how fast one buffer is mixed and resampled, and how long
// a prepare takes for a short and for a very long file.
#include "drelvix/output/SilenceMeter.h"
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
#include "tests/support/TestWav.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using drelvix::Mixer;
using drelvix::PlayBuffer;

constexpr double kOutputRate = 48000.0;
constexpr std::size_t kBlock = 256;

// Test sounds, written once per run and removed at its end.
class Sounds {
public:
    ~Sounds() {
        for (const auto& [name, path] : paths_) {
            std::remove(path.c_str());
        }
    }
    const std::string& get(double seconds, int rate) {
        const std::string name = std::to_string(seconds) + "-" + std::to_string(rate);
        auto [it, fresh] = paths_.try_emplace(name);
        if (fresh) {
            it->second = "/tmp/drelvix-bench-" + std::to_string(::getpid()) + "-" + name + ".wav";
            plenx::test::writeTestWav(it->second, seconds, rate);
        }
        return it->second;
    }

private:
    std::map<std::string, std::string> paths_;
};

Sounds sounds;

void waitLoaded(const PlayBuffer& buffer) {
    while (!buffer.initialized()) {
        std::this_thread::yield();
    }
}

// Seconds of sound per second of CPU, for one buffer played over and over;
// `speed` is the playback rate against the file's own.
void BM_Render(benchmark::State& state, int fileRate, double speed) {
    PlayBuffer buffer(sounds.get(0.9, fileRate), 6);
    buffer.prepare();
    waitLoaded(buffer);
    buffer.setRate(static_cast<std::int32_t>(std::lround(fileRate * speed)));
    Mixer mixer;
    mixer.attach(1, buffer.voice());
    std::vector<float> out(2 * kBlock);
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (!buffer.playing()) {
            buffer.play();
        }
        mixer.render(out.data(), kBlock, kOutputRate);
        benchmark::DoNotOptimize(out.data());
        frames += kBlock;
    }
    mixer.detach(1);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) / kOutputRate, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Render, ratio_1_0_at_output_rate, 48000, 1.0);
BENCHMARK_CAPTURE(BM_Render, ratio_1_0_from_44100, 44100, 1.0);
BENCHMARK_CAPTURE(BM_Render, ratio_1_1_at_output_rate, 48000, 1.1);
BENCHMARK_CAPTURE(BM_Render, ratio_1_1_from_44100, 44100, 1.1);

// From PrepareBuf until the buffer reports itself loaded, for a sound of
// state.range(0) seconds (44.1 kHz stereo 16-bit).
void BM_PrepareUntilLoaded(benchmark::State& state) {
    const std::string& path = sounds.get(static_cast<double>(state.range(0)), 44100);
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = std::make_unique<PlayBuffer>(path, 6);
        state.ResumeTiming();
        buffer->prepare();
        waitLoaded(*buffer);
        state.PauseTiming();
        buffer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareUntilLoaded)->Arg(10)->Arg(3600)->UseRealTime()->Unit(benchmark::kMillisecond);

// The silence meter over one 10 ms block of the 48 kHz outputs, as the
// output's thread runs it after each render: beside BM_Render's cost per block.
void BM_SilenceMeter(benchmark::State& state) {
    constexpr std::size_t kFrames = 480;
    drelvix::SilenceMeter meter(drelvix::SilenceMeter::kDefaultDb);
    std::vector<float> block(2 * kFrames);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    for (auto _ : state) {
        meter.measure(block.data(), kFrames, kOutputRate);
        benchmark::DoNotOptimize(meter.steps());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_SilenceMeter);

} // namespace

BENCHMARK_MAIN();

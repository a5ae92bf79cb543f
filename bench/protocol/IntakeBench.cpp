// The frame intake against the literal algorithm that removes each frame from
// the front of the buffer, on one read that brings many frames.
#include "protocol/FrameIntake.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string manyFrames(int count) {
    std::string stream;
    for (int i = 0; i < count; ++i) {
        stream += "<SIZE " + std::to_string(i % 8) + " 123456>";
    }
    return stream;
}

// Find the first "<" and ">", take the frame, erase it from the front, repeat.
void literalIntake(std::string& buffer, std::size_t& taken) {
    for (;;) {
        const auto p1 = buffer.find('<');
        const auto p2 = buffer.find('>');
        if (p1 == std::string::npos || p2 == std::string::npos || p2 < p1) {
            return;
        }
        std::string text = buffer.substr(p1 + 1, p2 - p1 - 1);
        buffer.erase(0, text.size() + 2);
        benchmark::DoNotOptimize(text);
        ++taken;
    }
}

void BM_LiteralErase(benchmark::State& state) {
    const std::string stream = manyFrames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string buffer = stream;
        std::size_t taken = 0;
        literalIntake(buffer, taken);
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FrameIntake(benchmark::State& state) {
    const std::string stream = manyFrames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t taken = 0;
        plenx::FrameIntake intake(
            [&](const std::string& text) {
                benchmark::DoNotOptimize(text);
                ++taken;
            },
            [](const std::exception&) {});
        intake.receive(stream);
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LiteralErase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameIntake)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

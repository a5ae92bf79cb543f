// converter_compare: the candidate rate converters side by side on pure tones,
// between 44.1 and 48 kHz both ways, from 96 to 48 kHz and at the fastest
// reading the engine allows (100 kHz on 44.1 kHz): the tone's level,
// the strongest image, alias or noise against it, what is left of a 30 kHz
// tone that a 48 kHz output cannot carry, and the CPU one stereo stream takes,
// as a share of a core and against libsoxr HQ's in the same run.
#include "drelvix/play/Resampler.h"
#include "tests/support/ToneSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <samplerate.h>
#include <soxr.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

using Convert = std::function<std::vector<float>(const std::vector<float>&, double, double)>;
constexpr std::size_t kBlock = 128; // output frames per call, as the paced output asks

std::vector<float> withLsr(int type, const std::vector<float>& in, double inRate, double outRate) {
    int error = 0;
    SRC_STATE* state = src_new(type, 2, &error);
    std::vector<float> out;
    std::vector<float> block(2 * kBlock);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size() / 2);
    data.src_ratio = outRate / inRate;
    do {
        data.data_out = block.data();
        data.output_frames = kBlock;
        src_process(state, &data);
        out.insert(out.end(), block.begin(), block.begin() + 2 * data.output_frames_gen);
        data.data_in += 2 * data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        data.end_of_input = data.input_frames == 0 ? 1 : 0;
    } while (data.input_frames > 0 || data.output_frames_gen > 0);
    src_delete(state);
    return out;
}

std::vector<float> withSoxr(unsigned long recipe, unsigned long flags, const std::vector<float>& in,
                            double inRate, double outRate) {
    const bool variable = (flags & SOXR_VR) != 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, flags);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    // The variable-rate mode is made for the largest ratio it will meet.
    soxr_t soxr = variable ? soxr_create(4.0, 1.0, 2, &error, nullptr, &quality, &runtime)
                           : soxr_create(inRate, outRate, 2, &error, nullptr, &quality, &runtime);
    if (variable) {
        soxr_set_io_ratio(soxr, inRate / outRate, 0);
    }
    std::vector<float> out;
    std::vector<float> block(2 * kBlock);
    // Fed a block at a time, as a real-time caller does.
    const float* next = in.data();
    std::size_t left = in.size() / 2;
    std::size_t made = 0;
    do {
        std::size_t used = 0;
        const std::size_t feed = std::min(left, kBlock);
        soxr_process(soxr, feed > 0 ? next : nullptr, feed, &used, block.data(), kBlock, &made);
        out.insert(out.end(), block.begin(), block.begin() + 2 * static_cast<long>(made));
        next += 2 * used;
        left -= used;
    } while (left > 0 || made > 0);
    soxr_delete(soxr);
    return out;
}

std::vector<float> withOurs(const std::vector<float>& in, double inRate, double outRate) {
    const drelvix::Resampler resampler;
    const auto step = drelvix::SourceStep::fromRatio(inRate / outRate);
    const std::size_t inFrames = in.size() / 2;
    const auto frames = static_cast<std::size_t>(static_cast<double>(inFrames) * outRate / inRate);
    std::vector<float> out(2 * frames);
    drelvix::SourcePosition pos;
    for (std::size_t done = 0; done < frames; done += kBlock) {
        const std::size_t n = std::min(kBlock, frames - done);
        pos = resampler.render(&out[2 * done], n, pos, step, in.data(), 0, inFrames);
    }
    return out;
}

// CPU time of this thread: the machine may be busy with other work.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<float> tone(double seconds, double rate, double hz, double amplitude) {
    std::vector<float> s(2 * static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    }
    return s;
}

} // namespace

int main() {
    struct Candidate {
        const char* name;
        Convert convert;
    };
    const auto lsr = [](int type) {
        return [type](const auto& in, double a, double b) { return withLsr(type, in, a, b); };
    };
    const auto soxr = [](unsigned long recipe, unsigned long flags) {
        return
            [=](const auto& in, double a, double b) { return withSoxr(recipe, flags, in, a, b); };
    };
    const std::vector<Candidate> candidates = {
        {"libsamplerate SINC_FASTEST", lsr(SRC_SINC_FASTEST)},
        {"libsamplerate SINC_MEDIUM", lsr(SRC_SINC_MEDIUM_QUALITY)},
        {"libsamplerate SINC_BEST", lsr(SRC_SINC_BEST_QUALITY)},
        {"soxr HQ", soxr(SOXR_HQ, 0)},
        {"soxr VHQ", soxr(SOXR_VHQ, 0)},
        {"soxr HQ variable-rate", soxr(SOXR_HQ, SOXR_VR)},
        {"drelvix Resampler", withOurs},
    };
    // Its tables are made once per process, ahead of play.
    const double tablesStart = threadSeconds();
    const auto tables = drelvix::ResamplerTables::shared();
    std::printf("drelvix Resampler tables: %.0f KiB, made in %.1f ms\n",
                static_cast<double>(tables->bytes()) / 1024,
                1000 * (threadSeconds() - tablesStart));
    constexpr double kAmplitude = 0.5;
    constexpr double kSeconds = 2.0;
    constexpr double kTones[] = {1000.0, 15000.0, 19000.0, 20000.0};
    constexpr double kUnheard = 30000.0;
    const std::pair<double, double> rates[] = {
        {44100, 48000}, {48000, 44100}, {96000, 48000}, {100000, 44100}};
    const auto convert = [&](const Candidate& c, double from, double to, double hz, double& cpu) {
        const auto in = tone(kSeconds, from, hz, kAmplitude);
        const double start = threadSeconds();
        const auto out = c.convert(in, from, to);
        cpu += threadSeconds() - start;
        // Past the converter's delay and the tone's sudden start.
        const auto skip = static_cast<std::size_t>(0.2 * to);
        return plenx::test::measureTone(&out[2 * skip], out.size() / 2 - 2 * skip, 2, to, hz,
                                        kAmplitude);
    };
    std::printf("%-28s %-12s", "converter", "rates");
    for (const double hz : kTones) {
        std::printf(" %5.0fk dB %5.0fk stray", hz / 1000, hz / 1000);
    }
    std::printf(" %9s %7s\n", "30k left", "CPU %");
    std::vector<std::vector<double>> cpus;
    for (const auto& c : candidates) {
        cpus.emplace_back();
        for (const auto& [from, to] : rates) {
            std::printf("%-28s %5.0f>%-6.0f", c.name, from, to);
            double cpu = 0;
            for (const double hz : kTones) {
                const auto m = convert(c, from, to, hz, cpu);
                std::printf(" %8.3f %11.1f", m.levelDb, m.strayDb);
            }
            if (from / 2 > kUnheard) {
                // The strongest component left, against the tone's amplitude.
                double ignored = 0;
                const auto m = convert(c, from, to, kUnheard, ignored);
                std::printf(" %9.1f", std::max(m.levelDb, m.levelDb + m.strayDb));
            } else {
                std::printf(" %9s", "-");
            }
            std::printf(" %7.3f\n", 100 * cpu / (std::size(kTones) * kSeconds));
            cpus.back().push_back(cpu);
        }
    }
    const auto hq = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) {
        return c.name == std::string("soxr HQ");
    });
    const auto& hqCpus = cpus[static_cast<std::size_t>(hq - candidates.begin())];
    std::printf("\nCPU against soxr HQ\n%-28s", "converter");
    for (const auto& [from, to] : rates) {
        std::printf(" %6.0f>%-6.0f", from, to);
    }
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        std::printf("\n%-28s", candidates[c].name);
        for (std::size_t r = 0; r < std::size(rates); ++r) {
            std::printf(" %13.2f", cpus[c][r] / hqCpus[r]);
        }
    }
    std::printf("\n");
    return 0;
}

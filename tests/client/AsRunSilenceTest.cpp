// The silence alarm and the as-run log on the real engine, through the wav:
// output. The silence is 0.6 s against a 0.5 s threshold: the proportion of a
// six-second gap against the default five.
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/SilenceRunner.h"
#include "client/SystemClock.h"
#include "engine/Engine.h"
#include "tests/client/FakeAsRunPorts.h"
#include "tests/engine/WavRender.h"
#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <sys/wait.h>
#include <thread>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = WavRender::kRate;
const float kFull = 0.5f;
const float kMinus45 = static_cast<float>(std::pow(10.0, -45.0 / 20.0));

// Stereo sine stretches: (seconds, amplitude) one after the other.
std::vector<float> stretches(std::initializer_list<std::pair<double, float>> parts) {
    std::vector<float> samples;
    for (const auto& [seconds, amplitude] : parts) {
        for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
            const float v = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * i / kRate));
            samples.insert(samples.end(), {v, v});
        }
    }
    return samples;
}

enum class Fault {
    Frozen,  // the output takes no frames
    Nowhere, // the output was moved to a sink that plays nowhere
};

// The output's readings, with a fault from a moment on.
class FaultyMonitor : public OutputMonitor {
public:
    explicit FaultyMonitor(OutputMonitor& real) : real_(real) {}
    std::optional<Fault> fault;
    OutputReading readOutput(std::int32_t n) override {
        OutputReading now = real_.readOutput(n);
        if (fault != Fault::Frozen) {
            last_ = now;
        }
        last_.position = now.position;
        last_.nowhere = fault == Fault::Nowhere;
        return last_;
    }
    std::string outputName() override { return real_.outputName(); }

private:
    OutputMonitor& real_;
    OutputReading last_;
};

struct SilenceCase {
    const char* name;
    std::vector<float> sound;
    std::int32_t volume;
    Fault fault;
    std::pair<long long, long long> faulty; // ms after play: from, to; {0, 0}: never
    std::vector<std::string> events;        // the alarm records, in order
    long long silenceMs;                    // the back record's, -1: none
};

void PrintTo(const SilenceCase& c, std::ostream* out) {
    *out << c.name;
}

class AsRunSilence : public ::testing::TestWithParam<SilenceCase> {
protected:
    TempDir dir;
    std::string sound = dir.file("sound.wav");
    WavRender render{dir.file("out.wav")};
    DrelvixEngine engine;
    FaultyMonitor monitor{engine};
    SystemClock clock;
    RecordingWriter writer;
    RecordingProgram program;
    std::vector<std::string> said;
    SilenceSettings settings{-50.0, 0.5, "alarm", false};

    // Plays `sound` to its end through `log`, its ticks every 10 ms.
    void play(AsRun& log, std::int32_t volume, std::pair<long long, long long> faulty = {},
              Fault fault = Fault::Frozen) {
        log.CreateBuf(1, 1, sound, 6);
        log.PrepareBuf(1);
        while (log.IsBufInitialized(1) == 0) {
            std::this_thread::sleep_for(1ms);
        }
        log.VolumeBuf(1, 0);
        log.PlayBuf(1, 0);
        log.VolumeBuf(1, volume);
        const auto start = Clock::now();
        // The watcher's 10 ms, and ticks further apart than the player's: the
        // lengths must not depend on when the output is looked at.
        for (int i = 0; log.PosCurrentPlay(1) != -1 && Clock::now() - start < 20s; ++i) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            monitor.fault =
                ms >= faulty.first && ms < faulty.second ? std::optional(fault) : std::nullopt;
            if (i % 25 == 0) {
                log.tick();
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    AsRun make(RecordWriter& into) {
        return AsRun({engine, monitor, clock, into, program,
                      [this](const std::string& line) { said.push_back(line); }},
                     settings, "studio");
    }
};

TEST_P(AsRunSilence, RaisesTheAlarmOnlyForSilenceOnAir) {
    const SilenceCase& c = GetParam();
    writeFloatWav(sound, kRate, 2, c.sound);
    AsRun log = make(writer);
    play(log, c.volume, c.faulty, c.fault);

    std::vector<std::string> events;
    for (const auto& r : writer.records) {
        const std::string event = r.value("event").toString().toStdString();
        if (event != "start" && event != "end") {
            events.push_back(event);
        }
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(said.size(), c.events.size());
    EXPECT_EQ(program.runs.size(), c.events.size());
    ASSERT_EQ(writer.of("end").size(), 1u);
    EXPECT_EQ(writer.of("end")[0].value("how").toString(), "played out");
    if (c.silenceMs >= 0) {
        ASSERT_EQ(writer.of("back").size(), 1u);
        EXPECT_NEAR(writer.of("back")[0].value("silence_ms").toDouble(), c.silenceMs, 50);
        EXPECT_EQ(writer.of("end")[0].value("silences").toInt(), 1);
    }
    if (c.events == std::vector<std::string>{"stall", "back"}) {
        const char* what =
            c.fault == Fault::Frozen ? " took no sound" : " was moved to a sink that plays nowhere";
        EXPECT_NE(said.at(0).find("the output wav:" + dir.file("out.wav") + what),
                  std::string::npos)
            << said.at(0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plays, AsRunSilence,
    ::testing::Values(
        SilenceCase{"gap",
                    stretches({{0.3, kFull}, {0.6, 0.0f}, {1.0, kFull}}),
                    0,
                    Fault::Frozen,
                    {0, 0},
                    {"silence", "back"},
                    600},
        SilenceCase{"quiet", stretches({{1.2, kMinus45}}), 0, Fault::Frozen, {0, 0}, {}, -1},
        SilenceCase{"muted", stretches({{1.2, kFull}}), -10000, Fault::Frozen, {0, 0}, {}, -1},
        SilenceCase{"stalled",
                    stretches({{3.0, kFull}}),
                    0,
                    Fault::Frozen,
                    {200, 2000},
                    {"stall", "back"},
                    -1},
        // The sound goes on, and is heard nowhere.
        SilenceCase{"nowhere",
                    stretches({{2.0, kFull}}),
                    0,
                    Fault::Nowhere,
                    {200, 1000},
                    {"stall", "back"},
                    -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A log that cannot be written is said once; the play is heard whole.
TEST_F(AsRunSilence, AnUnwritableFolderIsSaidOnceAndThePlayGoesOn) {
    writeFloatWav(sound, kRate, 2, stretches({{0.4, kFull}}));
    dir.write("file", "");
    AsRunFile file(dir.file("file/as-run"),
                   [this](const std::string& line) { said.push_back(line); });
    AsRun log = make(file);
    play(log, 0);
    const WavData out = render.finish();

    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(dir.file("file/as-run/")), std::string::npos) << said[0];
    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(static_cast<double>(spans[0].length()), 0.4 * kRate, 2);
}

struct WrapCase {
    const char* name;
    std::int64_t firstStep;
};

void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class AsRunWrap : public ::testing::TestWithParam<WrapCase> {};

// The output's clock past 2^31 and 2^32 steps (248 and 497 days of one
// player): 10 s of sound, 6 s of silence, 2 s of sound, looked at every 50 ms.
TEST_P(AsRunWrap, JudgesSilenceAcrossTheWrap) {
    RecordingEngine engine;
    FakeMonitor monitor;
    FakeClock clock;
    RecordingWriter writer;
    RecordingProgram program;
    AsRun log({engine, monitor, clock, writer, program, [](const std::string&) {}},
              SilenceSettings{-50.0, 5.0, "alarm", false}, "studio");
    const std::int64_t first = GetParam().firstStep;
    log.CreateBuf(1, 1, "long.wav", 6);
    monitor.reading.steps = first;
    log.PlayBuf(1, 0);
    for (std::int64_t step = first + 5; step <= first + 1800; step += 5) {
        const bool again = step > first + 1600;
        monitor.reading.steps = step;
        monitor.reading.lastSound = step <= first + 1000 || again ? step : first + 1000;
        monitor.reading.soundFrom = again ? first + 1601 : first + 1;
        monitor.reading.position = static_cast<std::int32_t>((step - first) * 10);
        clock.steady += 50;
        log.tick();
    }

    std::vector<std::string> events;
    for (const auto& r : writer.records) {
        events.push_back(r.value("event").toString().toStdString());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start", "silence", "back"}));
    ASSERT_EQ(writer.of("back").size(), 1u);
    EXPECT_EQ(writer.of("back")[0].value("silence_ms").toInteger(), 6000);
    EXPECT_EQ(program.runs.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, AsRunWrap,
                         ::testing::Values(WrapCase{"Past2To31InSound", (1LL << 31) - 500},
                                           WrapCase{"Past2To31InSilence", (1LL << 31) - 1300},
                                           WrapCase{"Past2To32InSound", (1LL << 32) - 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that has ended is reaped at the next poll, with no event waiting.
TEST(SilenceRunnerTest, AFinishedRunIsReapedAtTheNextPoll) {
    FakeClock clock;
    std::vector<std::string> said;
    SilenceRunner runner("true", clock, [&said](const std::string& line) { said.push_back(line); });
    runner.run("silence", "a.wav", 5.0);
    siginfo_t info{};
    // Ended, and left for the runner to reap.
    ASSERT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
    runner.poll();

    errno = 0;
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1) << "a zombie is left";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(said.empty());
}

} // namespace
} // namespace plenx::test

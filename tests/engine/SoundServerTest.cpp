// The real player on a real sound server: a server of the test's own with
// null sinks, whose monitors are recorded; the main cases also on a server as
// a desktop has it. The player reaches the
// server through ALSA (PortAudio and ALSA's pulse plugin) and through the
// engine's native output.
#include "tests/engine/ChangeDelay.h"
#include "tests/engine/SoundServerFixture.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace plenx::test {
namespace {

// A device period with room for the recorder's own 10 ms fragments.
constexpr std::size_t kCueTolerance = kRate * 50 / 1000;

using SoundServerTest = OnBothSetups<Route>;

// A first play that waits for the device to open comes late and broken. On
// PipeWire, a machine without PipeWire's client set-up plays through
// pipewire-pulse, and libpipewire's complaints about it are not heard of.
TEST_P(SoundServerTest, FirstAndLaterPlaysAreHeardWholeAtTheSameDelay) {
    if (theCase() == Route::PulseProtocol && server->setup().kind != ServerKind::PipeWire) {
        GTEST_SKIP() << "the same as Native on PulseAudio";
    }
    writeTestWav(sound, 1.0, kRate);
    const auto recorder = record("out");
    const auto player = startPlayer(theCase(), "default");
    std::vector<std::size_t> delays;
    for (int play = 0; play < 2; ++play) {
        const auto mark = play == 0 ? player->go(sound, *recorder) : player->play(*recorder);
        ASSERT_TRUE(mark.has_value()) << player->process().output();
        const auto runs = runsAfter(*player, *recorder, *mark, 1.0);
        ASSERT_EQ(runs.size(), 1u) << "play " << play << " came in pieces:" << pieces(runs, *mark)
                                   << " (underflows: " << player->underflows() << ")";
        expectHeardWhole(runs[0], 1.0);
        delays.push_back(runs[0].begin - *mark);
    }
    EXPECT_NEAR(static_cast<double>(delays[0]), static_cast<double>(delays[1]), kCueTolerance)
        << "delays after PLAY in frames: first " << delays[0] << ", second " << delays[1];
    EXPECT_EQ(player->engineSaid(), "") << "nothing said on standard error";
}

INSTANTIATE_TEST_SUITE_P(Routes, SoundServerTest,
                         ::testing::Combine(::testing::Values(Route::Alsa, Route::Native,
                                                              Route::PulseProtocol),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(routeName(std::get<0>(info.param))) +
                                    setupName(std::get<1>(info.param));
                         });

// The native output rides out a busy machine at normal priority as well as in
// real time: on PulseAudio at the engine's own depth, on PipeWire in its
// real-time callback. Each route at the latency a shared machine sustains.
struct Busy {
    Route route;
    bool high;
};

class BusyMachineTest : public SoundServerFixture, public ::testing::WithParamInterface<Busy> {};

TEST_P(BusyMachineTest, ALongToneHasNoGapWhileBothCoresAreBusy) {
    const Busy busy = GetParam();
    const double seconds = busy.route == Route::Native ? 30.0 : 20.0;
    writeTestWav(sound, seconds, kRate);
    const auto recorder = record("out");
    auto player = std::make_unique<ServerPlayer>(*server, busy.route, "default", busy.high, folder,
                                                 sustainedLatencyMs(busy.route));
    std::string why;
    ASSERT_TRUE(player->connected(why)) << why;
    const ChildProcess spin1({"/bin/sh", "-c", "while :; do :; done"}, {});
    const ChildProcess spin2({"/bin/sh", "-c", "while :; do :; done"}, {});
    const auto mark = player->go(sound, *recorder);
    ASSERT_TRUE(mark.has_value()) << player->process().output();
    const auto runs = runsAfter(*player, *recorder, *mark, seconds);
    ASSERT_EQ(runs.size(), 1u) << "gaps: " << runs.size() - 1 << ", pieces:" << pieces(runs, *mark)
                               << "\n"
                               << player->process().output();
    expectHeardWhole(runs[0], seconds);
    if (busy.route == Route::Native) {
        EXPECT_EQ(player->underflows(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, BusyMachineTest,
                         ::testing::Values(Busy{Route::Alsa, true}, Busy{Route::Native, false},
                                           Busy{Route::Native, true}),
                         [](const auto& info) {
                             return std::string(routeName(info.param.route)) +
                                    (info.param.high ? "High" : "Normal");
                         });

// A step of PipeWire's cycle is heard whole: no gap, and no jump of the
// engine's own, across the graph's change. The engine steps between cycles a
// shared machine sustains (see kSharedMachineCycleMs) once a second, as the
// test asks. PipeWire's graph itself drops the first cycle after its cycle
// shortens, also when its settings force the change on an engine whose cycle
// is fixed: that much is allowed for each step back said during the play.
TEST_F(SoundServerFixture, APlayIsHeardWholeAcrossStepsOfPipeWiresCycle) {
    if (server->setup().kind != ServerKind::PipeWire) {
        GTEST_SKIP() << "PipeWire's own";
    }
    constexpr double kSeconds = 5.0;
    constexpr std::size_t kShorter = 1024;
    const std::string stepBack = "the PipeWire cycle returns to 1024 frames (21.3 ms)";
    const std::string stepUp = "the PipeWire cycle grows to 2048 frames (42.7 ms)";
    writeTestWav(sound, kSeconds, kRate);
    const auto recorder = record("out");
    ::setenv("DRELVIX_TEST_PIPEWIRE_CYCLES", "2048 2048 1024", 1);
    const auto player = startPlayer(Route::Native, "default", 0);
    ::unsetenv("DRELVIX_TEST_PIPEWIRE_CYCLES");
    const std::size_t backBefore = player->process().count(stepBack);
    const std::size_t upBefore = player->process().count(stepUp);
    const auto mark = player->go(sound, *recorder);
    ASSERT_TRUE(mark.has_value()) << player->process().output();
    const auto runs = runsAfter(*player, *recorder, *mark, kSeconds);
    const std::string said = player->engineSaid();
    ASSERT_EQ(runs.size(), 1u) << "pieces:" << pieces(runs, *mark)
                               << " (underflows: " << player->underflows() << ")\n"
                               << said;
    const std::size_t stepsBack = player->process().count(stepBack) - backBefore;
    EXPECT_GE(stepsBack, 1u) << said;
    EXPECT_GE(player->process().count(stepUp) - upBefore, 1u) << said;
    const auto frames = static_cast<double>(runs[0].end - runs[0].begin);
    EXPECT_GE(frames,
              kSeconds * kRate - kLengthTolerance - static_cast<double>(stepsBack * kShorter))
        << said;
    EXPECT_LT(frames, (kSeconds + 0.5) * kRate);
}

// A cycle missed (the engine's data thread held up once, as the test asks)
// makes the cycle grow, said once; a cycle the user set stays.
struct Held {
    const char* name;
    int latencyMs;
    const char* said;

    friend void PrintTo(const Held& held, std::ostream* out) { *out << held.name; }
};

class HeldCycleTest : public SoundServerFixture, public ::testing::WithParamInterface<Held> {};

TEST_P(HeldCycleTest, AMissedCycleMakesTheCycleGrowUnlessTheUserSetIt) {
    if (server->setup().kind != ServerKind::PipeWire) {
        GTEST_SKIP() << "PipeWire's own";
    }
    writeTestWav(sound, 4.0, kRate);
    const auto recorder = record("out");
    ::setenv("DRELVIX_TEST_PIPEWIRE_HOLD_MS", "100", 1);
    const auto player = startPlayer(Route::Native, "default", GetParam().latencyMs);
    ::unsetenv("DRELVIX_TEST_PIPEWIRE_HOLD_MS");
    ASSERT_TRUE(player->go(sound, *recorder).has_value()) << player->process().output();
    EXPECT_TRUE(player->ended(15s));
    EXPECT_GE(player->underflows(), 1u);
    const std::string said = player->engineSaid();
    EXPECT_TRUE(said.starts_with(GetParam().said)) << said;
    EXPECT_EQ(said.find("PipeWire cycle") != std::string::npos, *GetParam().said != '\0') << said;
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, HeldCycleTest,
    ::testing::Values(Held{"Default", 0,
                           "drelvix: the PipeWire cycle grows to 1024 frames (21.3 ms): a cycle "
                           "was missed\n"},
                      Held{"Set", 11, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every change is heard at once, however deep the queue: long before the
// queue's depth (200 ms) has played (the benchmark measures the delays).
constexpr std::size_t kChangeHeardWithin = kRate / 10;

using ChangeTest = OnBothSetups<Change>;

TEST_P(ChangeTest, IsHeardAtOnceFromTheNativeOutput) {
    const Change change = theCase();
    writeTestWav(sound, 60.0, kRate);
    const auto recorder = record("out");
    const auto player = startPlayer(Route::Native, "default", 0);
    ASSERT_TRUE(player->go(sound, *recorder).has_value()) << player->process().output();
    std::ostringstream delays;
    for (int round = 0; round < 3; ++round) {
        const auto delay = changeDelay(*player, *recorder, change);
        ASSERT_TRUE(delay.has_value()) << change.frame << " was not heard";
        delays << " " << *delay * 1000 / kRate << " ms";
        EXPECT_LT(*delay, kChangeHeardWithin) << change.frame << ", round " << round;
    }
    std::cout << change.frame << " heard after" << delays.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeTest,
                         ::testing::Combine(::testing::ValuesIn(playerChanges()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    setupName(std::get<1>(info.param));
                         });

// device: picks a sink of the server; a name that matches none is said, with
// the outputs there are, and the default sink plays.
struct Choice {
    const char* output;
    const char* heardOn;
    const char* silentOn;
    bool complains;
};

class DeviceChoiceTest : public SoundServerFixture, public ::testing::WithParamInterface<Choice> {};

TEST_P(DeviceChoiceTest, TheChosenSinkAloneHearsTheSound) {
    const Choice choice = GetParam();
    writeTestWav(sound, 1.0, kRate);
    const auto heard = record(choice.heardOn);
    const auto silent = record(choice.silentOn);
    const auto player = startPlayer(Route::Native, choice.output);
    const auto mark = player->go(sound, *heard);
    ASSERT_TRUE(mark.has_value()) << player->process().output();
    EXPECT_EQ(runsAfter(*player, *heard, *mark, 1.0).size(), 1u);
    EXPECT_TRUE(silent->waitForFrames(*mark + 2 * kRate, 10s));
    EXPECT_EQ(soundRuns(silent->samples(), 0, kGapFrames).size(), 0u);

    const std::string said = player->engineSaid();
    if (choice.complains) {
        EXPECT_EQ(said, "drelvix: no output named \"" + std::string(choice.output).substr(7) +
                            "\" (outputs: out, other, default), using the default\n");
    } else {
        EXPECT_EQ(said, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, DeviceChoiceTest,
                         ::testing::Values(Choice{"device:other", "other", "out", false},
                                           Choice{"device:ou", "out", "other", false},
                                           Choice{"device:nowhere", "out", "other", true}));

// "pipewire" plays on PipeWire natively, or on nothing but the null output,
// saying why, until PipeWire runs.
TEST_F(SoundServerFixture, PipeWireAloneIsPlayedOnOrWaitedFor) {
    writeTestWav(sound, 1.0, kRate);
    const auto recorder = record("out");
    const auto player = startPlayer(Route::Native, "pipewire");
    const auto mark = player->go(sound, *recorder);
    ASSERT_TRUE(mark.has_value()) << player->process().output();
    if (server->setup().kind == ServerKind::PipeWire) {
        EXPECT_EQ(runsAfter(*player, *recorder, *mark, 1.0).size(), 1u);
        EXPECT_EQ(player->engineSaid(), "");
    } else {
        EXPECT_TRUE(recorder->waitForFrames(*mark + 2 * kRate, 10s));
        EXPECT_EQ(soundRuns(recorder->samples(), *mark, kGapFrames).size(), 0u);
        EXPECT_EQ(player->engineSaid(), "drelvix: no usable sound device (PipeWire is not "
                                        "running), using the null output until one appears\n");
    }
}

} // namespace
} // namespace plenx::test

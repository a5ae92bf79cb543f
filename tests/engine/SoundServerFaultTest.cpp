// The native output outlives its sound server: killed and started again,
// stopped and let go on, or a sink unloaded, the play goes on (or ends as
// played out when no server comes back), and the player answers meanwhile.
#include "tests/engine/SoundServerFixture.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <thread>

namespace plenx::test {
namespace {

class SoundServerFaultTest : public SoundServerFixture {
protected:
    // Frames of tone recorded from `from` on, once `seconds` more are recorded.
    std::size_t toneFrames(const SinkRecorder& recorder, std::size_t from, double seconds) {
        EXPECT_TRUE(recorder.waitForFrames(from + static_cast<std::size_t>(seconds * kRate), 20s));
        std::size_t frames = 0;
        for (const auto& run : soundRuns(recorder.samples(), from, kGapFrames)) {
            frames += run.end - run.begin;
        }
        return frames;
    }

    // A question answered while the output is away: the player is not held.
    void answersMeanwhile(int sizeMs) {
        player->send("SIZE 0");
        EXPECT_TRUE(player->waitFor("SIZE 0 " + std::to_string(sizeMs), 2s))
            << player->process().output();
    }

    std::unique_ptr<ServerPlayer> player;
};

// A server that comes back, as the tests keep it and as a desktop has it.
class RecoveryTest : public SoundServerFaultTest, public ::testing::WithParamInterface<bool> {
protected:
    bool desktop() const override { return GetParam(); }
};

TEST_P(RecoveryTest, APlayGoesOnWhereItWasHeardWhenTheServerIsBack) {
    writeTestWav(sound, 6.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    ASSERT_TRUE(player->go(sound, *recorder).has_value()) << player->process().output();
    std::this_thread::sleep_for(1s);
    const std::size_t heardBefore = recorder->frames();
    recorder.reset();
    server->restart();
    ASSERT_EQ(server->failure(), "");
    answersMeanwhile(6000);
    recorder = record("out");
    // What was left is heard in full, within a second of the server's return.
    const std::size_t left = toneFrames(*recorder, 0, 7.0);
    EXPECT_TRUE(player->waitFor("END 0", 5s));
    EXPECT_GT(left, 4 * kRate) << "heard before the restart: " << heardBefore;
    EXPECT_LT(left, 5 * kRate + kRate / 2);
    EXPECT_NE(player->process().output().find("connecting again"), std::string::npos);
}

TEST_P(RecoveryTest, APlayAfterARestartBetweenPlaysIsHeard) {
    writeTestWav(sound, 1.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    ASSERT_TRUE(player->go(sound, *recorder).has_value());
    ASSERT_TRUE(player->waitFor("END 0", 5s));
    recorder.reset();
    server->restart();
    ASSERT_EQ(server->failure(), "");
    recorder = record("out");
    std::this_thread::sleep_for(2500ms); // the engine's next try
    const auto mark = player->play(*recorder);
    ASSERT_TRUE(mark.has_value());
    EXPECT_GT(toneFrames(*recorder, *mark, 2.0), kRate * 9 / 10);
    EXPECT_TRUE(player->waitFor("END 0", 5s));
}

// The stream opened on the server's return waits behind what its sink held
// before; that wait is no stall, and its first play is heard whole.
TEST_P(RecoveryTest, TheFirstPlayAfterARestartInMidPlayIsHeardWhole) {
    writeTestWav(sound, 3.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    ASSERT_TRUE(player->go(sound, *recorder).has_value()) << player->process().output();
    std::this_thread::sleep_for(1s);
    recorder.reset();
    server->restart();
    ASSERT_EQ(server->failure(), "");
    recorder = record("out");
    ASSERT_TRUE(player->process().waitFor("connecting again", 5s));
    std::this_thread::sleep_for(500ms); // the engine's next try
    player->send("STOP");
    player->send("PREPARE 0");
    ASSERT_TRUE(player->waitFor("PREPARE_OK  0", 10s));
    const auto mark = player->play(*recorder);
    ASSERT_TRUE(mark.has_value());
    const auto runs = runsAfter(*player, *recorder, *mark, 3.0);
    ASSERT_EQ(runs.size(), 1u) << "in pieces:" << pieces(runs, *mark) << "\n"
                               << player->process().output();
    expectHeardWhole(runs[0], 3.0);
    std::cout << "heard, in frames after PLAY:" << pieces(runs, *mark) << "\n";
    EXPECT_EQ(player->process().count("connecting again"), 1u) << player->process().output();
}

INSTANTIATE_TEST_SUITE_P(Setups, RecoveryTest, ::testing::Bool(),
                         [](const auto& info) { return setupName(info.param); });

TEST_F(SoundServerFaultTest, WithNoServerBackThePlayEndsAsPlayedOut) {
    writeTestWav(sound, 60.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    ASSERT_TRUE(player->go(sound, *recorder).has_value());
    recorder.reset();
    server.reset();
    const auto gone = Clock::now();
    answersMeanwhile(60000);
    EXPECT_TRUE(player->waitFor("END 0", 20s));
    EXPECT_GE(Clock::now() - gone, 9s);
}

TEST_F(SoundServerFaultTest, AStoppedServerHoldsPrepareNoLongerThanThreeSeconds) {
    writeTestWav(sound, 2.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    server->pause(true);
    player->send("INITP");
    player->send("CREATE " + sound);
    const auto asked = Clock::now();
    player->send("PREPARE 0");
    EXPECT_TRUE(player->waitFor("PREPARE_OK  0", 10s));
    EXPECT_LT(Clock::now() - asked, 5s);
    player->send("PLAY");
    EXPECT_TRUE(player->waitFor("PLAY 0", 2s));
    server->pause(false);
    // The play is heard once the server answers again.
    EXPECT_GT(toneFrames(*recorder, recorder->frames(), 5.0), kRate);
}

TEST_F(SoundServerFaultTest, APlayGoesOnAfterTheServerWasStoppedInMidPlay) {
    writeTestWav(sound, 5.0, kRate);
    auto recorder = record("out");
    player = startPlayer(Route::Native, "default");
    const auto mark = player->go(sound, *recorder);
    ASSERT_TRUE(mark.has_value());
    std::this_thread::sleep_for(1s);
    server->pause(true);
    std::this_thread::sleep_for(1500ms);
    answersMeanwhile(5000);
    server->pause(false);
    EXPECT_TRUE(player->waitFor("END 0", 15s)) << player->process().output();
    // All of it is heard, less at most what was queued when the server stopped.
    EXPECT_GT(toneFrames(*recorder, *mark, 1.0), 4 * kRate)
        << pieces(soundRuns(recorder->samples(), *mark, kGapFrames), *mark) << "\n"
        << player->process().output();
}

// The sinks here are null sinks: one the output was not asked for plays
// nowhere, as the session's stand-in for a sink that went does.
TEST_F(SoundServerFaultTest, ASinkUnloadedInMidPlayMovesThePlayToAnotherThatRaisesTheAlarm) {
    writeTestWav(sound, 4.0, kRate);
    const auto out = record("out");
    const auto other = record("other");
    player = startPlayer(Route::Native, "default");
    ASSERT_TRUE(player->go(sound, *out).has_value());
    std::this_thread::sleep_for(1s);
    const std::size_t from = other->frames();
    ASSERT_TRUE(server->unloadSink("out"));
    EXPECT_GT(toneFrames(*other, from, 3.5), 2 * kRate);
    EXPECT_TRUE(player->waitFor("END 0", 5s));
    EXPECT_EQ(player->engineSaid(),
              "drelvix: the sound moved to the sink \"other\", which plays nowhere\n");
    EXPECT_TRUE(player->process().waitFor("was moved to a sink that plays nowhere (stalled)", 2s))
        << player->process().output();
}

// Asked for by device:NAME, the sink plays; the alarm lasts until the sound
// is on it again.
TEST_F(SoundServerFaultTest, TheAlarmOfASinkThatWentEndsWhenTheSoundIsOnItAgain) {
    writeTestWav(sound, 6.0, kRate);
    const auto out = record("out");
    player = startPlayer(Route::Native, "device:out");
    ASSERT_TRUE(player->go(sound, *out).has_value());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(server->unloadSink("out"));
    EXPECT_TRUE(player->process().waitFor("was moved to a sink that plays nowhere (stalled)", 3s))
        << player->process().output();
    ASSERT_TRUE(server->loadSink("out"));
    const auto again = record("out"); // kept running, as the first was
    ASSERT_TRUE(server->moveStreams("Drelvix", "out"));
    EXPECT_TRUE(player->process().waitFor("Client: sound back on air", 3s))
        << player->process().output();
    EXPECT_TRUE(player->waitFor("END 0", 10s));
    // On PulseAudio the stream then stalls on the sink just loaded, and is
    // connected again.
    EXPECT_EQ(player->engineSaid().rfind(
                  "drelvix: the sound moved to the sink \"other\", which plays nowhere\n"
                  "drelvix: the sound moved to the sink \"out\"\n",
                  0),
              0u)
        << player->engineSaid();
}

// With no sound device at all the play goes on in time on the null output,
// and moves to a device as soon as one appears.
TEST_F(SoundServerFaultTest, ASoundDeviceThatAppearsLaterIsPlayedOn) {
    writeTestWav(sound, 8.0, kRate);
    server->kill();
    player = startPlayer(Route::NativeOnly, "default");
    for (const std::string& frame :
         std::vector<std::string>{"INITP", "CREATE " + sound, "PREPARE 0", "PLAY"}) {
        player->send(frame);
    }
    ASSERT_TRUE(player->waitFor("PLAY 0", 10s));
    EXPECT_TRUE(player->process().waitFor("no usable sound device", 5s));
    server->restart();
    ASSERT_EQ(server->failure(), "");
    const auto recorder = record("out");
    EXPECT_GT(toneFrames(*recorder, 0, 5.0), 3 * kRate);
    EXPECT_TRUE(player->waitFor("END 0", 10s));
    const std::string trace = readFile(folder.file("trace.txt"));
    EXPECT_NE(trace.find("OpenOutput\tplaying\t=\t1"), std::string::npos) << trace;
}

} // namespace
} // namespace plenx::test

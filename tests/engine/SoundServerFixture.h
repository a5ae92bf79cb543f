// A sound server of the test's own (the one PLENX_SOUND_SERVER names) with two
// null sinks, "out" and "other", whose monitors are recorded, and the real
// player on it.
#pragma once

#include "tests/engine/ServerPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace plenx::test {

using namespace std::chrono_literals;

constexpr int kRate = PulseServer::kRate;
// Shorter silences are a tone's zero crossings (also while its level ramps
// up), not gaps: longer than half a period of 440 Hz.
constexpr std::size_t kGapFrames = kRate / 500;
// The level ramps at the start and end of a play.
constexpr std::size_t kLengthTolerance = kRate * 10 / 1000;
// The machines that run the tests are shared with builds, virtual, and hold a
// real-time thread up for 10 to 40 ms at times (a 1 ms SCHED_FIFO timer beside
// these tests wakes that late). Through ALSA the device's short default period
// gaps there, and so does PipeWire's graph at the engine's default cycle
// (10.7 ms), as the graph waits for no client. Cases that hear a play whole ask
// for what such a machine sustains; the defaults are measured by the
// sound-server benchmark, and the changes' promptness by ChangeTest.
constexpr int kSharedMachineLatencyMs = 100;
constexpr int kSharedMachineCycleMs = 43; // PipeWire's longest cycle, 2048 frames

// "begin-end" of each run, in frames after the mark.
inline std::string pieces(const std::vector<SoundRun>& runs, std::size_t mark) {
    std::string text;
    for (const auto& run : runs) {
        text += " " + std::to_string(run.begin - mark) + "-" + std::to_string(run.end - mark);
    }
    return text;
}

// The whole sound was heard, and not stretched by a stall: at least its length
// less the level ramps, and well under a second more.
inline void expectHeardWhole(const SoundRun& run, double seconds) {
    const auto frames = static_cast<double>(run.end - run.begin);
    EXPECT_GE(frames, seconds * kRate - kLengthTolerance);
    EXPECT_LT(frames, (seconds + 0.5) * kRate);
}

class SoundServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const ServerSetup setup{testedServer(), desktop()};
        if (!PulseServer::installed(setup.kind)) {
            GTEST_SKIP() << serverName(setup.kind) << " is not installed";
        }
        server = std::make_unique<PulseServer>(std::vector<std::string>{"out", "other"}, setup);
        ASSERT_EQ(server->failure(), "");
    }

    // The server as a desktop has it (see ServerSetup), for the main cases.
    virtual bool desktop() const { return false; }

    // The latency a shared machine sustains on `route` (0: the engine's own).
    int sustainedLatencyMs(Route route) const {
        if (route == Route::Alsa) {
            return kSharedMachineLatencyMs;
        }
        const bool pipeWireNatively =
            server->setup().kind == ServerKind::PipeWire && route != Route::PulseProtocol;
        return pipeWireNatively ? kSharedMachineCycleMs : 0;
    }

    // `latencyMs` 0: the engine's default; none: what the machine sustains.
    std::unique_ptr<ServerPlayer> startPlayer(Route route, const std::string& output,
                                              std::optional<int> latencyMs = std::nullopt) {
        auto player = std::make_unique<ServerPlayer>(*server, route, output, true, folder,
                                                     latencyMs.value_or(sustainedLatencyMs(route)));
        std::string why;
        EXPECT_TRUE(player->connected(why)) << why;
        return player;
    }

    std::unique_ptr<SinkRecorder> record(const std::string& sink) {
        auto recorder = std::make_unique<SinkRecorder>(*server, sink, folder);
        // A desktop's sink stays suspended until something plays.
        if (!desktop()) {
            EXPECT_TRUE(recorder->waitForFrames(kRate / 10, 10s)) << "the recorder did not start";
        }
        return recorder;
    }

    // The sound runs recorded from `mark` on, once the player has said END
    // and the recording holds `seconds` of sound after the mark, and more.
    static std::vector<SoundRun> runsAfter(ServerPlayer& player, const SinkRecorder& recorder,
                                           std::size_t mark, double seconds) {
        EXPECT_TRUE(player.ended(std::chrono::seconds(static_cast<int>(seconds) + 10)));
        EXPECT_TRUE(
            recorder.waitForFrames(mark + static_cast<std::size_t>((seconds + 0.5) * kRate), 10s));
        return soundRuns(recorder.samples(), mark, kGapFrames);
    }

    std::unique_ptr<PulseServer> server;
    TempDir folder;
    std::string sound = folder.file("tone.wav");
};

// A case run on the server as the tests keep it and as a desktop has it.
template <typename Case>
class OnBothSetups : public SoundServerFixture,
                     public ::testing::WithParamInterface<std::tuple<Case, bool>> {
protected:
    static const Case& theCase() { return std::get<0>(OnBothSetups::GetParam()); }
    bool desktop() const override { return std::get<1>(OnBothSetups::GetParam()); }
};

inline std::string setupName(bool desktop) {
    return desktop ? "Desktop" : "Kept";
}

} // namespace plenx::test

// The real player on a PulseAudio daemon of its own (null sinks, recorded
// through their monitors), reaching it through ALSA's pulse plugin and through
// the engine's native output, side by side in one run:
//  - delay from the player's PLAY reply to the first sound, first play after
//    start-up and later plays, on the recording's own clock;
//  - CPU time of the player and of the daemon while a tone plays;
//  - gaps in a long tone while two processes keep both cores busy, with and
//    without real-time priority (two players at once, natively, on two sinks).
// Usage: sound_server_bench [minutes of the gap run, default 10] [plays, default 10]
#include "tests/engine/ServerPlayer.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

using namespace plenx::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = PulseServer::kRate;
constexpr std::size_t kGapFrames = kRate / 500;

double frameMs(double frames) {
    return frames * 1000.0 / kRate;
}

// User and system time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i >= 14) {
            ticks += std::stod(field); // utime, stime
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void summary(const char* route, const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-7s %-34s n=%3zu  min %7.1f  median %7.1f  max %7.1f\n", route, what,
                values.size(), values.front(), values[values.size() / 2], values.back());
}

// Thrown, so that the daemon and the players end with their owners.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

std::unique_ptr<ServerPlayer> startPlayer(const PulseServer& server, Route route,
                                          const std::string& output, bool high,
                                          const TempDir& folder) {
    auto player = std::make_unique<ServerPlayer>(server, route, output, high, folder);
    std::string why;
    if (!player->connected(why)) {
        fail(why);
    }
    return player;
}

// The delay from the mark to the first sound after it, in milliseconds.
double delayMs(ServerPlayer& player, const SinkRecorder& recorder, std::size_t mark,
               double seconds) {
    // Each gap stretches the play: at normal priority on a busy machine by
    // several per cent.
    if (!player.ended(std::chrono::seconds(static_cast<int>(seconds * 1.5) + 30))) {
        fail("a play did not end");
    }
    if (!recorder.waitForFrames(mark + static_cast<std::size_t>((seconds + 0.5) * kRate), 30s)) {
        fail("the recording fell behind");
    }
    const auto runs = soundRuns(recorder.samples(), mark, kGapFrames);
    if (runs.empty()) {
        fail("a play was not heard");
    }
    return frameMs(static_cast<double>(runs.front().begin - mark));
}

void cue(const PulseServer& server, Route route, int plays) {
    TempDir folder;
    const std::string blip = folder.file("blip.wav");
    writeTestWav(blip, 0.3, kRate);
    const SinkRecorder recorder(server, "out", folder);
    recorder.waitForFrames(kRate / 10, 10s);
    const auto player = startPlayer(server, route, "default", true, folder);
    const auto first = player->go(blip, recorder);
    const double firstMs = delayMs(*player, recorder, first.value_or(0), 0.3);
    std::vector<double> later;
    for (int i = 1; i < plays; ++i) {
        const auto mark = player->play(recorder);
        later.push_back(delayMs(*player, recorder, mark.value_or(0), 0.3));
    }
    summary(routeName(route), "PLAY to sound, first play (ms)", {firstMs});
    summary(routeName(route), "PLAY to sound, later plays (ms)", later);
}

void cpu(const PulseServer& server, Route route) {
    TempDir folder;
    const std::string tone = folder.file("tone.wav");
    writeTestWav(tone, 10.0, kRate);
    const SinkRecorder recorder(server, "out", folder);
    recorder.waitForFrames(kRate / 10, 10s);
    const auto player = startPlayer(server, route, "default", true, folder);
    const double playerBefore = cpuSeconds(player->process().pid());
    const double serverBefore = cpuSeconds(server.pid());
    const auto start = Clock::now();
    const auto mark = player->go(tone, recorder);
    delayMs(*player, recorder, mark.value_or(0), 10.0);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "%-7s CPU from Go to the end of a 10 s tone: player %.1f%%, server %.1f%% of one core\n",
        routeName(route), 100 * (cpuSeconds(player->process().pid()) - playerBefore) / wall,
        100 * (cpuSeconds(server.pid()) - serverBefore) / wall);
}

void gaps(const PulseServer& server, double minutes) {
    TempDir folder;
    TempDir folderRt;
    const std::string tone = folder.file("long.wav");
    writeTestWav(tone, minutes * 60.0, kRate, 1);
    const SinkRecorder normal(server, "out", folder);
    const SinkRecorder realtime(server, "other", folderRt);
    normal.waitForFrames(kRate / 10, 10s);
    realtime.waitForFrames(kRate / 10, 10s);
    const auto playerNormal = startPlayer(server, Route::Native, "device:out", false, folder);
    const auto playerRt = startPlayer(server, Route::Native, "device:other", true, folderRt);
    const ChildProcess spin1({"/bin/sh", "-c", "while :; do :; done"}, {});
    const ChildProcess spin2({"/bin/sh", "-c", "while :; do :; done"}, {});
    const auto markNormal = playerNormal->go(tone, normal);
    const auto markRt = playerRt->go(tone, realtime);
    for (auto [player, recorder, mark, name] :
         {std::tuple{playerNormal.get(), &normal, markNormal, "normal priority"},
          std::tuple{playerRt.get(), &realtime, markRt, "real-time (HIGH)"}}) {
        delayMs(*player, *recorder, mark.value_or(0), minutes * 60.0);
        const auto runs = soundRuns(recorder->samples(), mark.value_or(0), kGapFrames);
        double missing = 0;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            missing += frameMs(static_cast<double>(runs[i].begin - runs[i - 1].end));
        }
        std::printf("Native  %-17s %.1f min, both cores busy: %zu gaps, %.1f ms missing\n", name,
                    minutes, runs.size() - 1, missing);
    }
}

} // namespace

void run(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int plays = argc > 2 ? std::atoi(argv[2]) : 10;
    if (!PulseServer::installed()) {
        fail("pulseaudio is not installed");
    }
    const PulseServer server({"out", "other"});
    if (!server.failure().empty()) {
        fail(server.failure());
    }
    for (const Route route : {Route::Alsa, Route::Native}) {
        cue(server, route, plays);
    }
    for (const Route route : {Route::Alsa, Route::Native}) {
        cpu(server, route);
    }
    gaps(server, minutes);
}

int main(int argc, char** argv) {
    try {
        run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "sound_server_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}

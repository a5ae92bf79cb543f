// The real player on a sound server of its own (the one PLENX_SOUND_SERVER
// names: pulseaudio, the default, or pipewire; null sinks at 48 kHz, recorded
// through their monitors), side by side with mpv on the same server, in one run:
//  - delay from the player's PLAY reply to the first sound, first play after
//    start-up and later plays, through ALSA's pulse plugin and natively;
//  - whole-system CPU (player plus the server: the daemon, or pipewire and
//    pipewire-pulse) while a 44.1 kHz tone plays to a
//    48 kHz sink: the player through ALSA and natively, and mpv;
//  - the delay of each change until it is heard, natively;
//  - gaps, underflows and sound missing in a long tone while two processes
//    keep both cores busy: the player natively at normal priority and with
//    HIGH, and mpv, all three at once on three sinks;
//  - beside them, the player natively at normal priority while eight other
//    players load eight uncached five-minute files with normalisation on,
//    measuring them, and alone, the gaps also counted over the seconds of
//    the measuring.
// Usage: sound_server_bench [--gaps-only | --measuring-only | --changes-only]
//                           [minutes of the gap run, default 10]
//                           [rounds of each change, default 25] [plays, default 10]
// mpv is installed by `scripts/install-deps --bench`.
#include "tests/engine/ChangeDelay.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

using namespace plenx::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = PulseServer::kRate;
constexpr std::size_t kGapFrames = kRate / 500;
constexpr const char* kMpv = "/usr/bin/mpv";
// What mpv says on each underrun of its output.
constexpr const char* kMpvUnderrun = "underrun detected";
// Files measured while a player plays, and how long that play is: the
// measuring must end well within it.
constexpr int kMeasured = 8;
constexpr double kMeasuredSeconds = 300;
constexpr double kMeasuringPlaySeconds = 60;
constexpr int kMeasuringPairs = 2;
// CPU is taken over a window of a play, past its start-up.
constexpr auto kCpuLead = 3s;
constexpr auto kCpuWindow = 20s;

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

double serverSeconds(const PulseServer& server) {
    double seconds = 0;
    for (const pid_t pid : server.pids()) {
        seconds += cpuSeconds(pid);
    }
    return seconds;
}

void summary(const char* route, const std::string& what, std::vector<double> values) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    const auto p99 = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    std::printf("%-7s %-34s n=%3zu  min %6.1f  median %6.1f  p99 %6.1f  max %6.1f\n", route,
                what.c_str(), values.size(), values.front(), values[values.size() / 2],
                values[p99 - 1], values.back());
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

// mpv playing `sound` to `sink` at normal priority, saying only warnings and
// errors (its underruns among them) in the folder's "mpv.txt"; on PipeWire
// through its own PipeWire output, as the player plays there natively.
std::unique_ptr<ChildProcess> startMpv(const PulseServer& server, const std::string& sink,
                                       const std::string& sound, const TempDir& folder) {
    if (::access(kMpv, X_OK) != 0) {
        fail("mpv is not installed (scripts/install-deps --bench)");
    }
    ChildOptions options;
    options.setEnv = server.clientEnv();
    options.setEnv.emplace_back("HOME", folder.path());
    options.outputFile = folder.file("mpv.txt");
    const std::string ao = server.setup().kind == ServerKind::PipeWire ? "pipewire" : "pulse";
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{kMpv, "--no-config", "--no-video", "--ao=" + ao,
                                 "--audio-device=" + ao + "/" + sink, "--msg-level=all=warn",
                                 sound},
        options);
}

// Each gap stretches a play: at normal priority on a busy machine by several per cent.
std::chrono::milliseconds endLimit(double seconds) {
    return std::chrono::seconds(static_cast<int>(seconds * 1.5) + 30);
}

// The sound runs of a play of `seconds` from `mark` on, once the recording holds it all.
std::vector<SoundRun> playRuns(const SinkRecorder& recorder, std::size_t mark, double seconds) {
    if (!recorder.waitForFrames(mark + static_cast<std::size_t>((seconds + 0.5) * kRate), 30s)) {
        fail("the recording fell behind");
    }
    return soundRuns(recorder.samples(), mark, kGapFrames);
}

// The delay from the mark to the first sound after it, in milliseconds.
double delayMs(ServerPlayer& player, const SinkRecorder& recorder, std::size_t mark,
               double seconds) {
    if (!player.ended(endLimit(seconds))) {
        fail("a play did not end");
    }
    const auto runs = playRuns(recorder, mark, seconds);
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

// CPU of `player` (none: -1) and of the daemon over a window of a play, in
// per cent of one core.
void printCpu(const std::string& who, pid_t player, const PulseServer& server) {
    std::this_thread::sleep_for(kCpuLead);
    const double playerBefore = player > 0 ? cpuSeconds(player) : 0;
    const double serverBefore = serverSeconds(server);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double playerPercent = player > 0 ? 100 * (cpuSeconds(player) - playerBefore) / wall : 0;
    const double serverPercent = 100 * (serverSeconds(server) - serverBefore) / wall;
    std::printf("%-24s player %5.2f %%  server %5.2f %%  together %5.2f %% of one core\n",
                who.c_str(), playerPercent, serverPercent, playerPercent + serverPercent);
}

void cpu(const PulseServer& server) {
    TempDir folder;
    const std::string tone = folder.file("tone.wav");
    writeTestWav(tone, std::chrono::duration<double>(kCpuLead + kCpuWindow).count() + 10, 44100);
    // Keeps the sink running, with or without a player.
    const SinkRecorder recorder(server, "out", folder);
    recorder.waitForFrames(kRate / 10, 10s);
    std::printf("CPU over %lld s while a 44.1 kHz stereo tone plays to a 48 kHz sink:\n",
                static_cast<long long>(kCpuWindow.count()));
    printCpu("nothing playing", -1, server);
    for (const Route route : {Route::Alsa, Route::Native}) {
        const auto player = startPlayer(server, route, "default", true, folder);
        player->go(tone, recorder);
        printCpu(std::string(routeName(route)) + " (HIGH)", player->process().pid(), server);
    }
    const auto mpv = startMpv(server, "out", tone, folder);
    printCpu("mpv", mpv->pid(), server);
}

void changes(const PulseServer& server, int rounds) {
    for (const auto& change : playerChanges()) {
        TempDir folder;
        const std::string tone = folder.file("tone.wav");
        writeTestWav(tone, std::max(60.0, 2.0 * rounds), kRate);
        const SinkRecorder recorder(server, "out", folder);
        recorder.waitForFrames(kRate / 10, 10s);
        const auto player = startPlayer(server, Route::Native, "default", true, folder);
        player->go(tone, recorder);
        std::vector<double> delays;
        for (int round = 0; round < rounds; ++round) {
            if (const auto delay = changeDelay(*player, recorder, change)) {
                delays.push_back(frameMs(static_cast<double>(*delay)));
            }
        }
        if (delays.size() < static_cast<std::size_t>(rounds)) {
            std::printf("Native  %s not heard, or the player did not settle, in %zu rounds\n",
                        change.frame.c_str(), rounds - delays.size());
        }
        if (delays.empty()) {
            continue;
        }
        summary(routeName(Route::Native), change.frame + " heard after (ms)", delays);
    }
}

void printGaps(const char* who, double minutes, const char* load, const std::vector<SoundRun>& runs,
               std::size_t underflows) {
    double missing = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        missing += frameMs(static_cast<double>(runs[i].begin - runs[i - 1].end));
    }
    std::printf("%-24s %.1f min, %-27s %4zu gaps, %4zu underflows, %8.1f ms missing\n", who,
                minutes, load, runs.size() > 0 ? runs.size() - 1 : 0, underflows, missing);
}

void gaps(const PulseServer& server, double minutes) {
    const double seconds = minutes * 60.0;
    TempDir folder;
    TempDir folderRt;
    TempDir folderMpv;
    const std::string tone = folder.file("long.wav");
    writeTestWav(tone, seconds, kRate, 1);
    const SinkRecorder normal(server, "out", folder);
    const SinkRecorder realtime(server, "other", folderRt);
    const SinkRecorder mpvRecorder(server, "mpv", folderMpv);
    for (const SinkRecorder* recorder : {&normal, &realtime, &mpvRecorder}) {
        recorder->waitForFrames(kRate / 10, 10s);
    }
    const auto playerNormal = startPlayer(server, Route::Native, "device:out", false, folder);
    const auto playerRt = startPlayer(server, Route::Native, "device:other", true, folderRt);
    const ChildProcess spin1({"/bin/sh", "-c", "while :; do :; done"}, {});
    const ChildProcess spin2({"/bin/sh", "-c", "while :; do :; done"}, {});
    const auto markNormal = playerNormal->go(tone, normal);
    const auto markRt = playerRt->go(tone, realtime);
    const std::size_t markMpv = mpvRecorder.frames();
    const auto mpv = startMpv(server, "mpv", tone, folderMpv);
    for (auto [player, recorder, mark, name] :
         {std::tuple{playerNormal.get(), &normal, markNormal, "Native, normal priority"},
          std::tuple{playerRt.get(), &realtime, markRt, "Native, real-time (HIGH)"}}) {
        if (!player->ended(endLimit(seconds))) {
            fail("a play did not end");
        }
        printGaps(name, minutes, "both cores busy:", playRuns(*recorder, mark.value_or(0), seconds),
                  player->underflows());
    }
    if (mpv->wait(endLimit(seconds)) != 0) {
        fail("mpv failed: " + mpv->output());
    }
    printGaps("mpv, normal priority", minutes,
              "both cores busy:", playRuns(mpvRecorder, markMpv, seconds),
              mpv->count(kMpvUnderrun));
}

// A player that loads one file, with normalisation on and a cache of its own,
// as an operator's next items load on air: it measures the file before it
// answers PREPARE_OK.
class Loader {
public:
    Loader(const std::string& sound, const TempDir& cache) {
        folder_.write("tonbreq.ini", configText("127.0.0.1", listener_.port(), 6));
        process_.emplace(folder_, "",
                         PlayerProcess::Environment{{"DRELVIX_OUTPUT", "null"},
                                                    {"DRELVIX_LOUDNESS", "-23"},
                                                    {"XDG_CACHE_HOME", cache.path()}});
        conn_ = listener_.accept(10s);
        if (conn_ < 0) {
            fail("a loading player did not connect: " + process_->output());
        }
        peer_.emplace(conn_);
        for (const std::string& frame :
             {std::string("<INITP>"), "<CREATE " + sound + ">", std::string("<PREPARE 0>")}) {
            peer_->send(frame);
        }
    }
    ~Loader() {
        if (conn_ >= 0) {
            ::close(conn_);
        }
    }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    bool prepared(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (const auto frame = peer_->next(
                   std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
            if (frame->starts_with("PREPARE_OK")) {
                return true;
            }
        }
        return false;
    }

private:
    TempDir folder_;
    TestListener listener_;
    std::optional<PlayerProcess> process_;
    int conn_ = -1;
    std::optional<FrameReader> peer_;
};

// The gaps of `runs` that begin between the frames `from` and `to`, and the
// sound they leave out (ms).
std::pair<std::size_t, double> gapsWithin(const std::vector<SoundRun>& runs, std::size_t from,
                                          std::size_t to) {
    std::size_t gaps = 0;
    double missing = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i - 1].end >= from && runs[i - 1].end <= to) {
            ++gaps;
            missing += frameMs(static_cast<double>(runs[i].begin - runs[i - 1].end));
        }
    }
    return {gaps, missing};
}

// The player at normal priority while eight other players measure eight
// uncached five-minute files, then alone; the second play's gaps are counted
// over the same seconds as the first's measuring. Other sessions on the
// machine load both alike, the more so as the rounds alternate.
void measuring(const PulseServer& server) {
    TempDir sounds;
    const std::string tone = sounds.file("tone.wav");
    writeTestWav(tone, kMeasuringPlaySeconds, kRate, 1);
    std::vector<std::string> measured;
    for (int k = 0; k < kMeasured; ++k) {
        measured.push_back(sounds.file("item" + std::to_string(k) + ".wav"));
        writeTestWav(measured.back(), kMeasuredSeconds, 44100);
    }
    const double minutes = kMeasuringPlaySeconds / 60.0;
    // The measuring's seconds, in frames from the play's start.
    std::size_t windowFrom = 0;
    std::size_t windowTo = 0;
    for (int round = 0; round < 2 * kMeasuringPairs; ++round) {
        const bool loading = round % 2 == 0;
        TempDir folder;
        const TempDir cache;
        const SinkRecorder recorder(server, "out", folder);
        recorder.waitForFrames(kRate / 10, 10s);
        const auto player = startPlayer(server, Route::Native, "device:out", false, folder);
        const std::size_t mark = player->go(tone, recorder).value_or(0);
        if (loading) {
            windowFrom = recorder.frames() - mark;
            std::vector<std::unique_ptr<Loader>> loaders;
            for (const std::string& sound : measured) {
                loaders.push_back(std::make_unique<Loader>(sound, cache));
            }
            for (const auto& loader : loaders) {
                if (!loader->prepared(
                        std::chrono::seconds(static_cast<int>(kMeasuringPlaySeconds)))) {
                    fail("a loading player did not answer PREPARE_OK during the play");
                }
            }
            windowTo = recorder.frames() - mark;
        }
        if (!player->ended(endLimit(kMeasuringPlaySeconds))) {
            fail("a play did not end");
        }
        const auto runs = playRuns(recorder, mark, kMeasuringPlaySeconds);
        printGaps("Native, normal priority", minutes,
                  loading ? "8 files measured:" : "nothing measured:", runs, player->underflows());
        const auto [gaps, missing] = gapsWithin(runs, mark + windowFrom, mark + windowTo);
        char window[40];
        std::snprintf(window, sizeof window, "in the measuring's %.1f-%.1f s:",
                      frameMs(static_cast<double>(windowFrom)) / 1000.0,
                      frameMs(static_cast<double>(windowTo)) / 1000.0);
        std::printf("%-24s %-36s %4zu gaps, %16s %8.1f ms missing\n", "", window, gaps, "",
                    missing);
    }
}

} // namespace

void run(int argc, char** argv) {
    const bool gapsOnly = argc > 1 && std::strcmp(argv[1], "--gaps-only") == 0;
    const bool measuringOnly = argc > 1 && std::strcmp(argv[1], "--measuring-only") == 0;
    const bool changesOnly = argc > 1 && std::strcmp(argv[1], "--changes-only") == 0;
    const int first = gapsOnly || measuringOnly || changesOnly ? 2 : 1;
    const double minutes = argc > first ? std::atof(argv[first]) : 10.0;
    const int rounds = argc > first + 1 ? std::atoi(argv[first + 1]) : 25;
    const int plays = argc > first + 2 ? std::atoi(argv[first + 2]) : 10;
    if (!PulseServer::installed(testedServer())) {
        fail(std::string(serverName(testedServer())) + " is not installed");
    }
    const PulseServer server({"out", "other", "mpv"});
    if (!server.failure().empty()) {
        fail(server.failure());
    }
    if (changesOnly) {
        changes(server, rounds);
        return;
    }
    if (!gapsOnly && !measuringOnly) {
        for (const Route route : {Route::Alsa, Route::Native}) {
            cue(server, route, plays);
        }
        cpu(server);
        changes(server, rounds);
    }
    if (!measuringOnly) {
        gaps(server, minutes);
    }
    measuring(server);
}

int main(int argc, char** argv) {
    // Lines as they come, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "sound_server_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}

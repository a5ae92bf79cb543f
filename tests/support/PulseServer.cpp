/*
 * Runs a private sound server, steers it through pactl, and records and measures what its sinks
 * play. Both kinds of server share one start sequence: launch, wait for the sinks, set the
 * default. A step that fails leaves its reason in failure_ and the steps after it are skipped;
 * nothing is thrown for it. Sockets, pid file and logs live in runtime_, which outlasts a restart,
 * so clients find the new server at the old address. PipeWire is held as the child process stack_,
 * PulseAudio as the bare pid_ of a daemon, and ending or pausing asks stack_ first.
 */
#include "tests/support/PulseServer.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDaemon = "/usr/bin/pulseaudio";
// installed() needs all four; startPipeWire() takes the session bus runner by its position, 3, so
// the order matters.
constexpr const char* kPipeWire[] = {"/usr/bin/pipewire", "/usr/bin/wireplumber",
                                     "/usr/bin/pipewire-pulse", "/usr/bin/dbus-run-session"};

// A zombie counts as ended: it keeps its /proc entry until its parent collects it, and end() would
// go on waiting for it. The fields are split at blanks, so this holds for program names without
// one.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

std::string rateText() {
    return std::to_string(PulseServer::kRate);
}

} // namespace

const char* serverName(ServerKind kind) {
    return kind == ServerKind::PipeWire ? "pipewire" : "pulseaudio";
}

// Any value other than "pipewire" selects PulseAudio, a misspelt one too.
ServerKind testedServer() {
    const char* name = std::getenv("PLENX_SOUND_SERVER");
    return name != nullptr && std::string(name) == serverName(ServerKind::PipeWire)
               ? ServerKind::PipeWire
               : ServerKind::PulseAudio;
}

bool PulseServer::installed(ServerKind kind) {
    if (kind == ServerKind::PulseAudio) {
        return ::access(kDaemon, X_OK) == 0;
    }
    return std::all_of(std::begin(kPipeWire), std::end(kPipeWire),
                       [](const char* program) { return ::access(program, X_OK) == 0; });
}

PulseServer::PulseServer(const std::vector<std::string>& sinks, ServerSetup setup)
    : sinks_(sinks), setup_(setup) {
    start();
    // Only the constructor waits for the sinks to suspend; after restart() they may still be idle.
    if (failure_.empty() && setup_.desktop) {
        awaitSinks(true);
    }
}

void PulseServer::start() {
    failure_.clear();
    if (setup_.kind == ServerKind::PulseAudio) {
        startPulseAudio();
    } else {
        startPipeWire();
    }
    // PipeWire lists a sink a moment after it was loaded, and takes a
    // default once wireplumber is ready.
    if (failure_.empty()) {
        awaitSinks(false);
    }
    // Retried every 20 ms, as the server may refuse the default at first. The first sink is taken
    // with front(), so at least one name must have been given.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (failure_.empty() && !pactl({"set-default-sink", sinks_.front()})) {
        if (std::chrono::steady_clock::now() > end) {
            failure_ = "no default sink";
        }
        std::this_thread::sleep_for(20ms);
    }
}

void PulseServer::startPulseAudio() {
    // Forgets an earlier daemon, so that after a failed start end() finds nothing to signal.
    pid_ = -1;
    // The daemon must not exit while no client is connected, and -n skips the installed start-up
    // script, so that just the modules named here are loaded.
    std::vector<std::string> argv = {kDaemon, "--daemonize=yes", "--exit-idle-time=-1", "-n",
                                     "--load=module-native-protocol-unix"};
    if (setup_.desktop) {
        // A desktop's idle sinks suspend (after five seconds there; one here).
        argv.insert(argv.end(), {"--realtime=no", "--high-priority=no",
                                 "--load=module-suspend-on-idle timeout=1"});
    }
    for (const auto& sink : sinks_) {
        argv.push_back("--load=module-null-sink sink_name=" + sink + " rate=" + rateText());
    }
    ChildOptions options;
    options.setEnv = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"HOME", runtime_.path()}};
    options.errorFile = runtime_.file("daemon.txt");
    ChildProcess starter(argv, options);
    // With --daemonize the started process returns once the daemon is up or has failed. A time-out
    // yields an empty optional, which also differs from 0 and so counts as failure.
    if (starter.wait(30s) != 0) {
        failure_ = "pulseaudio did not start: " + starter.output();
        return;
    }
    // The daemon is not the process started above, so its pid comes from its own file. A missing
    // file leaves pid_ at -1 and an unreadable number makes it 0; the test below catches both.
    std::ifstream(runtime_.file("pulse/pid")) >> pid_;
    if (pid_ <= 0) {
        failure_ = "pulseaudio left no pid file";
        return;
    }
    if (setup_.desktop) {
        return;
    }
    inRealTime();
}

// The main threads, which take the clients' sound, in real time like the
// sink threads (PipeWire's data loops already are), as a desktop's sound
// server moves its clients' sound (PipeWire's data loop, through rtkit): what
// a test measures is the client, not a server starved by the machine's other
// load.
void PulseServer::inRealTime() const {
    sched_param param{};
    param.sched_priority = 5;
    for (const pid_t pid : pids()) {
        ::sched_setscheduler(pid, SCHED_RR, &param);
    }
}

// Its own session bus, and no configuration but the installed one: what a
// desktop's login starts, in the test's folder.
void PulseServer::startPipeWire() {
    // A socket left by a stack that was killed would let wireplumber start
    // before pipewire listens.
    ::unlink(runtime_.file("pipewire-0").c_str());
    ChildOptions options;
    options.setEnv = {{"XDG_RUNTIME_DIR", runtime_.path()},
                      {"HOME", runtime_.path()},
                      {"XDG_CONFIG_HOME", runtime_.file("config")},
                      {"XDG_STATE_HOME", runtime_.file("state")}};
    options.outputFile = runtime_.file("daemon.txt");
    // Time for the session to end in order after SIGTERM; end() goes round it when the signal is
    // SIGKILL.
    options.stopGrace = 5s;
    // The bus lasts as long as the shell it runs, and the final wait keeps that shell there while
    // the three programs run in the background. They stay in the child's process group, which
    // pids(), pause() and end() rely on.
    stack_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPipeWire[3], "--", "/bin/sh", "-c",
                                 // wireplumber ends when it finds no pipewire.
                                 "pipewire & until [ -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; "
                                 "do sleep 0.01; done; wireplumber & pipewire-pulse & wait"},
        options);
    // pipewire-pulse has no start-up result to wait for, so it counts as up when a client's
    // request is answered.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!pactl({"info"})) {
        if (std::chrono::steady_clock::now() > end) {
            failure_ = "pipewire-pulse did not answer: " + stack_->output();
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    // PulseAudio gets its sinks on the command line; here they are loaded through the running
    // server, and again on each restart, since they end with the stack.
    for (const auto& sink : sinks_) {
        if (!loadSink(sink)) {
            failure_ = "no null sink " + sink;
            return;
        }
    }
    if (!setup_.desktop) {
        inRealTime();
    }
}

// A non-zero exit, a death by signal and ten seconds without an end all give nothing. Success with
// no output is an empty string, not nothing, so callers test whether there is a value and not
// whether there is text.
std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
    ChildOptions options;
    options.setEnv = clientEnv();
    options.outputFile = runtime_.file("pactl.txt");
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv, options);
    if (run.wait(10s) != 0) {
        return std::nullopt;
    }
    return run.output();
}

void PulseServer::awaitSinks(bool suspended) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const auto sinks = pactl({"list", "short", "sinks"});
        // The short list has one line per sink, so the line feeds are the sinks. The number must
        // match exactly, and for `suspended` a single sink still RUNNING or IDLE keeps the wait
        // going. A failed pactl is simply tried again.
        if (sinks &&
            std::count(sinks->begin(), sinks->end(), '\n') ==
                static_cast<std::ptrdiff_t>(sinks_.size()) &&
            (!suspended || (sinks->find("RUNNING") == std::string::npos &&
                            sinks->find("IDLE") == std::string::npos))) {
            return;
        }
        if (std::chrono::steady_clock::now() > end) {
            failure_ = std::string(suspended ? "the idle sinks did not suspend: "
                                             : "the sinks did not come: ") +
                       sinks.value_or("");
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::vector<pid_t> PulseServer::pids() const {
    if (setup_.kind == ServerKind::PulseAudio) {
        return {pid_};
    }
    // Found by process group, the fifth field of /proc/PID/stat, because the test knows only the
    // pid of the session's first process. Entries that are no process, or one that has just ended,
    // fail to parse and are passed over. wireplumber is left out, as it carries no sound.
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        pid_t parent = 0, group = 0;
        if (stat >> pid >> name >> state >> parent >> group && stack_ && group == stack_->pid() &&
            (name == "(pipewire)" || name == "(pipewire-pulse)")) {
            found.push_back(std::stoi(pid));
        }
    }
    return found;
}

PulseServer::~PulseServer() {
    end(SIGTERM);
}

// With SIGTERM the server may shut down in order; with SIGKILL it gets no chance to. A daemon
// stopped by pause() is continued first, since a stopped process does not act on SIGTERM. Calling
// this again is harmless: both handles are cleared at the end.
void PulseServer::end(int signal) {
    if (stack_) {
        // The whole group is killed before the reset, whose destructor would otherwise begin with
        // SIGTERM and the five seconds of grace.
        if (signal == SIGKILL) {
            stack_->signal(SIGCONT);
            ::kill(-stack_->pid(), SIGKILL);
        }
        stack_.reset();
        return;
    }
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGCONT);
    ::kill(pid_, signal);
    // The daemon is no child of the test, so its end is watched through /proc. 500 rounds of 10 ms
    // allow it about five seconds before SIGKILL.
    for (int i = 0; i < 500 && running(pid_); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (running(pid_)) {
        ::kill(pid_, SIGKILL);
        while (running(pid_)) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // The kernel may give the number to another process, which a later end(), the destructor's for
    // one, would then hit.
    pid_ = -1;
}

void PulseServer::kill() {
    end(SIGKILL);
}

void PulseServer::restart() {
    // A killed daemon leaves its pid file behind. It is removed before the start so that the pid
    // read there can only be the new daemon's.
    kill();
    ::unlink(runtime_.file("pulse/pid").c_str());
    start();
}

// A negative pid addresses the process group, so PipeWire's whole session stops together.
void PulseServer::pause(bool paused) const {
    ::kill(stack_ ? -stack_->pid() : pid_, paused ? SIGSTOP : SIGCONT);
}

bool PulseServer::unloadSink(const std::string& sink) const {
    const auto modules = pactl({"list", "short", "modules"});
    std::istringstream lines(modules.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // The blank after the name keeps "out" from matching "out2"; it is there because each sink
        // is loaded with a rate after its name. A line such as "7, tab, module-null-sink, tab,
        // sink_name=out rate=48000" gives module number 7, the text before the first tab.
        if (line.find("sink_name=" + sink + " ") != std::string::npos) {
            return pactl({"unload-module", line.substr(0, line.find('\t'))}).has_value();
        }
    }
    return false;
}

bool PulseServer::loadSink(const std::string& sink) const {
    return pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=" + rateText()})
        .has_value();
}

// Reads the long listing line by line: a heading such as "Sink Input #12" sets the current stream
// to "12", and the application name further down belongs to it. The first move that fails ends the
// search, with streams before it already moved.
bool PulseServer::moveStreams(const std::string& app, const std::string& sink) const {
    std::istringstream lines(pactl({"list", "sink-inputs"}).value_or(""));
    const std::string heading = "Sink Input #";
    std::string stream;
    bool moved = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(heading, 0) == 0) {
            stream = line.substr(heading.size());
        } else if (line.find("application.name = \"" + app + "\"") != std::string::npos) {
            if (!pactl({"move-sink-input", stream, sink})) {
                return false;
            }
            moved = true;
        }
    }
    return moved;
}

std::string PulseServer::address() const {
    return "unix:" + runtime_.file("pulse/native");
}

EnvList PulseServer::clientEnv() const {
    return {{"PULSE_SERVER", address()}, {"XDG_RUNTIME_DIR", runtime_.path()}};
}

SinkRecorder::SinkRecorder(const PulseServer& server, const std::string& sink,
                           const TempDir& folder)
    : file_(folder.file(sink + ".raw")) {
    ChildOptions options;
    options.setEnv = server.clientEnv();
    options.outputFile = folder.file(sink + "-recorder.txt");
    if (server.setup().kind == ServerKind::PipeWire) {
        // Natively: one stream that keeps the sink running or leaves it be.
        std::vector<std::string> argv = {PLENX_BIN_DIR "/plenx-pipewire-recorder", sink, file_};
        if (!server.setup().desktop) {
            argv.emplace_back("keep");
        }
        recorder_ = std::make_unique<ChildProcess>(argv, options);
        recorder_->waitFor("recording", 10s);
        return;
    }
    if (!server.setup().desktop) {
        // Endless zeros played into the sink: silence that keeps it running without adding to the
        // recording.
        std::vector<std::string> keep = {"/usr/bin/pacat", "-d", sink, "--raw", "--format=s16le"};
        keep.insert(keep.end(), {"--rate=" + rateText(), "--channels=1", "/dev/zero"});
        keeper_ = std::make_unique<ChildProcess>(keep, options);
    }
    // In real time, so that the file's length keeps up with the sink's clock
    // on a loaded machine.
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/chrt", "--rr", "5", PLENX_BIN_DIR "/plenx-sink-recorder",
                                 sink + ".monitor", file_},
        options);
    recorder_->waitFor("recording", 10s);
}

// One frame is one 16-bit sample, two bytes, so 96000 bytes are 48000 frames or one second. A file
// that is not there yet counts as empty.
std::size_t SinkRecorder::frames() const {
    struct stat info {};
    return ::stat(file_.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) / 2 : 0;
}

bool SinkRecorder::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The length is looked at before the clock, so frames already recorded succeed even with a
    // zero timeout.
    while (this->frames() < frames) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<short> SinkRecorder::samples() const {
    const std::string bytes = readFile(file_);
    // The file may be read while it grows; half a sample at its end is dropped by the division.
    std::vector<short> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Low byte first. The casts to unsigned char keep a low byte of 0x80 or more from
        // spreading its sign over the high one. Bytes 18 FC make 0xFC18, which is -1000 as a
        // short.
        out[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return out;
}

// Positions count from the start of the recording, not from `from`. With gapFrames 100, sound in
// frames 10 to 19 and at 50 is one run {10, 51}, as 50 - 20 is below 100; sound at 200 starts a
// new one, as 200 - 51 is 149. Neighbouring frames differ from the end by 0, so gapFrames must be
// at least 1 for them to join.
std::vector<SoundRun> soundRuns(const std::vector<short>& samples, std::size_t from,
                                std::size_t gapFrames, short threshold) {
    std::vector<SoundRun> runs;
    for (std::size_t i = from; i < samples.size(); ++i) {
        // A sample exactly at the threshold, on either side of zero, is silence.
        if (samples[i] > threshold || samples[i] < -threshold) {
            if (!runs.empty() && i - runs.back().end < gapFrames) {
                runs.back().end = i + 1;
            } else {
                runs.push_back({i, i + 1});
            }
        }
    }
    return runs;
}

} // namespace plenx::test

#include "tests/support/PulseServer.h"

#include <csignal>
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

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

std::string rateText() {
    return std::to_string(PulseServer::kRate);
}

} // namespace

bool PulseServer::installed() {
    return ::access(kDaemon, X_OK) == 0;
}

PulseServer::PulseServer(const std::vector<std::string>& sinks) : sinks_(sinks) {
    start();
}

void PulseServer::start() {
    failure_.clear();
    pid_ = -1;
    std::vector<std::string> argv = {kDaemon, "--daemonize=yes", "--exit-idle-time=-1", "-n",
                                     "--load=module-native-protocol-unix"};
    for (const auto& sink : sinks_) {
        argv.push_back("--load=module-null-sink sink_name=" + sink + " rate=" + rateText());
    }
    ChildOptions options;
    options.setEnv = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"HOME", runtime_.path()}};
    options.errorFile = runtime_.file("daemon.txt");
    ChildProcess starter(argv, options);
    if (starter.wait(30s) != 0) {
        failure_ = "pulseaudio did not start: " + starter.output();
        return;
    }
    std::ifstream(runtime_.file("pulse/pid")) >> pid_;
    if (pid_ <= 0) {
        failure_ = "pulseaudio left no pid file";
        return;
    }
    // Its main thread, which takes the clients' sound, in real time like its
    // sink threads, as a desktop's sound server moves its clients' sound
    // (PipeWire's data loop, through rtkit): what a test measures is the
    // client, not a server starved by the machine's other load.
    sched_param param{};
    param.sched_priority = 5;
    ::sched_setscheduler(pid_, SCHED_RR, &param);
}

PulseServer::~PulseServer() {
    end(SIGTERM);
}

void PulseServer::end(int signal) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGCONT);
    ::kill(pid_, signal);
    for (int i = 0; i < 500 && running(pid_); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (running(pid_)) {
        ::kill(pid_, SIGKILL);
        while (running(pid_)) {
            std::this_thread::sleep_for(10ms);
        }
    }
    pid_ = -1;
}

void PulseServer::kill() {
    end(SIGKILL);
}

void PulseServer::restart() {
    kill();
    ::unlink(runtime_.file("pulse/pid").c_str());
    start();
}

void PulseServer::pause(bool paused) const {
    ::kill(pid_, paused ? SIGSTOP : SIGCONT);
}

bool PulseServer::unloadSink(const std::string& sink) const {
    ChildOptions options;
    options.setEnv = clientEnv();
    options.outputFile = runtime_.file("modules.txt");
    ChildProcess list({"/usr/bin/pactl", "list", "short", "modules"}, options);
    if (list.wait(10s) != 0) {
        return false;
    }
    std::istringstream lines(list.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("sink_name=" + sink + " ") != std::string::npos) {
            options.outputFile.clear();
            ChildProcess unload(
                {"/usr/bin/pactl", "unload-module", line.substr(0, line.find('\t'))}, options);
            return unload.wait(10s) == 0;
        }
    }
    return false;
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
    const std::vector<std::string> format = {"--raw", "--format=s16le", "--rate=" + rateText(),
                                             "--channels=1"};
    ChildOptions options;
    options.setEnv = server.clientEnv();
    std::vector<std::string> keep = {"/usr/bin/pacat", "-d", sink};
    keep.insert(keep.end(), format.begin(), format.end());
    keep.push_back("/dev/zero");
    keeper_ = std::make_unique<ChildProcess>(keep, options);
    // In real time, so that the file's length keeps up with the sink's clock
    // on a loaded machine.
    std::vector<std::string> record = {"/usr/bin/chrt",    "--rr", "5",
                                       "/usr/bin/parec",   "-d",   sink + ".monitor",
                                       "--latency-msec=10"};
    record.insert(record.end(), format.begin(), format.end());
    record.push_back(file_);
    recorder_ = std::make_unique<ChildProcess>(record, options);
}

std::size_t SinkRecorder::frames() const {
    struct stat info {};
    return ::stat(file_.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) / 2 : 0;
}

bool SinkRecorder::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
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
    std::vector<short> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return out;
}

std::vector<SoundRun> soundRuns(const std::vector<short>& samples, std::size_t from,
                                std::size_t gapFrames, short threshold) {
    std::vector<SoundRun> runs;
    for (std::size_t i = from; i < samples.size(); ++i) {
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

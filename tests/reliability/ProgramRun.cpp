#include "tests/reliability/ProgramRun.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plenx::test {

namespace {
using namespace std::chrono_literals;

template <typename Pred> bool poll(std::chrono::milliseconds timeout, Pred done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
} // namespace

std::vector<std::string> ProgramRun::driver(const std::string& folder) {
    return {PLENX_TEST_DIR "/console_driver", folder + "/commands.fifo"};
}

std::vector<std::string> ProgramRun::server() {
    return {PLENX_BIN_DIR "/Server"};
}

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const std::string& folder)
    : folder_(folder), fifo_(folder + "/commands.fifo"), outputFile_(folder + "/program.out") {
    ::unlink(fifo_.c_str());
    if (::mkfifo(fifo_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
    }
    ::setenv("PLENX_DRIVE_C", folder.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DRELVIX_OUTPUT", "null", 1);
    ::unsetenv("DRELVIX_TRACE");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, pointers[0], &actions, &attr, pointers.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ProgramRun::~ProgramRun() {
    if (!wait(0ms)) {
        ::kill(-pid_, SIGKILL); // its group: the console and whatever it started
        wait(10s);
    }
    ::unlink(fifo_.c_str());
}

bool ProgramRun::command(const std::string& line, std::chrono::milliseconds timeout) {
    const std::size_t before = count("done " + line + "\n");
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const std::string bytes = line + "\n";
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written && waitFor("done " + line + "\n", timeout, before + 1);
}

std::string ProgramRun::output() const {
    std::ifstream in(outputFile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t ProgramRun::count(const std::string& text) const {
    const std::string out = output();
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

bool ProgramRun::waitFor(const std::string& text, std::chrono::milliseconds timeout,
                         std::size_t times) const {
    return poll(timeout, [&] { return count(text) >= times; });
}

std::optional<int> ProgramRun::wait(std::chrono::milliseconds timeout) {
    poll(timeout, [&] {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_.has_value();
    });
    return status_;
}

void ProgramRun::signal(int sig) const {
    ::kill(pid_, sig);
}

long ProgramRun::peakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

} // namespace plenx::test

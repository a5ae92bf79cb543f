/*
 * Starts a program in its own process group with a chosen environment, folder and output file, and
 * lets tests wait for its end or for text it has written. The constructor spawns it, and output is
 * read back from the capture file, not from a pipe. Waiting is done by polling, both for the exit
 * status and for text. The destructor ends the whole group, so nothing the child started in it
 * outlives the object.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It has to stay outside the namespace to name the C
// library's variable.
extern char** environ;

namespace plenx::test {

namespace {
// The condition is tested before the clock, so a timeout of zero still checks once. The steady
// clock keeps the limit right when the system time is changed.
template <typename Pred> bool poll(std::chrono::milliseconds timeout, Pred done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // For an entry without '=' find returns npos, and substr then yields the whole text as the
        // name.
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const auto& unset : options.unsetEnv) {
            dropped = dropped || name == unset;
        }
        // Inherited entries that are about to be set are dropped as well, so the name does not
        // appear twice. A name listed in both unsetEnv and setEnv ends up set.
        for (const auto& [setName, value] : options.setEnv) {
            dropped = dropped || name == setName;
        }
        if (!dropped) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : options.setEnv) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The pointers lead into the strings of texts, so that vector must stay alive and unchanged while
// they are in use. The null at the end is how the spawn call finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : captureFile_(options.outputFile.empty() ? options.errorFile : options.outputFile),
      stopGrace_(options.stopGrace) {
    // Copied because the spawn call wants pointers to writable characters, which the const argv
    // cannot give.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(options);
    auto argPtrs = pointers(args);
    auto envPtrs = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so the child changes folder before it opens
    // its files.
    if (!options.workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    }
    // A child that reads its input gets end of file at once and does not wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         kCreate, 0644);
        // Duplicating the descriptor makes both streams share one file position. Opening the file
        // twice would let them overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (!options.errorFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorFile.c_str(),
                                         kCreate, 0644);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Together with group 0 below, this puts the child in a new group whose number is its own pid.
    // The kill(-pid_) in the destructor relies on that.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    const int rc = posix_spawnp(&pid_, argPtrs[0], &actions, &attr, argPtrs.data(), envPtrs.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns the error number and does not report it through errno, so rc goes to
    // strerror. Both spawn objects are released above, before the throw.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    // A child whose end has not been collected yet gets SIGTERM and up to stopGrace_ to leave on
    // its own; with a grace of zero it is killed directly.
    if (!status_ && stopGrace_.count() > 0) {
        ::kill(pid_, SIGTERM);
        wait(stopGrace_);
    }
    ::kill(-pid_, SIGKILL); // its group: it and whatever it started
    // Collects the killed child so that no zombie remains. With status_ set, wait has already done
    // this.
    if (!status_) {
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    poll(timeout, [&] {
        int raw = 0;
        // A process can be collected only once, so the result is kept in status_ and waitpid is
        // not called again after that.
        if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // Follows the shell's convention for signals: a child ended by SIGTERM, number 15,
            // gives 143.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return status_.has_value();
    });
    return status_;
}

void ChildProcess::signal(int sig) const {
    ::kill(pid_, sig);
}

std::string ChildProcess::output() const {
    // The file is read anew on each call, so the result is what the child has written so far; it
    // is empty if the file cannot be opened.
    std::ifstream in(captureFile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t ChildProcess::count(const std::string& text) const {
    const std::string out = output();
    std::size_t n = 0;
    // Continues behind each match, so matches do not overlap: "aa" is found twice in "aaaa". The
    // text must not be empty, or the search would never advance.
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

bool ChildProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout,
                           std::size_t times) const {
    // Counts from the start of the file, so text written before this call is included.
    return poll(timeout, [&] { return count(text) >= times; });
}

// Reads the peak resident memory the Linux kernel keeps for the process. Call it while the child
// is running: once it has been collected its status file is gone, and the result is 0.
long ChildProcess::peakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of "VmHWM:"; atol then passes over the blanks and stops
            // before the unit.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

} // namespace plenx::test

/*
 * Spawns a program with an adjusted copy of the test's environment and polls for its end. The
 * constructor prepares arguments, environment and file actions before the spawn; waitExit() reaps
 * the child and records status_, which tells the destructor whether the child still needs ending.
 */
#include "ChildProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plenx::test {

namespace {
// Inherited entries named in either list are left out before setEnv is appended, so PATH=/bin with
// setEnv PATH=/x leaves only PATH=/x, and a name in both lists ends up set.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const auto& unset : options.unsetEnv) {
            dropped = dropped || name == unset;
        }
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

// The pointers refer into texts, which must stay alive and unchanged while they are used; the
// final null marks the end for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(options);
    auto argPtrs = pointers(args);
    auto envPtrs = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    }
    if (!options.outputFile.empty()) {
        // File actions run in the order added, so a relative outputFile is resolved inside
        // workDir.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, which the destructor's kill(-pid_) relies on.
    posix_spawnattr_setpgroup(&attr, 0);

    const int rc = posix_spawnp(&pid_, argPtrs[0], &actions, &attr, argPtrs.data(), envPtrs.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGTERM);
        waitExit(std::chrono::seconds(15));
    }
    ::kill(-pid_, SIGKILL);
    // Still unset means the child outlasted the 15 seconds; after SIGKILL it only has to be
    // reaped.
    if (!status_) {
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // An exit code of 3 stays 3, while an end by SIGTERM (15) gives 143.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return status_;
}

} // namespace plenx::test

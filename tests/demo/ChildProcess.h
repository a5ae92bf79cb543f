// A program started by a test, with its own process group so that nothing it
// starts outlives the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace plenx::test {

struct ChildOptions {
    std::string workDir;
    std::vector<std::string> unsetEnv;
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::string outputFile; // standard output and error; empty: inherited
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    // Asks the child to end (SIGTERM), then kills its whole group.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal number when killed), or nothing on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace plenx::test

// A program started by a test, with standard input from /dev/null and a
// process group of its own so that nothing it starts outlives the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenx::test {

struct ChildOptions {
    std::string workDir; // empty: the test's own
    std::vector<std::string> unsetEnv;
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::string outputFile; // standard output and error; empty: inherited
    std::string errorFile;  // standard error alone, when outputFile is empty
    // How long it may take to end after SIGTERM before its group is killed;
    // zero kills it at once.
    std::chrono::milliseconds stopGrace{0};
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    // Ends it as the options say, then kills whatever is left of its group.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal number when killed), or nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // What it wrote to its output (or error) file so far.
    std::string output() const;
    // How often `text` occurs in the output.
    std::size_t count(const std::string& text) const;
    // True once the output holds `text` at least `times` times.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout,
                 std::size_t times = 1) const;
    // Peak resident memory in KiB (VmHWM), 0 once it has ended.
    long peakKiB() const;

private:
    pid_t pid_ = -1;
    std::string captureFile_;
    std::chrono::milliseconds stopGrace_;
    std::optional<int> status_;
};

} // namespace plenx::test

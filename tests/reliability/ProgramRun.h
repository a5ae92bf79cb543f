// A program started by a test in a folder, offscreen and with null sound, in a
// process group of its own; its standard output and error go to a file that
// the test reads. For the console, the folder is drive C:, and the console
// driver takes its commands through a FIFO there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plenx::test {

class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::string& folder);
    // Kills it if it still runs.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The console driver, and the console program, on drive C: folder.
    static std::vector<std::string> driver(const std::string& folder);
    static std::vector<std::string> server();

    pid_t pid() const { return pid_; }
    // Runs one driver command and waits until it has been handled.
    bool command(const std::string& line, std::chrono::milliseconds timeout);
    // True once the output holds `text` at least `times` times.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout,
                 std::size_t times = 1) const;
    std::size_t count(const std::string& text) const;
    std::string output() const;
    // The exit status (128 + signal), or nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // Peak resident memory in KiB (VmHWM), 0 once it has ended.
    long peakKiB() const;

private:
    std::string folder_;
    std::string fifo_;
    std::string outputFile_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace plenx::test

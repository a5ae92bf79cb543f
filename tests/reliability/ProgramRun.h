// A program started by a test in a folder, offscreen and with null sound; its
// standard output and error go to a file that the test reads. For the console,
// the folder is drive C:, and the console driver takes its commands through a
// FIFO there.
#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <string>
#include <vector>

namespace plenx::test {

class ProgramRun : public ChildProcess {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::string& folder);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The console driver on drive C: folder.
    static std::vector<std::string> driver(const std::string& folder);

    // Runs one driver command and waits until it has been handled.
    bool command(const std::string& line, std::chrono::milliseconds timeout);

private:
    std::string fifo_;
};

} // namespace plenx::test

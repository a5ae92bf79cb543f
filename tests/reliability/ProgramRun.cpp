/*
 * Starts a program in a folder with its output captured, and passes it commands through a FIFO
 * there. One helper gives the FIFO's path to the driver's arguments, the set-up and the sender, so
 * they agree. A command counts as handled once its "done" line appears in the output.
 */
#include "tests/reliability/ProgramRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace plenx::test {

namespace {
std::string fifoIn(const std::string& folder) {
    return folder + "/commands.fifo";
}

// Made before the program starts, so that the driver finds its FIFO.
ChildOptions runOptions(const std::string& folder) {
    // A FIFO left in the folder would make mkfifo fail with EEXIST, so it is removed first.
    const std::string fifo = fifoIn(folder);
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
    }
    ChildOptions options;
    options.workDir = folder;
    options.outputFile = folder + "/program.out";
    options.setEnv = {
        {"PLENX_DRIVE_C", folder}, {"QT_QPA_PLATFORM", "offscreen"}, {"DRELVIX_OUTPUT", "null"}};
    options.unsetEnv = {"DRELVIX_TRACE"};
    return options;
}
} // namespace

std::vector<std::string> ProgramRun::driver(const std::string& folder) {
    return {PLENX_TEST_DIR "/console_driver", fifoIn(folder)};
}

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const std::string& folder)
    : ChildProcess(argv, runOptions(folder)), fifo_(fifoIn(folder)) {}

ProgramRun::~ProgramRun() {
    ::unlink(fifo_.c_str());
}

bool ProgramRun::command(const std::string& line, std::chrono::milliseconds timeout) {
    // Counted before sending, so a repeated command waits for its own "done" line: after two, for
    // the third.
    const std::size_t before = count("done " + line + "\n");
    // Without O_NONBLOCK the open would hang while no program reads the FIFO; with it, the open
    // fails.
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

} // namespace plenx::test

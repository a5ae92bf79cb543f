/*
 * Prepares the trace file and the environment before the tests and deletes the file after them.
 * The process id in its name keeps test processes that run side by side apart.
 */
#include "tests/engine/ProcessTrace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace plenx::test {

ProcessTrace::ProcessTrace(std::string earlier,
                           std::vector<std::pair<std::string, std::string>> env)
    : earlier_(std::move(earlier)), env_(std::move(env)) {}

const std::string& ProcessTrace::path() {
    static const std::string name = "/tmp/drelvix-trace-" + std::to_string(::getpid()) + ".txt";
    return name;
}

void ProcessTrace::SetUp() {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // any test starts.
    std::ofstream(path()) << earlier_;
    ::setenv("DRELVIX_TRACE", path().c_str(), 1);
    for (const auto& [name, value] : env_) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

void ProcessTrace::TearDown() {
    std::remove(path().c_str());
}

} // namespace plenx::test

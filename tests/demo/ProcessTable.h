// What /proc tells about the processes of this machine.
#pragma once

#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace plenx::test {

// The processes running the program `exe` in the working folder `cwd`.
std::vector<pid_t> processesRunning(const std::filesystem::path& exe,
                                    const std::filesystem::path& cwd);

// The established TCP connections that process `pid` holds on its local port `port`.
int establishedConnections(pid_t pid, int port);

// Polls `done` until it holds or `seconds` pass; says whether it held.
bool eventually(const std::function<bool()>& done, int seconds);

} // namespace plenx::test

/*
 * Finds processes and counts their TCP connections by reading /proc, and offers a polling loop for
 * conditions that take time to come true. A process is matched by the targets of its exe and cwd
 * links. A row of the TCP tables names a socket inode but no process, so the inodes are first
 * gathered from the process's fd links and then looked up in the IPv4 and IPv6 tables. Nothing is
 * cached: each call sees the moment at which it reads.
 */
#include "ProcessTable.h"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace plenx::test {

namespace {
fs::path linkTarget(const fs::path& link) {
    std::error_code ec;
    // A process that has ended or may not be inspected gives an empty path, which matches nothing,
    // instead of an exception.
    return fs::read_symlink(link, ec);
}

std::set<unsigned long> socketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = linkTarget(fd.path()).string();
        if (target.starts_with("socket:[")) {
            // The prefix is 8 characters long; for "socket:[4711]" stoul reads "4711]" and stops
            // at the bracket.
            inodes.insert(std::stoul(target.substr(8)));
        }
    }
    return inodes;
}

// Lines of /proc/net/tcp{,6}: "sl local rem st txq:rxq tr:when retr uid timeout inode ...",
// addresses as HEX:PORT, state 01 = established.
int countEstablished(const char* table, const std::set<unsigned long>& inodes, int port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // The port is hexadecimal: "0100007F:0408" gives 0408, which is 1032.
        const int localPort = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        if (state == "01" && localPort == port && inodes.contains(inode)) {
            ++count;
        }
    }
    return count;
}
} // namespace

std::vector<pid_t> processesRunning(const fs::path& exe, const fs::path& cwd) {
    // The links in /proc hold resolved paths, so both arguments are resolved too; a path that does
    // not exist throws here.
    const fs::path wantedExe = fs::canonical(exe);
    const fs::path wantedCwd = fs::canonical(cwd);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (linkTarget(entry.path() / "exe") == wantedExe &&
            linkTarget(entry.path() / "cwd") == wantedCwd) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

int establishedConnections(pid_t pid, int port) {
    const auto inodes = socketInodes(pid);
    return countEstablished("/proc/net/tcp", inodes, port) +
           countEstablished("/proc/net/tcp6", inodes, port);
}

bool eventually(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        // Checked after a failed try, so the condition is tried at least once, even with 0
        // seconds.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace plenx::test

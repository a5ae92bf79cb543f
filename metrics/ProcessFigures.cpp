/*
 * Reads the calling process's own entries under /proc and appends them to an exposition. CPU time,
 * resident memory and start time come from one reading of the stat line and appear together or not
 * at all; the descriptor count is gathered separately, so one group can be missing without the
 * other.
 */
#include "metrics/ProcessFigures.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace plenx::metrics {

namespace {
// The fields of /proc/self/stat after the command name, which may hold blanks;
// field 3 (the state) is the first.
std::vector<std::string> statFields() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    // The name is wrapped in parentheses and may itself hold ')', so the last one in the line ends
    // it; an unreadable file leaves the line empty and yields no fields.
    const auto close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// Seconds since the epoch at which the system booted.
double bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string word; in >> word;) {
        if (word == "btime") {
            double seconds = 0;
            in >> seconds;
            return seconds;
        }
    }
    return 0;
}
} // namespace

void addProcessFigures(Exposition& out) {
    const std::vector<std::string> fields = statFields();
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // utime and stime are fields 14 and 15, starttime 22 and rss 24.
    if (fields.size() > 21) {
        // Field n sits at index n - 3, so utime is index 11 and rss, the highest used, 21. With
        // 100 ticks a second, utime 250 and stime 50 give 3 seconds.
        out.single("process_cpu_seconds_total", "counter",
                   "Total user and system CPU time spent in seconds.",
                   (std::stod(fields[11]) + std::stod(fields[12])) / ticks);
        out.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                   std::stod(fields[21]) * static_cast<double>(::sysconf(_SC_PAGESIZE)));
        // starttime counts ticks since boot, hence the boot time is added.
        out.single("process_start_time_seconds", "gauge",
                   "Start time of the process since unix epoch in seconds.",
                   bootTime() + std::stod(fields[19]) / ticks);
    }
    std::error_code error;
    std::size_t fds = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++fds;
    }
    if (!error) {
        out.single("process_open_fds", "gauge", "Number of open file descriptors.",
                   static_cast<double>(fds));
    }
}

} // namespace plenx::metrics

#include "client/AsRunFile.h"

#include "client/JsonText.h"
#include "platform/Escape.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace plenx {

AsRunFile::AsRunFile(std::string folder, Say say, Sync sync)
    : folder_(std::move(folder)), say_(std::move(say)), sync_(std::move(sync)) {}

std::string AsRunFile::folderFromEnvironment() {
    if (const char* folder = std::getenv("PLENX_AS_RUN_DIR");
        folder != nullptr && *folder != '\0') {
        return folder;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        return std::string(state) + "/soundplenx/as-run";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/soundplenx/as-run";
}

bool AsRunFile::write(std::int64_t utcMs, const std::string& record) {
    const std::string path = folder_ + "/" + json::localDay(utcMs) + ".jsonl";
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    std::string failure;
    bool taken = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = std::strerror(errno);
    } else {
        taken = append(fd, record + "\n", failure);
        // A record in the file but not yet on disk is not written again.
        if (taken && sync_(fd) != 0) {
            failure = std::strerror(errno);
        }
        ::close(fd);
    }
    if (!failure.empty() && !failing_) {
        say_("Client: cannot write the as-run log " + escapeControlBytes(path) + ": " + failure +
             "; the play goes on, its records wait");
    } else if (failure.empty() && failing_) {
        say_("Client: the as-run log " + escapeControlBytes(path) + " is written again");
    }
    failing_ = !failure.empty();
    return taken;
}

// The whole line in one write. What a short write left (a full disk, the
// file size limit) is cut off again, unless another player wrote after it;
// where it stays, the next line starts with a line end of its own.
bool AsRunFile::append(int fd, const std::string& line, std::string& failure) {
    const std::string text = torn_ ? "\n" + line : line;
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        torn_ = false;
        return true;
    }
    if (written < 0) {
        failure = std::strerror(errno);
        return false;
    }
    failure = "the disk took " + std::to_string(written) + " of " + std::to_string(text.size()) +
              " bytes";
    // O_APPEND leaves the offset at the end of what was written.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    const bool last = ::fstat(fd, &st) == 0 && st.st_size == end;
    if (written > 0 && !(last && ::ftruncate(fd, end - written) == 0)) {
        torn_ = true;
    }
    return false;
}

} // namespace plenx

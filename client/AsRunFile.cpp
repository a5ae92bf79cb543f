#include "client/AsRunFile.h"

#include "client/JsonText.h"
#include "platform/Escape.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace plenx {

AsRunFile::AsRunFile(std::string folder, Say say)
    : folder_(std::move(folder)), say_(std::move(say)) {}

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

void AsRunFile::write(std::int64_t utcMs, const std::string& record) {
    const std::string path = folder_ + "/" + json::localDay(utcMs) + ".jsonl";
    const std::string line = record + "\n";
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    int error = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
    } else {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written != static_cast<ssize_t>(line.size())) {
            error = written < 0 ? errno : ENOSPC;
        } else if (::fsync(fd) != 0) {
            error = errno;
        }
        ::close(fd);
    }
    if (error != 0 && !said_) {
        said_ = true;
        say_("Client: cannot write the as-run log " + escapeControlBytes(path) + ": " +
             std::strerror(error) + "; the play goes on without it");
    }
}

} // namespace plenx

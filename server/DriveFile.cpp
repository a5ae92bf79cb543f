/*
 * Turns a name into a canonical path and accepts it only for a regular file below the canonical
 * drive C: folder. Both paths are resolved before they are compared, so the comparison sees where
 * links and ".." lead.
 */
#include "server/DriveFile.h"

#include "platform/DriveMap.h"
#include "platform/Failure.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace plenx::server {

namespace {

// The canonical path, or nothing with errno set.
std::string canonical(const std::string& path) {
    // With a null second argument realpath allocates the result, which has to be released with
    // free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

std::string driveFile(const std::string& name) {
    const std::string drive = canonical(driveCFolder());
    if (drive.empty()) {
        throw Failure("drive C: (" + driveCFolder() + ") cannot be read: " + std::strerror(errno));
    }
    std::string path = mapWindowsPath(name);
    if (path.empty() || path.front() != '/') {
        path = drive + "/" + path;
    }
    const std::string file = canonical(path);
    if (file.empty()) {
        throw Failure(name + ": " + std::strerror(errno));
    }
    // The closing slash keeps siblings out: with root "/srv/c/", "/srv/c2/a.wav" does not match.
    const std::string root = drive == "/" ? drive : drive + "/";
    if (!file.starts_with(root)) {
        throw Failure(name + " lies outside drive C: (" + drive + ")");
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Failure(name + " is no regular file");
    }
    return file;
}

} // namespace plenx::server

/*
 * Rewrites Windows-form paths as POSIX ones. A drive C: prefix is replaced by the folder that
 * driveCFolder picks afresh from the environment on each call; other paths only have their
 * backslashes turned.
 */
#include "platform/DriveMap.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace plenx {

std::string driveCFolder() {
    if (const char* drive = std::getenv("PLENX_DRIVE_C"); drive != nullptr && *drive != '\0') {
        return drive;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string mapWindowsPath(std::string_view path) {
    std::string out;
    if (path.size() >= 2 && (path[0] == 'c' || path[0] == 'C') && path[1] == ':') {
        out = driveCFolder();
        while (out.size() > 1 && out.back() == '/') {
            out.pop_back();
        }
        path.remove_prefix(2);
        // With the root as folder, "c:\x" would give "//x"; clearing it gives "/x", while a bare
        // "c:" still gives "/".
        if (out == "/" && !path.empty() && (path[0] == '\\' || path[0] == '/')) {
            out.clear();
        }
    }
    for (const char ch : path) {
        out.push_back(ch == '\\' ? '/' : ch);
    }
    return out;
}

} // namespace plenx

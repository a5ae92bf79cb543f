/*
 * Passes an open request to shellOpen with both paths mapped first and the parameter text
 * unchanged.
 */
#include "server/Shell.h"

#include "platform/DriveMap.h"
#include "platform/ShellOpen.h"

namespace plenx::server {

void PlatformShell::open(const std::string& file, const std::string& params,
                         const std::string& workDir) {
    shellOpen(mapWindowsPath(file), params, mapWindowsPath(workDir));
}

} // namespace plenx::server

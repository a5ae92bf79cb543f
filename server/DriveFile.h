// A file named from outside the console: it must lie under drive C: once its
// links and ".." are resolved, so a remote sender reaches no other file.
#pragma once

#include <string>

namespace plenx::server {

// The file's canonical path. A relative name is taken from drive C:'s root,
// and "c:\..." names are mapped as the console's own paths are. Fails with
// the reason when the file does not exist, is no regular file or lies
// outside drive C:.
std::string driveFile(const std::string& name);

} // namespace plenx::server

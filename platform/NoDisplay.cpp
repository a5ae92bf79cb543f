/*
 * Picks Qt's offscreen platform when the environment names neither a display nor a platform. The
 * choice travels through the environment, so it only counts if made before Qt starts.
 */
#include "platform/NoDisplay.h"

#include "platform/Failure.h"

#include <cstdio>
#include <cstdlib>

namespace plenx {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value != nullptr && *value != '\0';
}

} // namespace

bool runOffscreenWithoutDisplay() {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) {
        return false;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr,
                 "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                 "running offscreen\n",
                 msg::kAppTitle);
    std::fflush(stderr);
    return true;
}

} // namespace plenx

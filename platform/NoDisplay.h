// A player is meant to run on a machine with no screen: without a display
// Qt would abort at start, so the programs choose its offscreen platform.
#pragma once

namespace plenx {

// Before the application is created: with neither DISPLAY nor WAYLAND_DISPLAY
// set and no QT_QPA_PLATFORM chosen, sets QT_QPA_PLATFORM=offscreen and says
// so in one line on standard error. True when it did.
bool runOffscreenWithoutDisplay();

} // namespace plenx

// SIGINT and SIGTERM count as the user closing the main window.
#pragma once

#include <functional>

namespace plenx {

// Installs the handlers; onSignal then runs on the UI thread, from the event loop.
void onTerminationSignals(std::function<void()> onSignal);

} // namespace plenx

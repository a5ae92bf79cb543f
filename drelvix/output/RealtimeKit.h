// RealtimeKit, the desktop's broker of real-time scheduling (rtkit-daemon),
// asked over the system D-Bus when the process may not raise a thread itself.
#pragma once

#include <string>
#include <sys/types.h>

namespace drelvix {

// Asks RealtimeKit to run `thread` of this process in real time, at most at
// `priority` (RealtimeKit's own ceiling may be lower). Empty when it did; else
// why not, in words for the user ("RealtimeKit is not reachable (...)"). Takes
// a second at most; a RealtimeKit that once did not answer in that time is not
// asked again.
std::string askRealtimeKit(pid_t thread, int priority);

} // namespace drelvix

// Where a sound server's session puts a stream whose sink went: on a sink
// that plays nowhere, the play, its positions and its meter carry on as if
// it were heard.
#pragma once

#include <string_view>

namespace drelvix {

// True for the session's stand-in when no sink is left ("auto_null"), and for
// a null sink that the output was not asked for: `madeBy` is what made the
// sink (PulseAudio's driver, PipeWire's node factory), `asked` the sink
// DRELVIX_OUTPUT's device:NAME chose (empty: the default).
bool playsNowhere(std::string_view sink, std::string_view madeBy, std::string_view asked);

// Says on standard error where the server moved the sound, and whether it
// plays nowhere there; returns that.
bool sayMoved(std::string_view sink, std::string_view madeBy, std::string_view asked);

} // namespace drelvix

/*
 * Decides from a sink's name and maker whether sound sent there is heard, and reports a move to
 * another sink.
 */
#include "drelvix/output/Nowhere.h"

#include "drelvix/shared/ErrorLine.h"

#include <string>

namespace drelvix {

namespace {

constexpr std::string_view kStandIn = "auto_null";
constexpr std::string_view kPulseNullSink = "module-null-sink.c";
constexpr std::string_view kPipeWireNullSink = "support.null-audio-sink";

} // namespace

bool playsNowhere(std::string_view sink, std::string_view madeBy, std::string_view asked) {
    if (sink == kStandIn) {
        return true;
    }
    const bool nullSink = madeBy == kPulseNullSink || madeBy == kPipeWireNullSink;
    // A null sink asked for by name counts as a real choice; with an empty asked, any named null
    // sink plays nowhere.
    return nullSink && sink != asked;
}

bool sayMoved(std::string_view sink, std::string_view madeBy, std::string_view asked) {
    const bool nowhere = playsNowhere(sink, madeBy, asked);
    // Escaped because the name comes from the sound server.
    writeErrorLine("the sound moved to the sink \"" + escapeControlBytes(sink) + "\"" +
                   (nowhere ? ", which plays nowhere" : ""));
    return nowhere;
}

} // namespace drelvix

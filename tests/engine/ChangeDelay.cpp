/*
 * Measures how long a change sent to a player takes to show up in the recording of its sink.
 * playerChanges() is the table of changes, and changeDelay() runs one round of it: set the scene,
 * mark the recording, send the frame, search from the mark, then bring the tone back.
 */
#include "tests/engine/ChangeDelay.h"

#include <thread>

namespace plenx::test {

namespace {

using namespace std::chrono_literals;
using Kind = HeardChange::Kind;

} // namespace

const std::vector<Change>& playerChanges() {
    static const std::vector<Change> changes = {
        {"Play", {"STOP", "PREPARE 0"}, "PLAY", {Kind::Sounds}, {}},
        {"Stop", {}, "STOP", {Kind::Quieter, 0.1}, {"PREPARE 0", "PLAY"}, "PLAY 0"},
        {"Volume", {}, "VOLUME 2000", {Kind::Quieter, 0.5}, {"VOLUME 0"}},
        {"Balance", {}, "BALANCO -10000", {Kind::Quieter, 0.75}, {"BALANCO 0"}},
        {"FadeOut", {}, "FADEOUT 1000", {Kind::Quieter, 0.95}, {"PLAY"}, "PLAY 0"},
        {"Frequency", {}, "FREQUEN 24000", {Kind::Slower}, {"FREQUEN 48000"}}};
    return changes;
}

std::optional<std::size_t> changeDelay(ServerPlayer& player, const SinkRecorder& recorder,
                                       const Change& change) {
    for (const auto& frame : change.before) {
        player.send(frame);
    }
    // Past whatever the scene's frames changed.
    std::this_thread::sleep_for(400ms);
    // Taken before the frame is sent, so the delay includes the time of sending.
    const std::size_t mark = recorder.frames();
    player.send(change.frame);
    std::optional<std::size_t> at;
    if (recorder.waitForFrames(mark + PulseServer::kRate / 2, 10s)) {
        at = heardAt(recorder.samples(), mark, change.heard);
    }
    // Sent even when the change was not heard, so that the next round starts from the tone.
    for (const auto& frame : change.after) {
        player.send(frame);
    }
    if (!at || (!change.settled.empty() && !player.waitFor(change.settled, 10s))) {
        return std::nullopt;
    }
    return *at - mark;
}

} // namespace plenx::test

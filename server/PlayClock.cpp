/*
 * Each tick reads the slot's table entry and the engine's counter and pushes three values to the
 * display, zeros when the slot is not playing.
 */
#include "server/PlayClock.h"

#include "protocol/NumberText.h"
#include "server/ClockText.h"

#include <algorithm>

namespace plenx::server {

// size must not be 0. 45000 of 180000 gives 25.
int PlayClock::progress(std::int32_t t, std::int32_t size) {
    const std::int64_t share = std::int64_t{t} * 100 / size;
    return static_cast<int>(std::clamp<std::int64_t>(share, 0, 100));
}

void PlayClock::Timer1Timer(std::int32_t slot) {
    if (slot < 0) {
        return;
    }
    const ClientEntry& entry = table_.at(slot);
    if (!entry.Playing) {
        display_.showClock(Decode_Time(0));
        display_.showMillis("0");
        display_.showProgress(0);
        return;
    }
    const std::int32_t t = engine_.GetCron(slot);
    display_.showClock(Decode_Time(t));
    display_.showMillis(numberText(t));
    // Without a size there is no share to compute, so the bar keeps its last value.
    if (entry.SoundSize != 0) {
        display_.showProgress(progress(t, entry.SoundSize));
    }
}

} // namespace plenx::server

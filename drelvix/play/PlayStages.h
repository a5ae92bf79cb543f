// The stages one play may need, made ready on the caller's thread and handed
// to the callback without a lock; the callback hands back the sets it is done
// with, for the caller's thread to free.
#pragma once

#include "drelvix/play/ConvertStage.h"
#include "drelvix/shared/Realtime.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace drelvix {

struct PlayStages {
    std::uint32_t gen = 0;
    // The start at the output rates the play is likely to meet (a copy or a
    // fixed stage each); the variable stage for a start at a rate none of
    // them fits, or for a change in mid-play when none was warmed for it
    // (Voice::prepareChange offers that one in a set of its own).
    std::array<std::unique_ptr<ConvertStage>, 2> starts;
    std::unique_ptr<ConvertStage> variable;
    PlayStages* nextSpent = nullptr;
};

class StageMailbox {
public:
    StageMailbox() = default;
    ~StageMailbox();
    StageMailbox(const StageMailbox&) = delete;
    StageMailbox& operator=(const StageMailbox&) = delete;

    // Caller's thread. A set offered before and not taken is freed here.
    void offer(std::unique_ptr<PlayStages> stages);
    void freeSpent();

    // Callback. The set offered for `gen`, or null.
    PlayStages* take(std::uint32_t gen) DRELVIX_NONBLOCKING;
    void giveBack(PlayStages* stages) DRELVIX_NONBLOCKING;

private:
    std::atomic<PlayStages*> offered_{nullptr};
    // A list through nextSpent: the callback only pushes, the caller takes all.
    std::atomic<PlayStages*> spent_{nullptr};
};

} // namespace drelvix

#include "drelvix/play/PlayStages.h"

#include <utility>

namespace drelvix {

StageMailbox::~StageMailbox() {
    delete offered_.load();
    freeSpent();
}

void StageMailbox::offer(std::unique_ptr<PlayStages> stages) {
    freeSpent();
    delete offered_.exchange(stages.release(), std::memory_order_acq_rel);
}

void StageMailbox::freeSpent() {
    for (PlayStages* s = spent_.exchange(nullptr, std::memory_order_acquire); s != nullptr;) {
        delete std::exchange(s, s->nextSpent);
    }
}

// The set is the callback's own from the exchange on: offer() deletes only
// what is still offered, so it is never read while being freed.
PlayStages* StageMailbox::take(std::uint32_t gen) {
    PlayStages* stages = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (stages == nullptr || stages->gen == gen) {
        return stages;
    }
    // Another play's: back where it was, unless a newer one came meanwhile.
    PlayStages* none = nullptr;
    if (!offered_.compare_exchange_strong(none, stages, std::memory_order_acq_rel)) {
        giveBack(stages);
    }
    return nullptr;
}

void StageMailbox::giveBack(PlayStages* stages) {
    stages->nextSpent = spent_.load(std::memory_order_relaxed);
    while (!spent_.compare_exchange_weak(stages->nextSpent, stages, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
}

} // namespace drelvix

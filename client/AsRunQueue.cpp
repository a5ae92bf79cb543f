/*
 * Callers of write only touch a deque under mutex_, and one thread in run makes the disk calls.
 * run takes the front record out, unlocks for the slow call and puts a refused record back at the
 * front, so order holds. Past the bound, write turns the oldest record into a count, which run
 * writes ahead of the rest.
 */
#include "client/AsRunQueue.h"

#include "client/JsonText.h"

#include <algorithm>

namespace plenx {

AsRunQueue::Record AsRunQueue::droppedRecord(std::int64_t utcMs, std::int64_t count) {
    return {utcMs, "{" + json::field("event", "\"dropped\"") + "," +
                       json::field("time", json::time(utcMs)) + "," +
                       json::field("records", std::to_string(count)) + "}"};
}

AsRunQueue::AsRunQueue(RecordWriter& disk, Say say, std::size_t bound,
                       std::chrono::milliseconds retry)
    : disk_(disk), say_(std::move(say)), bound_(bound), retry_(retry), thread_([this] { run(); }) {}

AsRunQueue::~AsRunQueue() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool AsRunQueue::write(std::int64_t utcMs, const std::string& record) {
    {
        const std::lock_guard lock(mutex_);
        if (records_.size() >= bound_) {
            // The maximum keeps the newest time even where the clock was set back between records.
            droppedUtcMs_ = std::max(droppedUtcMs_, records_.front().utcMs);
            records_.pop_front();
            ++dropped_;
        }
        records_.push_back({utcMs, record});
    }
    wake_.notify_one();
    return true;
}

void AsRunQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || dropped_ > 0 || !records_.empty(); });
        if (dropped_ == 0 && records_.empty()) {
            return;
        }
        // The count of the dropped records goes where they were, before the rest.
        const std::int64_t counted = dropped_;
        Record next =
            counted > 0 ? droppedRecord(droppedUtcMs_, counted) : std::move(records_.front());
        if (counted == 0) {
            records_.pop_front();
        }
        lock.unlock();
        const bool written = disk_.write(next.utcMs, next.text);
        if (written && counted > 0) {
            say_("Client: the as-run log could not be written for so long that " +
                 std::to_string(counted) + " records were dropped");
        }
        lock.lock();
        if (written) {
            // Subtracted, not cleared: write may have dropped more while the lock was released,
            // and those go into the next count.
            dropped_ -= counted;
            continue;
        }
        // write may have refilled the queue meanwhile: with a bound of 3, two left and one added
        // make 3, so the refused record, the oldest, is counted as dropped.
        if (counted == 0 && records_.size() >= bound_) {
            droppedUtcMs_ = std::max(droppedUtcMs_, next.utcMs);
            ++dropped_;
        } else if (counted == 0) {
            records_.push_front(std::move(next));
        }
        if (ending_) {
            lose(lock);
            return;
        }
        // Only the exit cuts this pause short; new records do not.
        wake_.wait_for(lock, retry_, [this] { return ending_; });
    }
}

void AsRunQueue::lose(std::unique_lock<std::mutex>& lock) {
    const auto lost = dropped_ + static_cast<std::int64_t>(records_.size());
    records_.clear();
    dropped_ = 0;
    lock.unlock();
    say_("Client: " + std::to_string(lost) +
         " as-run records could not be written before the player ended; they are lost");
}

} // namespace plenx

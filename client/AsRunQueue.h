// The as-run records on their way to the disk. The player's thread hands a
// record over and goes on at once: a full, slow or network disk never delays
// a reply. A thread of the queue's own writes the records in order; while the
// disk takes none (full, gone, read-only) they wait and are offered again
// every `retry`. Only past `bound` records waiting is the oldest dropped; how
// many is said and written as a record of its own, "dropped", where they were.
// What waits at a clean exit is written before the queue ends.
#pragma once

#include "client/AsRunPorts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace plenx {

class AsRunQueue final : public RecordWriter {
public:
    // About a month of plays; hours of a silence alarm that comes and goes.
    static constexpr std::size_t kBound = 20000;
    static constexpr std::chrono::milliseconds kRetry{1000};

    using Say = std::function<void(const std::string&)>;
    // `disk` and `say` are used on the queue's thread.
    AsRunQueue(RecordWriter& disk, Say say, std::size_t bound = kBound,
               std::chrono::milliseconds retry = kRetry);
    ~AsRunQueue() override;
    AsRunQueue(const AsRunQueue&) = delete;
    AsRunQueue& operator=(const AsRunQueue&) = delete;

    // Always taken.
    bool write(std::int64_t utcMs, const std::string& record) override;

private:
    struct Record {
        std::int64_t utcMs;
        std::string text;
    };
    static Record droppedRecord(std::int64_t utcMs, std::int64_t count);
    void run();
    // Gives up what waits (the exit, on a disk that takes nothing).
    void lose(std::unique_lock<std::mutex>& lock);

    RecordWriter& disk_;
    Say say_;
    const std::size_t bound_;
    const std::chrono::milliseconds retry_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Record> records_;
    std::int64_t dropped_ = 0;
    std::int64_t droppedUtcMs_ = 0; // the newest dropped record's
    bool ending_ = false;
    std::thread thread_; // last: starts once the rest is there
};

} // namespace plenx

// The worker of one play buffer: decodes the head of the file when the buffer
// is prepared, then keeps the ring ahead of the device callback. All disk reads
// and decoding of the buffer happen here.
#pragma once

#include "drelvix/BufferControl.h"
#include "drelvix/SoundSource.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace drelvix {

class Streamer {
public:
    // Caller's thread. The destructor ends and joins the worker.
    Streamer(BufferControl& control, std::unique_ptr<SoundSource> source, std::string path);
    ~Streamer();

    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // The frames decoded into the head; a longer sound streams the rest.
    static std::int64_t headFrames(const SoundSource& source);

    // Starts loading; later calls do nothing.
    void start();

private:
    // Worker thread, all but onWorker (any).
    bool onWorker() const { return std::this_thread::get_id() != starter_; }
    void run();
    std::chrono::milliseconds pollInterval() const;
    void loadHead();
    bool restartIfAsked();
    bool fill();

    BufferControl& control_;
    std::unique_ptr<SoundSource> source_;
    std::string path_;
    bool endOfFile_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread::id starter_; // set before the worker begins
    std::thread thread_;
};

} // namespace drelvix

// The worker of one play buffer: when the buffer is prepared, measures the
// file's loudness (with normalisation on) and decodes the head of the file,
// then keeps the ring ahead of the device callback. All disk reads and
// decoding of the buffer happen here.
#pragma once

#include "drelvix/source/BufferControl.h"
#include "drelvix/source/Loudness.h"
#include "drelvix/source/SoundSource.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace drelvix {

class Streamer {
public:
    // Caller's thread. The destructor ends and joins the worker. With
    // `loudness`, the file plays at the gain that brings it to the target.
    Streamer(BufferControl& control, std::unique_ptr<SoundSource> source, std::string path,
             std::optional<LoudnessSetting> loudness);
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
    // False when the buffer went before the measurement was done.
    bool normalise();
    void loadHead();
    bool restartIfAsked();
    bool fill();

    BufferControl& control_;
    std::unique_ptr<SoundSource> source_;
    std::string path_;
    std::optional<LoudnessSetting> loudness_;
    std::string cacheFolder_;
    bool endOfFile_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::stop_source stopMeasuring_; // cuts a measurement short when the buffer goes
    std::thread::id starter_;        // set before the worker begins
    std::thread thread_;
};

} // namespace drelvix

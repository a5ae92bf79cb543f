#include "drelvix/source/Streamer.h"

#include "drelvix/shared/Assert.h"
#include "drelvix/shared/ErrorLine.h"
#include "drelvix/shared/Trace.h"
#include "drelvix/source/LoudnessCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace drelvix {

namespace {

// The head covers the time the worker needs to find its place again when a
// sound is started anew; short sounds live in the head alone.
constexpr int kHeadSeconds = 1;
constexpr std::size_t kChunkFrames = 4096;
// The worker looks for room in the ring and for a new play a few times in the
// time the ring takes to play out, within these bounds: each wake-up costs
// CPU, and a new play must find its stream before the head has played out.
constexpr auto kShortestPoll = std::chrono::milliseconds(2);
constexpr auto kLongestPoll = std::chrono::milliseconds(40);
constexpr int kPollsPerRing = 8;

} // namespace

Streamer::Streamer(BufferControl& control, std::unique_ptr<SoundSource> source, std::string path,
                   std::optional<LoudnessSetting> loudness)
    : control_(control), source_(std::move(source)), path_(std::move(path)), loudness_(loudness),
      cacheFolder_(loudness ? LoudnessCache::defaultFolder() : "") {}

Streamer::~Streamer() {
    stopMeasuring_.request_stop();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Streamer::start() {
    if (!thread_.joinable()) {
        starter_ = std::this_thread::get_id();
        thread_ = std::thread(&Streamer::run, this);
    }
}

void Streamer::run() {
    DRELVIX_ASSERT(onWorker());
    if (loudness_ && !normalise()) {
        return; // the buffer is going
    }
    loadHead();
    if (!control_.streamed) {
        return;
    }
    std::unique_lock lock(mutex_);
    while (!quit_) {
        lock.unlock();
        const bool restarted = restartIfAsked();
        const bool filled = !endOfFile_ && fill();
        lock.lock();
        if (!restarted && !filled) {
            wake_.wait_for(lock, pollInterval(), [this] { return quit_; });
        }
    }
}

std::chrono::milliseconds Streamer::pollInterval() const {
    DRELVIX_ASSERT(onWorker());
    const auto ringMs = static_cast<std::int64_t>(control_.ring.capacity()) * 1000 /
                        std::max(control_.rate.load(std::memory_order_relaxed), 1);
    return std::clamp(std::chrono::milliseconds(ringMs / kPollsPerRing), kShortestPoll,
                      kLongestPoll);
}

std::int64_t Streamer::headFrames(const SoundSource& source) {
    return std::min<std::int64_t>(source.frames(), std::int64_t{kHeadSeconds} * source.rate());
}

// Before `loaded`, so that a prepared buffer plays at its level from the first frame.
bool Streamer::normalise() {
    DRELVIX_ASSERT(onWorker() && !control_.loaded.load(std::memory_order_relaxed));
    std::string reason;
    // One thread: several buffers may be loading at once while another plays.
    const auto lookup = lookUpLoudness(path_, cacheFolder_, 1, stopMeasuring_.get_token(), reason);
    if (stopMeasuring_.stop_requested()) {
        return false;
    }
    TraceLine line("Loudness");
    line.path(path_.c_str());
    if (!lookup) {
        line.text("cannot measure: " + reason).text("unity gain");
    } else {
        line.text(lookup->cached ? "cached" : "measured");
        if (!lookup->measure.gated()) {
            line.text("silent or too short to gate").text("unity gain");
        } else {
            const double gainDb = loudnessGainDb(*loudness_, lookup->measure);
            control_.loudnessGain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
            line.text(formatFigure(lookup->measure.integrated, "LUFS"))
                .text(formatFigure(lookup->measure.truePeak, "dBTP"))
                .text("gain " + formatFigure(gainDb, "dB", true));
        }
    }
    line.write();
    return true;
}

void Streamer::loadHead() {
    DRELVIX_ASSERT(onWorker() && !control_.loaded.load(std::memory_order_relaxed));
    const std::int64_t wanted = headFrames(*source_);
    control_.head.resize(static_cast<std::size_t>(2 * wanted));
    std::int64_t got = 0;
    while (got < wanted) {
        const std::int64_t n = source_->read(&control_.head[2 * got], wanted - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    control_.headFrames = static_cast<std::size_t>(got);
    control_.streamed = got == wanted && wanted < source_->frames();
    if (got == 0) {
        reportFileFailure(path_, "cannot decode the sound");
        control_.failed.store(true);
    }
    control_.loaded.store(true, std::memory_order_release);
}

// A new play has begun on the callback's side: give it the stream after the head
// again. The ring's first fill is still untouched on the very first play.
bool Streamer::restartIfAsked() {
    DRELVIX_ASSERT(onWorker() && control_.streamed);
    const std::uint32_t ack = control_.ackGen.load(std::memory_order_acquire);
    const std::uint32_t current = control_.ringGen.load(std::memory_order_relaxed);
    if (ack == current || ack != control_.playGen.load(std::memory_order_acquire)) {
        return false;
    }
    if (current != 0) {
        endOfFile_ = !source_->seek(static_cast<std::int64_t>(control_.headFrames));
        const std::uint64_t start = control_.ring.written();
        control_.ringEnd.store(endOfFile_ ? start : BufferControl::kOpenEnd);
        control_.ringStart.store(start);
    }
    control_.ringGen.store(ack, std::memory_order_release);
    return true;
}

bool Streamer::fill() {
    DRELVIX_ASSERT(onWorker() && control_.streamed);
    std::size_t room = 0;
    float* span = control_.ring.writeSpan(kChunkFrames, room);
    if (room == 0) {
        return false;
    }
    const std::int64_t got = source_->read(span, static_cast<std::int64_t>(room));
    if (got <= 0) {
        endOfFile_ = true;
        control_.ringEnd.store(control_.ring.written(), std::memory_order_release);
        return false;
    }
    control_.ring.commit(static_cast<std::size_t>(got));
    return true;
}

} // namespace drelvix

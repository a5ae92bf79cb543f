// The engine instance of a process: the output, the play buffers and the
// stopwatches. Every call comes from the caller's one thread and returns
// whatever the order of calls and whatever the values.
#pragma once

#include "drelvix/Stopwatches.h"
#include "drelvix/output/OutputHost.h"
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace drelvix {

class Core {
public:
    static Core& instance();

    Core() = default;
    ~Core();

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The output is ready from initPrimary to destroyPrimary; the sound device
    // itself opens only once a buffer has been prepared.
    void initPrimary();
    void destroyPrimary();
    // Real-time scheduling for the output's feeding thread, now or once it runs.
    void setHigh() { output_.setHigh(); }

    void createBuf(std::int32_t n, const char* path, std::int32_t size);
    void prepareBuf(std::int32_t n);
    // With no output ready, play ends at once.
    void playBuf(std::int32_t n);
    void stopBuf(std::int32_t n);
    void destroyBuf(std::int32_t n);
    std::int32_t isBufInitialized(std::int32_t n) const;
    void volumeBuf(std::int32_t n, std::int32_t volume);
    void balancoBuf(std::int32_t n, std::int32_t balance);
    void frequencBuf(std::int32_t n, std::int32_t rate);
    std::int32_t posCurrentPlay(std::int32_t n) const;
    std::int32_t sizeFileBuffer(std::int32_t n) const;

    // The readings of ReadOutput (engine/Drelvix.h) into `values`; how many.
    std::int32_t readOutput(std::int32_t n, std::int64_t* values, std::int32_t count) const;
    std::string outputName() const { return output_.name(); }

    Stopwatches& stopwatches() { return stopwatches_; }

private:
    PlayBuffer* find(std::int32_t n) const;
    bool anyPrepared() const;

    std::array<std::unique_ptr<PlayBuffer>, Mixer::kBuffers + 1> buffers_;
    Mixer mixer_;
    OutputHost output_{mixer_};
    bool primary_ = false;
    Stopwatches stopwatches_;
};

} // namespace drelvix

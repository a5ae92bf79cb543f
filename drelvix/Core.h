// The engine instance of a process: the output, the play buffers and the stopwatches.
// All calls come from the caller's one thread.
#pragma once

#include "drelvix/Stopwatches.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace drelvix {

class Core {
public:
    static Core& instance();

    void initPrimary();
    void destroyPrimary();

    void createBuf(std::int32_t n, const char* path, std::int32_t size);
    void prepareBuf(std::int32_t n);
    void playBuf(std::int32_t n);
    void stopBuf(std::int32_t n);
    void destroyBuf(std::int32_t n);
    std::int32_t isBufInitialized(std::int32_t n);
    void volumeBuf(std::int32_t n, std::int32_t volume);
    void balancoBuf(std::int32_t n, std::int32_t balance);
    void frequencBuf(std::int32_t n, std::int32_t rate);
    std::int32_t posCurrentPlay(std::int32_t n);
    std::int32_t sizeFileBuffer(std::int32_t n);

    Stopwatches& stopwatches() { return stopwatches_; }

private:
    struct Buffer {
        std::int32_t sizeMs = -1;
        int fileRate = 0;
        int rate = 0;
        bool prepared = false;
        bool playing = false;
        std::chrono::steady_clock::time_point started;
    };

    Buffer* find(std::int32_t n);

    std::map<std::int32_t, Buffer> buffers_;
    Stopwatches stopwatches_;
};

} // namespace drelvix

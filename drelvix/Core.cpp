#include "drelvix/Core.h"

#include <algorithm>
#include <cstdio>
#include <sndfile.h>

namespace drelvix {

Core& Core::instance() {
    static Core core;
    return core;
}

void Core::initPrimary() {}
void Core::destroyPrimary() {}

Core::Buffer* Core::find(std::int32_t n) {
    const auto it = buffers_.find(n);
    return it == buffers_.end() ? nullptr : &it->second;
}

void Core::createBuf(std::int32_t n, const char* path, std::int32_t) {
    Buffer buffer;
    SF_INFO info{};
    SNDFILE* file = sf_open(path != nullptr ? path : "", SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "drelvix: cannot open \"%s\": %s\n", path != nullptr ? path : "",
                     sf_strerror(nullptr));
    } else {
        buffer.fileRate = buffer.rate = info.samplerate;
        buffer.sizeMs =
            static_cast<std::int32_t>(info.frames * 1000 / std::max(1, info.samplerate));
        sf_close(file);
    }
    buffers_[n] = buffer;
}

void Core::prepareBuf(std::int32_t n) {
    if (auto* b = find(n)) {
        b->prepared = true;
    }
}

void Core::playBuf(std::int32_t n) {
    if (auto* b = find(n); b != nullptr && posCurrentPlay(n) < 0) {
        b->playing = true;
        b->started = std::chrono::steady_clock::now();
    }
}

void Core::stopBuf(std::int32_t n) {
    if (auto* b = find(n)) {
        b->playing = false;
    }
}

void Core::destroyBuf(std::int32_t n) {
    buffers_.erase(n);
}

std::int32_t Core::isBufInitialized(std::int32_t n) {
    const auto* b = find(n);
    return b != nullptr && (b->prepared || b->sizeMs < 0) ? 1 : 0;
}

void Core::volumeBuf(std::int32_t, std::int32_t) {}
void Core::balancoBuf(std::int32_t, std::int32_t) {}

void Core::frequencBuf(std::int32_t n, std::int32_t rate) {
    if (auto* b = find(n)) {
        b->rate = std::clamp(rate, 100, 100000);
    }
}

std::int32_t Core::posCurrentPlay(std::int32_t n) {
    const auto* b = find(n);
    if (b == nullptr || !b->playing || b->sizeMs < 0 || b->fileRate <= 0) {
        return -1;
    }
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b->started);
    const double pos = elapsed.count() * b->rate / b->fileRate;
    return pos >= b->sizeMs ? -1 : static_cast<std::int32_t>(pos);
}

std::int32_t Core::sizeFileBuffer(std::int32_t n) {
    const auto* b = find(n);
    return b != nullptr ? b->sizeMs : -1;
}

} // namespace drelvix

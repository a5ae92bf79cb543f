#include "drelvix/output/PacedOutput.h"

#include "drelvix/shared/ErrorLine.h"

#include <sndfile.h>

namespace drelvix {

namespace {

// Behind by more than this (the process was stopped), the pace starts afresh
// rather than rendering the lost time in a burst.
constexpr auto kMaxLag = std::chrono::milliseconds(200);

const auto kBlockTime = std::chrono::duration_cast<PacedOutput::Clock::duration>(
    std::chrono::duration<double>(PacedOutput::kBlockFrames / PacedOutput::kRate));

} // namespace

PacedOutput::PacedOutput(Mixer& mixer, SilenceMeter& meter, const std::string& wavPath)
    : mixer_(mixer), meter_(meter), block_(2 * kBlockFrames) {
    if (wavPath.empty()) {
        return;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open(wavPath.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        writeErrorLine("cannot write \"" + escapeControlBytes(wavPath) +
                       "\": " + sf_strerror(nullptr) + "; the sound is discarded");
        return;
    }
    // Keeps the file whole even when the process ends without closing it.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

PacedOutput::~PacedOutput() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

void PacedOutput::run(const Wait& waitUntil) {
    Clock::time_point start = Clock::now();
    for (std::int64_t block = 0;; ++block) {
        Clock::time_point deadline = start + block * kBlockTime;
        if (Clock::now() - deadline > kMaxLag) {
            start = deadline = Clock::now();
            block = 0;
        }
        if (!waitUntil(deadline)) {
            return;
        }
        mixer_.render(block_.data(), kBlockFrames, kRate);
        meter_.measure(block_.data(), kBlockFrames, kRate);
        if (file_ != nullptr) {
            sf_writef_float(file_, block_.data(), kBlockFrames);
        }
    }
}

} // namespace drelvix

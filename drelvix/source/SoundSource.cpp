/*
 * Decodes a sound file through libsndfile into left/right float pairs whose samples are finite and
 * bounded. open checks the header, then tries read and seek on the new object before handing it
 * over. read cleans up what readStereo delivers, and readStereo maps the file's channels to two.
 * Reads and seeks share one position in the libsndfile handle and take no lock, so an object must
 * be used by one thread at a time.
 */
#include "drelvix/source/SoundSource.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <cmath>
#include <sndfile.h>
#include <span>
#include <unistd.h>

namespace drelvix {

namespace {

constexpr std::int64_t kReadChunk = 4096;
constexpr std::int64_t kProbeFrames = 64;

} // namespace

std::unique_ptr<SoundSource> SoundSource::open(const std::string& path, std::string& reason) {
    const int fd = plenx::openRegularFile(path, reason);
    if (fd < 0) {
        return nullptr;
    }
    SF_INFO info{};
    // SF_FALSE leaves the descriptor ours, so each way out closes it as well as the handle.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        reason = sf_strerror(nullptr);
        ::close(fd);
        return nullptr;
    }
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) {
        reason = "no sound in the file";
        sf_close(file);
        ::close(fd);
        return nullptr;
    }
    // From here the object owns both, and its destructor closes them on the failures below.
    std::unique_ptr<SoundSource> source(
        new SoundSource(fd, file, info.samplerate, info.channels, info.frames));
    // A header alone promises nothing: decode a little, so that a file that
    // cannot be played fails here and not in the middle of play.
    std::vector<float> probe(2 * kProbeFrames);
    // Going back to 0 also undoes the trial read, so the caller starts at the first frame.
    if (source->read(probe.data(), kProbeFrames) <= 0 || !source->seek(0)) {
        reason = "cannot decode the sound";
        return nullptr;
    }
    return source;
}

SoundSource::SoundSource(int fd, sf_private_tag* file, int rate, int channels, std::int64_t frames)
    : fd_(fd), file_(file), rate_(rate), channels_(channels), frames_(frames),
      interleaved_(channels == 2 ? 0 : static_cast<std::size_t>(kReadChunk * channels)) {}

SoundSource::~SoundSource() {
    sf_close(file_);
    ::close(fd_);
}

// Float files carry whatever their maker wrote: the converter would spread a
// NaN or a huge value over its whole filter, and on to the sound server.
std::int64_t SoundSource::read(float* stereo, std::int64_t count) {
    const std::int64_t got = readStereo(stereo, count);
    for (float& sample : std::span(stereo, static_cast<std::size_t>(2 * got))) {
        // The finite test comes first because clamp would let a NaN through.
        sample = std::isfinite(sample) ? std::clamp(sample, -kLoudest, kLoudest) : 0.0f;
    }
    return got;
}

std::int64_t SoundSource::readStereo(float* stereo, std::int64_t count) {
    if (channels_ == 2) {
        return std::max<sf_count_t>(0, sf_readf_float(file_, stereo, count));
    }
    // Frames go through `interleaved_`, at most 4096 at a time; a stereo file needs no such buffer
    // and is read straight into the caller's.
    std::int64_t done = 0;
    while (done < count) {
        const sf_count_t got =
            sf_readf_float(file_, interleaved_.data(), std::min(count - done, kReadChunk));
        if (got <= 0) {
            break;
        }
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &interleaved_[static_cast<std::size_t>(i * channels_)];
            stereo[2 * (done + i)] = frame[0];
            stereo[2 * (done + i) + 1] = frame[channels_ == 1 ? 0 : 1];
        }
        done += got;
    }
    return done;
}

bool SoundSource::seek(std::int64_t frame) {
    if (sf_seek(file_, frame, SEEK_SET) == frame) {
        return true;
    }
    // Rewinds, then decodes and drops frames up to the wanted one: 10000 takes reads of 4096, 4096
    // and 1808. A file that ends earlier gives false.
    if (sf_seek(file_, 0, SEEK_SET) != 0) {
        return false;
    }
    std::vector<float> skipped(static_cast<std::size_t>(kReadChunk * 2));
    for (std::int64_t left = frame; left > 0;) {
        const std::int64_t got = read(skipped.data(), std::min(left, kReadChunk));
        if (got <= 0) {
            return false;
        }
        left -= got;
    }
    return true;
}

} // namespace drelvix

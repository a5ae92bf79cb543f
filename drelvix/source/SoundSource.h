// A sound file opened with libsndfile, read as interleaved stereo float frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace drelvix {

class SoundSource {
public:
    // The largest sample passed on: 12 dB over full scale, more than any
    // file means, and within what the levels and the converter handle.
    static constexpr float kLoudest = 4.0f;

    // Opens a regular file and reads its header. On failure returns null and
    // puts the reason into `reason`.
    static std::unique_ptr<SoundSource> open(const std::string& path, std::string& reason);
    ~SoundSource();

    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }

    // Reads up to `count` frames as left/right pairs: mono is doubled, further
    // channels are left out. A sample that is not a number or infinite reads
    // as 0, one beyond kLoudest as kLoudest. Returns the frames read; 0 at the
    // end or on a decode error.
    std::int64_t read(float* stereo, std::int64_t count);
    // Moves to a frame, reading forward when the format cannot seek.
    bool seek(std::int64_t frame);

private:
    SoundSource(int fd, sf_private_tag* file, int rate, int channels, std::int64_t frames);
    std::int64_t readStereo(float* stereo, std::int64_t count);

    int fd_;
    sf_private_tag* file_;
    int rate_;
    int channels_;
    std::int64_t frames_;
    std::vector<float> interleaved_;
};

} // namespace drelvix

/*
 * Finds the first frame of a recording where a change can be heard. heardAt() takes the level and
 * the period of the tone from a stretch before `from`, then goes on frame by frame until the test
 * for the kind of change holds. levelAt() gives the largest sample of a short window, and
 * periodAt() the distance between two rises through zero.
 */
#include "tests/engine/HeardChange.h"

#include <algorithm>
#include <cstdlib>

namespace plenx::test {

namespace {

// A little more than one period of the tone at 48 kHz.
constexpr std::size_t kWindow = 120;
// About 3 % of the 16-bit full scale of 32767.
constexpr int kSilence = 1000;

int levelAt(const std::vector<short>& samples, std::size_t frame) {
    int level = 0;
    // The window is cut at the end of the recording; past the end the level is 0.
    for (std::size_t i = frame; i < std::min(samples.size(), frame + kWindow); ++i) {
        level = std::max(level, std::abs(static_cast<int>(samples[i])));
    }
    return level;
}

// Frames from the upward zero crossing at or after `frame` to the next one.
std::optional<std::size_t> periodAt(const std::vector<short>& samples, std::size_t frame) {
    std::optional<std::size_t> first;
    // Starts at 1 or later, because the sample before it is read too.
    for (std::size_t i = std::max<std::size_t>(frame, 1); i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first) {
                return i - *first;
            }
            first = i;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> heardAt(const std::vector<short>& samples, std::size_t from,
                                   HeardChange change) {
    // The period is looked for from ten windows back; without this check the unsigned subtraction
    // would wrap round.
    if (from < 10 * kWindow || from >= samples.size()) {
        return std::nullopt;
    }
    const int before = levelAt(samples, from - 2 * kWindow);
    const auto period = periodAt(samples, from - 10 * kWindow);
    for (std::size_t frame = from; frame + kWindow < samples.size(); ++frame) {
        switch (change.kind) {
        // The tone's period is about 109 frames, so each window of 120 holds a peak and the level
        // does not dip within a cycle.
        case HeardChange::Kind::Quieter:
            if (levelAt(samples, frame) < change.ratio * before) {
                return frame;
            }
            break;
        case HeardChange::Kind::Sounds:
            if (std::abs(static_cast<int>(samples[frame])) > kSilence) {
                return frame;
            }
            break;
        case HeardChange::Kind::Slower:
            // More than 3/2 of the old period, in whole numbers: from 109 frames it takes at least
            // 164. Half the rate gives about 218.
            if (const auto now = periodAt(samples, frame);
                period && now && *now * 2 > *period * 3) {
                return frame;
            }
            break;
        }
    }
    return std::nullopt;
}

} // namespace plenx::test

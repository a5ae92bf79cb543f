// Sound files for tests, written with libsndfile.
#pragma once

#include <string>

namespace plenx::test {

// A sine tone of 440 Hz, 16-bit PCM WAV, the same on every channel.
void writeTestWav(const std::string& path, double seconds, int rate = 44100, int channels = 2,
                  double amplitude = 0.5);

} // namespace plenx::test

// Plays sound files through libdrelvix with the wav: output, as the player
// does, and reads back what was heard.
#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plenx::test {

class WavRender {
public:
    static constexpr int kRate = 48000; // the rate of the wav: output

    // Opens the output into `outPath`.
    explicit WavRender(std::string outPath);
    // Frees buffer 1 and closes the output.
    ~WavRender();
    WavRender(const WavRender&) = delete;
    WavRender& operator=(const WavRender&) = delete;

    // CreateBuf and PrepareBuf for buffer 1, then waits until it is loaded.
    void load(const std::string& soundPath, std::int32_t sizeSetting = 6);

    // PlayBuf, then polls PosCurrentPlay every millisecond until -1 and returns
    // the milliseconds the output played meanwhile, on its own clock (whole
    // 10 ms steps): what a listener heard, however late the output's thread
    // or this one ran. `tick` runs at each poll with the elapsed wall-clock
    // milliseconds and may call the engine.
    long long playToEnd(const std::function<void(long long elapsedMs)>& tick = {});

    // Closes the output and returns what it wrote.
    WavData finish();

private:
    std::string outPath_;
    bool open_ = true;
};

// The stretches of sound in a rendering: [first, end) frame ranges separated
// by at least `gap` frames of silence on both channels.
struct Span {
    std::size_t first;
    std::size_t end;
    std::size_t length() const { return end - first; }
};
std::vector<Span> soundSpans(const WavData& wav, std::size_t gap = 100);

// The largest difference between neighbouring samples of one channel.
float largestStep(const WavData& wav, int channel);

// Zero crossings per second of one channel within a span: twice the pitch.
double crossingsPerSecond(const WavData& wav, int channel, Span span);

} // namespace plenx::test

// One play buffer as the caller's thread sees it: a sound file, its worker and
// its voice in the mix. Every method belongs to the thread that made the buffer;
// the voice it hands out is then the device callback's (see BufferControl.h).
#pragma once

#include "drelvix/play/Voice.h"
#include "drelvix/source/BufferControl.h"
#include "drelvix/source/Streamer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace drelvix {

class PlayBuffer {
public:
    // Reads the file's header at once; a file that cannot be opened makes a
    // buffer that reports the failure and never plays. `sizeSetting` is the
    // ring's length in seconds (1 to 10, other values go to the nearer end).
    PlayBuffer(const std::string& path, std::int32_t sizeSetting);

    // The sound's length in milliseconds; -1 when the file cannot be played.
    std::int32_t sizeMs() const;
    void prepare();
    bool prepared() const { return prepared_; }
    // Non-zero once the head is decoded, and at once for a file that failed.
    bool initialized() const;

    // Starts from the beginning unless already playing.
    void play();
    void stop();
    bool playing() const;
    // Milliseconds into the sound: 0 until play is first asked for or stopped,
    // -1 once play has ended, been stopped or could not start.
    std::int32_t position() const;

    void setVolume(std::int32_t volume);
    void setBalance(std::int32_t balance);
    void setRate(std::int32_t rate);

    // What the mixer calls from the device callback; null for a failed file.
    Voice* voice() const { return voice_.get(); }

private:
    bool onOwner() const { return std::this_thread::get_id() == owner_; }
    bool usable() const;
    void applyGains();

    std::int32_t sizeMs_ = -1;
    std::int32_t volume_ = 0;
    std::int32_t balance_ = 0;
    bool prepared_ = false;
    bool begun_ = false; // play or stop was asked for
    const std::thread::id owner_ = std::this_thread::get_id();
    std::unique_ptr<BufferControl> control_;
    std::unique_ptr<Voice> voice_;
    std::unique_ptr<Streamer> streamer_;
};

} // namespace drelvix

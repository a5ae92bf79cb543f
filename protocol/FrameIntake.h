// The frame intake of one connection: its ReceiveBuffer and the cutting of
// frames out of the byte stream.
//
// Rule for bytes outside frames: every byte before the first "<" is discarded;
// a frame is that "<" and everything up to the first ">" after it. So junk
// before or between frames is dropped, never makes a frame be taken twice and
// never wedges the stream.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace plenx {

// What both programs report when they close a connection for an Overflow.
inline constexpr const char* kFrameTooLong =
    "Frame longer than 1 MiB without its end; connection closed";

class FrameIntake {
public:
    // The per-frame step, given the frame text without its brackets.
    using FrameStep = std::function<void(const std::string& frameText)>;
    // Told of a failure that ended one frame's step; the intake then goes on
    // with the next frame in the buffer.
    using FailureStep = std::function<void(const std::exception& failure)>;

    // A peer that sends more than this without completing a frame is at fault.
    static constexpr std::size_t kMaxPendingFrame = std::size_t{1} << 20;

    enum class Result { Ok, Overflow };

    FrameIntake(FrameStep step, FailureStep onFailure,
                std::size_t maxPendingFrame = kMaxPendingFrame);

    // One read event: appends its bytes, then runs the intake: every complete
    // frame goes to the step in stream order, or one empty pass when there is
    // none at the start. A read event that comes while a frame is being
    // handled (the step let the event loop run) only appends: the running
    // intake takes those frames after the one in hand, in order.
    // Overflow: the unfinished frame grew past the limit, also in a read that
    // only appends; everything held has been dropped and the owner is to
    // close the connection.
    Result receive(std::string_view bytes);

    void clear();
    bool running() const { return running_; }
    // Bytes held and not yet taken as frames (junk already dropped).
    std::size_t pending() const { return buf_.size() - head_; }

private:
    bool nextFrame(std::string& text);
    void compact();
    // The bytes of the frame not yet ended: from the first "<" after the last ">".
    std::size_t unfinished() const;
    Result overflow();

    FrameStep step_;
    FailureStep onFailure_;
    std::size_t maxPending_;
    std::string buf_;
    std::size_t head_ = 0;                 // start of the bytes not yet taken
    std::size_t scan_ = 0;                 // no ">" stands in [head_ + 1, scan_)
    std::size_t open_ = std::string::npos; // first "<" after the last ">", if any
    bool running_ = false;
};

} // namespace plenx

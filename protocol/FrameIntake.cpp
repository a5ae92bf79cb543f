#include "protocol/FrameIntake.h"

#include <algorithm>

namespace plenx {

FrameIntake::FrameIntake(FrameStep step, FailureStep onFailure, std::size_t maxPendingFrame)
    : step_(std::move(step)), onFailure_(std::move(onFailure)), maxPending_(maxPendingFrame) {}

void FrameIntake::clear() {
    buf_.clear();
    head_ = 0;
    scan_ = 0;
}

bool FrameIntake::nextFrame(std::string& text) {
    const auto lt = buf_.find('<', head_);
    if (lt == std::string::npos) {
        head_ = buf_.size();
        scan_ = head_;
        return false;
    }
    head_ = lt;
    scan_ = std::max(scan_, head_ + 1);
    const auto gt = buf_.find('>', scan_);
    if (gt == std::string::npos) {
        scan_ = buf_.size();
        return false;
    }
    text.assign(buf_, head_ + 1, gt - head_ - 1);
    head_ = gt + 1;
    scan_ = head_;
    return true;
}

// Taken bytes leave the front in bulk, never one frame at a time, so a read
// of many frames costs time linear in its length.
void FrameIntake::compact() {
    if (head_ == buf_.size()) {
        buf_.clear();
    } else if (head_ > 4096 && head_ > buf_.size() / 2) {
        buf_.erase(0, head_);
    } else {
        return;
    }
    scan_ -= head_;
    head_ = 0;
}

FrameIntake::Result FrameIntake::receive(std::string_view bytes) {
    buf_.append(bytes);
    if (running_) {
        return Result::Ok;
    }
    running_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};

    std::string text; // stays empty for the empty pass
    nextFrame(text);
    for (;;) {
        try {
            step_(text);
        } catch (const std::exception& failure) {
            onFailure_(failure);
        }
        if (!nextFrame(text)) {
            break;
        }
        compact();
    }
    compact();
    if (pending() > maxPending_) {
        clear();
        return Result::Overflow;
    }
    return Result::Ok;
}

} // namespace plenx

#include "protocol/FrameIntake.h"

#include <algorithm>

namespace plenx {

FrameIntake::FrameIntake(FrameStep step, FailureStep onFailure, std::size_t maxPendingFrame)
    : step_(std::move(step)), onFailure_(std::move(onFailure)), maxPending_(maxPendingFrame) {}

void FrameIntake::clear() {
    buf_.clear();
    head_ = 0;
    scan_ = 0;
    open_ = std::string::npos;
}

std::size_t FrameIntake::unfinished() const {
    return open_ == std::string::npos ? 0 : buf_.size() - open_;
}

FrameIntake::Result FrameIntake::overflow() {
    clear();
    return Result::Overflow;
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
    if (open_ != std::string::npos) {
        open_ -= head_;
    }
    head_ = 0;
}

FrameIntake::Result FrameIntake::receive(std::string_view bytes) {
    const auto gt = bytes.rfind('>');
    if (gt != std::string_view::npos || open_ == std::string::npos) {
        const auto from = gt == std::string_view::npos ? 0 : gt + 1;
        const auto lt = bytes.find('<', from);
        open_ = lt == std::string_view::npos ? std::string::npos : buf_.size() + lt;
    }
    buf_.append(bytes);
    // Checked as the bytes arrive, so that the limit holds while a frame in
    // hand keeps the event loop running (a report box) and reads only append.
    if (running_) {
        return unfinished() > maxPending_ ? overflow() : Result::Ok;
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
    return unfinished() > maxPending_ ? overflow() : Result::Ok;
}

} // namespace plenx

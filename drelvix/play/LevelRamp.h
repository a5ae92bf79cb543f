// One channel's gain, moved to each new target as a straight per-sample ramp,
// so that no change of level is ever a step.
#pragma once

namespace drelvix {

class LevelRamp {
public:
    explicit LevelRamp(float value = 1.0f) : value_(value), target_(value) {}

    // Starts a ramp of `frames` samples from the present value when the target changes.
    void setTarget(float target, int frames) {
        if (target != target_) {
            target_ = target;
            left_ = frames > 0 ? frames : 1;
            step_ = (target_ - value_) / static_cast<float>(left_);
        }
    }
    // Sets the value without a ramp (a sound that starts anew).
    void jump(float value) {
        value_ = target_ = value;
        left_ = 0;
    }
    float next() {
        if (left_ > 0) {
            value_ = --left_ == 0 ? target_ : value_ + step_;
        }
        return value_;
    }

private:
    float value_;
    float target_;
    float step_ = 0.0f;
    int left_ = 0;
};

} // namespace drelvix

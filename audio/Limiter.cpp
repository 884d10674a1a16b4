#include "audio/Limiter.h"

#include "audio/AudioOutput.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// Per-frame decay of the level: a time constant of 100 ms.
const float kRelease = float(std::exp(-1.0 / (0.1 * kOutputRate)));

} // namespace

void Limiter::process(float *frames, int count) {
    for (int i = 0; i < count; ++i) {
        float &left = frames[2 * i];
        float &right = frames[2 * i + 1];
        level_ = std::max(std::max(std::fabs(left), std::fabs(right)), level_ * kRelease);
        if (level_ <= kKnee)
            continue;
        // Above the knee the output level rises ever more slowly towards the
        // ceiling; the slope is 1 at the knee, so the bend is not heard.
        const float over = (level_ - kKnee) / (kCeiling - kKnee);
        const float gain = (kKnee + (kCeiling - kKnee) * std::tanh(over)) / level_;
        left *= gain;
        right *= gain;
    }
}

} // namespace audio

#include "audio/Limiter.h"

#include "audio/AudioOutput.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace audio {

namespace {

// Per-frame decay of the level: a time constant of 100 ms.
const float kRelease = float(std::exp(-1.0 / (0.1 * kOutputRate)));

} // namespace

void Limiter::process(float *frames, int count)
{
    // Most blocks stay below the knee: then nothing changes, and the level
    // matters again only once a sample passes the knee (which then sets it
    // itself), so any level at or below the knee will do.
    // (Magnitudes compared as integers: the same order for floats, and a
    // loop the compiler can vectorise.)
    std::uint32_t top = 0;
    for (int i = 0; i < 2 * count; ++i)
        top = std::max(top, std::bit_cast<std::uint32_t>(frames[i]) & 0x7FFFFFFFu);
    const float peak = std::bit_cast<float>(top);
    if (peak <= kKnee && level_ <= kKnee) {
        level_ = peak;
        return;
    }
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

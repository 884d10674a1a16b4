#pragma once
// A peak limiter with a soft knee, for interleaved stereo float.
//
// Transparent (samples untouched) while the level stays at or below the
// knee, -3 dBFS; above it the gain eases the peaks towards a ceiling just
// under full scale, which no sample reaches: loud passages are turned down
// instead of being clipped. The level follows the louder channel with an
// instant attack (a sample's own peak is in the gain applied to it) and a
// release of about 100 ms, so the gain moves smoothly. No allocation, no
// lock: it runs in the audio callback.

namespace audio {

class Limiter {
public:
    static constexpr float kKnee = 0.7079458f;    // -3 dBFS
    static constexpr float kCeiling = 0.9885531f; // -0.1 dBFS

    void process(float *frames, int count);
    void reset() { level_ = 0.0f; }
    // Its state: what a block processed again after a step back starts from.
    float level() const { return level_; }
    void setLevel(float level) { level_ = level; }

private:
    float level_ = 0.0f;
};

} // namespace audio

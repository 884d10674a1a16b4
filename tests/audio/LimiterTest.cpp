/*
 * Tests the audio limiter twice: alone on synthetic sines, then inside an engine that renders a
 * dense MIDI file into memory. Both tests take the loudest absolute sample from peak(), and both
 * also set a lower bound, so output that was merely silenced would fail. Buffers are interleaved
 * stereo, two floats a frame.
 */
#include "TestSupport.h"

#include "audio/Limiter.h"

#include <algorithm>
#include <cmath>
#include <vector>

using audio::Limiter;
using namespace platform;

namespace {

std::vector<float> sine(double amplitude, int frames)
{
    std::vector<float> v(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        v[2 * std::size_t(i)] = v[2 * std::size_t(i) + 1] = float(amplitude * std::sin(i * 0.05));
    return v;
}

float peak(const std::vector<float> &v)
{
    float p = 0;
    for (float x : v)
        p = std::max(p, std::fabs(x));
    return p;
}

} // namespace

TEST(Limiter, UntouchedBelowTheKneeAndNeverFullScaleAbove)
{
    // One limiter serves the whole test, so its state carries from call to call: the recovery
    // check at the end starts from the gain left by the 1000.0 sine.
    Limiter limiter;
    auto quiet = sine(0.7, 44100);
    const auto original = quiet;
    limiter.process(quiet.data(), 44100);
    EXPECT_EQ(quiet, original) << "below -3 dBFS the samples pass as they are";

    for (double amplitude : {0.8, 1.0, 2.0, 8.0, 1000.0}) {
        auto loud = sine(amplitude, 44100);
        limiter.process(loud.data(), 44100);
        EXPECT_LT(peak(loud), Limiter::kCeiling + 1e-6f) << amplitude;
        EXPECT_GT(peak(loud), Limiter::kKnee) << amplitude << ": turned down, not silenced";
    }

    // Back below the knee, the gain returns to unity within a second.
    auto after = sine(0.5, 44100);
    const auto plain = after;
    limiter.process(after.data(), 44100);
    EXPECT_NEAR(after[after.size() - 2], plain[plain.size() - 2], 1e-6);
}

TEST(Limiter, DenseMidiHasNoClippedSample)
{
    // 15 channels of four-note chords at full velocity: the synthesiser's
    // raw sum reaches several times full scale.
    audio::EngineOptions options;
    options.sdlOutput = false;
    audio::Engine engine(options);
    const std::uint16_t id = audiotest::openOk(engine, audiotest::fixture("dense.mid"));
    ASSERT_EQ(engine.play(id), MCI_OK);
    std::vector<float> all, block(2 * 4096);
    // The guard stops a device that never leaves Playing after 200 blocks, 819200 frames.
    for (int guard = 0; guard < 200 && audiotest::status(engine, id).mode == MciMode::Playing; ++guard) {
        engine.render(block.data(), 4096);
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_LT(peak(all), 1.0f);
    const auto nearFull = std::count_if(all.begin(), all.end(), [](float x) { return std::fabs(x) >= 0.99f; });
    EXPECT_EQ(nearFull, 0);
    double sum = 0;
    for (float x : all)
        sum += double(x) * x;
    // With no audio rendered this is 0/0, a NaN, and the comparison fails.
    EXPECT_GT(std::sqrt(sum / double(all.size())), 0.1) << "still loud";
}

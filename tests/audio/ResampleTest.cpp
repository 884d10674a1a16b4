// MP3s at every MPEG rate played through the engine's pulled render at the
// two usual output rates: a 1 kHz tone must come out as clean as libmpg123
// decodes it at its own rate, at its pitch, and exactly as long as the
// rate ratio makes it.
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

using namespace platform;
using audio::Engine;
using audio::EngineOptions;
using audiotest::fixture;
using audiotest::openOk;
using audiotest::status;

namespace {

constexpr double kTone = 1000.0;

// What a least-squares fit of a sine (amplitude, phase, offset and
// frequency) leaves of one channel.
struct SineFit {
    double thdnDb = 0;      // residual power over the sine's power
    double pitchPpm = 0;    // fitted frequency against kTone
    double maxResidual = 0; // the largest sample the sine does not explain
};

// Solves the 4×4 system m·x = rhs in place (Gauss-Jordan, partial pivoting).
void solve(double m[4][5])
{
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c]))
                pivot = r;
        std::swap(m[c], m[pivot]);
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 5; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    for (int c = 0; c < 4; ++c)
        m[c][4] /= m[c][c];
}

// The four-parameter sine fit: y ≈ a·cos(ωt) + b·sin(ωt) + c, ω refined by
// Gauss-Newton from kTone (t counted from the middle, so that the phase
// and the frequency barely correlate).
SineFit fitSine(const std::vector<double> &y, int rate)
{
    const double mid = double(y.size()) / 2;
    double w = 2 * std::numbers::pi * kTone / rate, a = 0, b = 0, c = 0;
    for (int pass = 0; pass < 6; ++pass) {
        double m[4][5] = {};
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double t = double(i) - mid, cw = std::cos(w * t), sw = std::sin(w * t);
            const double g[4] = {cw, sw, 1, pass ? t * (b * cw - a * sw) : 0};
            for (int r = 0; r < 4; ++r) {
                for (int k = 0; k < 4; ++k)
                    m[r][k] += g[r] * g[k];
                m[r][4] += g[r] * y[i];
            }
        }
        if (pass == 0)
            m[3][3] = 1; // the frequency is held until the amplitude is known
        solve(m);
        a = m[0][4], b = m[1][4], c = m[2][4];
        w += m[3][4];
    }
    SineFit fit;
    double residual = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double t = double(i) - mid;
        const double e = y[i] - (a * std::cos(w * t) + b * std::sin(w * t) + c);
        residual += e * e;
        fit.maxResidual = std::max(fit.maxResidual, std::abs(e));
    }
    fit.thdnDb = 10 * std::log10(residual / double(y.size()) / ((a * a + b * b) / 2));
    fit.pitchPpm = (w * rate / (2 * std::numbers::pi) / kTone - 1) * 1e6;
    return fit;
}

struct Take {
    std::int64_t frames = 0; // up to the last frame that is not silence
    SineFit left, right;
};

// Plays `path` to its end through an engine mixing at `rate` and fits a
// sine to each channel, leaving out 50 ms at each end (the encoder's delay
// and padding, and the tone's abrupt start and stop).
Take playThrough(const std::string &path, int rate)
{
    EngineOptions options;
    options.sdlOutput = false;
    options.outputRate = rate;
    Engine engine(options);
    const std::uint16_t id = openOk(engine, path);
    EXPECT_EQ(engine.play(id), MCI_OK);
    constexpr int kBlock = 4096;
    std::vector<float> sound;
    for (int guard = 0; guard < 1000 && status(engine, id).mode == MciMode::Playing; ++guard) {
        sound.resize(sound.size() + 2 * kBlock);
        engine.render(sound.data() + sound.size() - 2 * kBlock, kBlock);
    }
    Take take;
    // After its end the mix is exact zeros; a decoded tone never is.
    for (std::size_t i = sound.size(); i > 0; --i)
        if (sound[i - 1] != 0.0f) {
            take.frames = std::int64_t(i + 1) / 2;
            break;
        }
    const std::int64_t edge = rate / 20;
    if (take.frames < 4 * edge) {
        ADD_FAILURE() << path << " at " << rate << " Hz: " << take.frames << " frames";
        return take;
    }
    std::vector<double> left, right;
    for (std::int64_t i = edge; i < take.frames - edge; ++i) {
        left.push_back(sound[std::size_t(2 * i)]);
        right.push_back(sound[std::size_t(2 * i + 1)]);
    }
    take.left = fitSine(left, rate);
    take.right = fitSine(right, rate);
    return take;
}

class Resampling : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Resampling, ToneComesOutCleanAtItsPitchAndLength)
{
    const auto [source, output] = GetParam();
    const std::string path = fixture("tone1k_" + std::to_string(source) + ".mp3");
    // libmpg123's own decode at the file's rate: the frames there are, and
    // what MP3 coding alone leaves of the tone.
    const Take plain = playThrough(path, source);
    const Take take = playThrough(path, output);

    const double exact = double(plain.frames) * output / source;
    EXPECT_LE(std::abs(double(take.frames) - exact), 1.0) << take.frames << " frames, " << exact << " exact";

    const std::pair<const SineFit &, const SineFit &> channels[] = {{plain.left, take.left}, {plain.right, take.right}};
    for (const auto &[floor, fit] : channels) {
        SCOPED_TRACE(&fit == &take.left ? "left" : "right");
        EXPECT_LE(fit.thdnDb, -80.0);
        EXPECT_LE(fit.thdnDb, floor.thdnDb + 0.5) << "the coding alone leaves " << floor.thdnDb << " dB";
        EXPECT_LE(std::abs(fit.pitchPpm), 2.0);
        // A phase step (a frame dropped or repeated) leaves about 0.1 here;
        // MP3 coding leaves a few ten-thousandths.
        EXPECT_LE(fit.maxResidual, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMpegRate, Resampling,
                         ::testing::Combine(::testing::Values(8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100,
                                                              48000),
                                            ::testing::Values(44100, 48000)),
                         [](const auto &info) {
                             return "From" + std::to_string(std::get<0>(info.param)) + "To"
                                 + std::to_string(std::get<1>(info.param));
                         });

} // namespace

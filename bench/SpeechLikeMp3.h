#pragma once
// The benchmarks' speech-like recording, made on the fly (nothing recorded is
// shipped): a wandering tone over noise, mono, encoded by lame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Speech-like test signal: a wandering tone over noise, mono at `rate` (an
// MPEG rate), encoded by lame at an average of `kbps` or the most the rate
// allows (VBR, with its Xing/LAME frame).
inline bool encodeSpeechLikeMp3(const std::string &path, int seconds, int rate = 44100, int kbps = 64)
{
    const std::string khz = std::to_string(rate / 1000.0);
    const std::string cmd = "lame --quiet -r -s " + khz + " --resample " + khz
        + " --bitwidth 16 -m m --signed --little-endian --abr " + std::to_string(kbps) + " -q 9 - '" + path
        + "' 2>/dev/null";
    FILE *lame = popen(cmd.c_str(), "w");
    if (!lame)
        return false;
    std::vector<std::int16_t> block(static_cast<std::size_t>(rate));
    std::uint32_t seed = 12345;
    double phase = 0;
    for (int s = 0; s < seconds; ++s) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(int(seed >> 16) - 32768) / 32768.0;
            const double t = s + double(i) / rate;
            phase += 2 * M_PI * (200 + 120 * std::sin(t * 0.7)) / rate;
            const double env = 0.5 + 0.5 * std::sin(t * 3.1);
            block[i] = std::int16_t(8000 * env * std::sin(phase) + 1500 * noise);
        }
        if (fwrite(block.data(), sizeof(std::int16_t), block.size(), lame) != block.size())
            break;
    }
    return pclose(lame) == 0;
}

#pragma once
// Small MIDI files built in memory for the tests.

#include <cstdint>
#include <vector>

namespace audiotest {

// A format-0 file of one track whose events are `body` (End of Track added).
inline std::vector<std::uint8_t> oneTrack(std::uint8_t divisionHigh, std::uint8_t divisionLow,
                                          std::vector<std::uint8_t> body)
{
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd',          0,           0,   0,   6,   0,
                                      0,   0,   1,   divisionHigh, divisionLow, 'M', 'T', 'r', 'k'};
    for (int s = 24; s >= 0; s -= 8)
        file.push_back(std::uint8_t(body.size() >> s));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// An SMPTE song (24 frames a second, one tick a frame) of one note lasting
// `ticks` ticks.
inline std::vector<std::uint8_t> smpteSong(std::uint32_t ticks)
{
    std::vector<std::uint8_t> body = {0x00, 0x90, 60, 100};
    std::uint8_t vlq[4];
    int n = 0;
    vlq[n++] = ticks & 0x7F;
    while (ticks >>= 7)
        vlq[n++] = std::uint8_t(0x80 | (ticks & 0x7F));
    while (n)
        body.push_back(vlq[--n]);
    body.insert(body.end(), {0x80, 60, 0});
    return oneTrack(0xE8, 0x01, std::move(body));
}

} // namespace audiotest

#pragma once
// Small MIDI files built in memory for the tests.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace audiotest {

// A delta time (or any length) as a variable-length quantity, at the end of
// `out`.
inline void appendVarLength(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while (value >>= 7)
        bytes[n++] = std::uint8_t(0x80 | (value & 0x7F));
    while (n)
        out.push_back(bytes[--n]);
}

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

// A song whose first instant holds `resets` General MIDI reset messages,
// then one note of half a second (480 ticks at 120 beats a minute).
inline std::vector<std::uint8_t> resetFloodSong(std::size_t resets)
{
    std::vector<std::uint8_t> body;
    body.reserve(resets * 8 + 16);
    for (std::size_t i = 0; i < resets; ++i)
        body.insert(body.end(), {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    body.insert(body.end(), {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0});
    return oneTrack(0x01, 0xE0, std::move(body));
}

// Writes `bytes` to the file at `path`; false when it cannot.
inline bool writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// An SMPTE song (24 frames a second, one tick a frame) of one note lasting
// `ticks` ticks.
inline std::vector<std::uint8_t> smpteSong(std::uint32_t ticks)
{
    std::vector<std::uint8_t> body = {0x00, 0x90, 60, 100};
    appendVarLength(body, ticks);
    body.insert(body.end(), {0x80, 60, 0});
    return oneTrack(0xE8, 0x01, std::move(body));
}

} // namespace audiotest

#pragma once
// A MIDI file made on the fly that sounds without a rest: an organ (which
// holds its notes at full level) playing one note after another, each
// released on the tick where the next begins. Silence heard while it plays
// is then the player's, not the music's.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline bool writeOrganMidi(const std::string &path, int seconds)
{
    std::vector<std::uint8_t> track;
    auto delta = [&](std::uint32_t ticks) {
        std::uint8_t bytes[4];
        int n = 0;
        bytes[n++] = ticks & 0x7f;
        while (ticks >>= 7)
            bytes[n++] = std::uint8_t(0x80 | (ticks & 0x7f));
        while (n)
            track.push_back(bytes[--n]);
    };
    auto event = [&](std::uint32_t ticks, std::initializer_list<std::uint8_t> bytes) {
        delta(ticks);
        track.insert(track.end(), bytes);
    };
    event(0, {0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}); // 120 beats a minute: a beat is 0.5 s
    event(0, {0xc0, 19});                           // church organ
    const std::uint8_t notes[] = {60, 64, 67, 72, 67, 64};
    for (int i = 0; i < 2 * seconds; ++i) {
        const std::uint8_t note = notes[i % 6];
        event(0, {0x90, note, 100});
        event(480, {0x80, note, 0});
    }
    event(0, {0xff, 0x2f, 0x00});
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t size = std::uint32_t(track.size());
    const std::uint8_t header[] = {'M',
                                   'T',
                                   'h',
                                   'd',
                                   0,
                                   0,
                                   0,
                                   6,
                                   0,
                                   0,
                                   0,
                                   1,
                                   0x01,
                                   0xe0,
                                   'M',
                                   'T',
                                   'r',
                                   'k',
                                   std::uint8_t(size >> 24),
                                   std::uint8_t(size >> 16),
                                   std::uint8_t(size >> 8),
                                   std::uint8_t(size)};
    out.write(reinterpret_cast<const char *>(header), sizeof header);
    out.write(reinterpret_cast<const char *>(track.data()), std::streamsize(track.size()));
    return bool(out);
}

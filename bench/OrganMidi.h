#pragma once
// A MIDI file made on the fly that sounds without a rest: an organ (which
// holds its notes at full level) playing one note after another, each
// released on the tick where the next begins. Silence heard while it plays
// is then the player's, not the music's.
#include "audio/MidiBytes.h"

#include <cstdint>
#include <string>
#include <vector>

inline bool writeOrganMidi(const std::string &path, int seconds)
{
    std::vector<std::uint8_t> track;
    auto event = [&](std::uint32_t ticks, std::initializer_list<std::uint8_t> bytes) {
        audiotest::appendVarLength(track, ticks);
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
    return audiotest::writeBytes(path, audiotest::oneTrack(0x01, 0xe0, std::move(track))); // 480 ticks a beat
}

#pragma once
// A Standard MIDI File reader: the events of every track merged in time
// order, each stamped with its exact time from the file's tempo map.
// FluidSynth's own player reports neither a length in milliseconds nor a
// way to seek by time, so the sequencer plays these events itself.

#include <cstdint>
#include <string>
#include <vector>

namespace audio {

struct MidiEvent {
    std::int64_t tick = 0;
    double ms = 0;           // time from the start of the song
    std::uint8_t status = 0; // channel message status byte, or 0xF0 for a SysEx
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t sysex = 0; // SysEx: offset of its body in MidiFile::sysexData
    std::uint32_t sysexLength = 0;
};

struct TempoChange {
    std::int64_t tick = 0;
    double ms = 0; // time at which it takes effect
    std::uint32_t usPerQuarter = 500000;
};

class MidiFile {
public:
    // The most events (tempo changes included) a song may hold. Big real
    // songs hold a few hundred thousand; a song at this bound still reads
    // within a quarter of a second and 100 MB, so that opening one never
    // freezes the window.
    static constexpr std::size_t kMaxEvents = std::size_t(1) << 19;
    // The longest song: its length in milliseconds fits a 32-bit count,
    // the unit positions and lengths are reported in.
    static constexpr double kMaxLengthMs = 4294967295.0;

    // Reads a Standard MIDI File, bare or inside a RIFF RMID wrapper.
    // A truncated file keeps every complete event before the cut. Returns
    // false when the bytes are not a MIDI file at all, or hold a song past
    // the bounds above.
    bool parse(const std::uint8_t *data, std::size_t size);

    // Tick <-> milliseconds through the tempo map (or the SMPTE rate).
    double tickToMs(std::int64_t tick) const;
    std::int64_t msToTick(double ms) const;

    // Time of the last event of the longest track, End of Track included.
    double lengthMs() const { return tickToMs(endTick_); }
    std::int64_t endTick() const { return endTick_; }

    const std::vector<MidiEvent> &events() const { return events_; }
    const std::vector<TempoChange> &tempoMap() const { return tempo_; }
    const std::vector<char> &sysexData() const { return sysex_; }
    int format() const { return format_; }
    bool truncated() const { return truncated_; }

private:
    bool buildTempoMap(const std::vector<TempoChange> &changes);

    int format_ = 0;
    int division_ = 480;         // ticks per quarter note, when not SMPTE
    double smpteTicksPerMs_ = 0; // > 0 for SMPTE time division
    std::int64_t endTick_ = 0;
    bool truncated_ = false;
    std::vector<MidiEvent> events_;
    std::vector<TempoChange> tempo_{TempoChange{}}; // never empty: 120 bpm from the start
    std::vector<std::int64_t> tempoSums_{0};        // tick x us/quarter at each change
    std::vector<char> sysex_;
};

} // namespace audio

// The MIDI reader on any bytes: no crash, no undefined behaviour, and an
// accepted song keeps the promises the engine relies on.
#include "audio/MidiFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    audio::MidiFile file;
    if (!file.parse(data, size))
        return 0;
    const double length = file.lengthMs();
    if (!(length >= 0 && length <= audio::MidiFile::kMaxLengthMs))
        __builtin_trap();
    if (file.events().size() > audio::MidiFile::kMaxEvents)
        __builtin_trap();
    std::int64_t lastTick = 0;
    for (const audio::MidiEvent &e : file.events()) {
        if (e.tick < lastTick || e.ms > length || e.ms < 0)
            __builtin_trap(); // out of order, or past the song's end
        if (e.status == 0xF0 && std::size_t(e.sysex) + e.sysexLength > file.sysexData().size())
            __builtin_trap();
        lastTick = e.tick;
    }
    // Conversions both ways stay defined anywhere near the song.
    (void)file.msToTick(length);
    (void)file.tickToMs(file.endTick() * 2 + 1);
    return 0;
}

#pragma once
// MIDI songs and the one FluidSynth synthesiser that replays them: reading
// and timing a song, loading the SoundFont in the background, and
// synthesising a song from any frame on.

#include "audio/Limiter.h"
#include "audio/MidiFile.h"
#include "platform/mci/Mci.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

// A song timed in output frames.
struct MidiSong {
    MidiFile file;
    std::vector<std::int64_t> frames; // output frame of each event
    std::int64_t endFrame = 0;
};

// Reads the whole song from `fd` (taking it) and times it at `rate`. A song
// longer than INT32_MAX ms is an invalid file.
platform::MciError readSong(int fd, int rate, std::unique_ptr<MidiSong> &song);

// Where one song's replay stands: owned by the song's device, used by the
// decoder thread.
struct SongCursor {
    std::int64_t made = 0; // frames synthesised from the start
    std::size_t next = 0;  // the next event
};

class SongSynth {
public:
    explicit SongSynth(std::vector<std::string> soundFonts); // empty: the system's
    ~SongSynth();                                            // waits for the load
    SongSynth(const SongSynth &) = delete;
    SongSynth &operator=(const SongSynth &) = delete;

    // Starts loading the SoundFont on a thread of its own, at `rate`; only
    // the first call does anything.
    void load(int rate);
    // Blocks until the load has ended; true when a SoundFont is loaded.
    bool waitLoaded();
    bool ready() const { return state_.load() == kReady; }

    // ---- Decoder thread, once ready() ---------------------------------------
    // Moves `cursor` to `frame`; the song's synthesiser state is rebuilt at
    // the next synthesise.
    void seek(const MidiSong &song, SongCursor &cursor, std::int64_t frame);
    // Synthesises up to `frames` frames of `song` from `cursor` into `out`
    // (interleaved stereo), first giving the synthesiser the song's state
    // there when it last played another song or another place. `owner`
    // names the song's device. Returns the frames made (fewer at its end).
    int synthesise(const void *owner, const MidiSong &song, SongCursor &cursor, float *out, int frames);
    // The device `owner` goes or starts again: its state is not kept.
    void forget(const void *owner);

private:
    enum State { kLoading, kReady, kNone };
    struct Fluid;
    void loadNow(int rate);
    void bringTo(const MidiSong &song, const SongCursor &cursor);

    const std::vector<std::string> soundFonts_;
    std::once_flag started_;
    std::thread loader_;
    std::mutex mutex_;
    std::condition_variable loaded_;
    std::atomic<int> state_{kLoading};
    std::unique_ptr<Fluid> fluid_; // written by the loader, then the decoder's

    // Decoder thread.
    const void *owner_ = nullptr; // whose song the synthesiser's state belongs to
    Limiter limiter_;
    std::vector<float> left_, right_;
};

} // namespace audio

#pragma once
// MIDI songs and the one FluidSynth synthesiser that replays them: reading
// and timing a song, loading the SoundFont in the background, and
// synthesising a song from any frame on.

#include "audio/Limiter.h"
#include "audio/MidiFile.h"
#include "platform/mci/Mci.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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

// Where one song's replay stands: owned by the song's device, used by its
// producer thread.
struct SongCursor {
    std::int64_t made = 0; // frames synthesised from the start
    std::size_t next = 0;  // the next event
    bool released = false; // past the song's end, its notes let go (synthesiseTail)
};

// The one synthesiser. Its load runs on a thread of its own that owns what
// it shares (the load's state and the synthesiser it makes), so neither
// this object's destructor nor anyone else ever joins it. A load that
// cannot begin (no thread) or runs out of memory ends as one that found no
// SoundFont, its waiters told at once why (failure()); it is not tried again. Everything but
// load, waitLoaded and ready is called under the caller's lock (the
// engine's synthMutex): one producer at a time.
class SongSynth {
public:
    using Clock = std::chrono::steady_clock;
    // Events given to FluidSynth per synthesise() call at most, and the
    // time one call may spend on them: between two calls the caller lets
    // its lock go, so no song holds the synthesiser (and the song that
    // takes it over) for longer than one batch.
    static constexpr std::size_t kEventsPerBatch = 2048;
    static constexpr std::chrono::milliseconds kBatchTime{5};

    explicit SongSynth(std::vector<std::string> soundFonts); // empty: the system's
    ~SongSynth();                                            // returns at once, a load still running frees itself
    SongSynth(const SongSynth &) = delete;
    SongSynth &operator=(const SongSynth &) = delete;

    // Starts loading the SoundFont on a thread of its own, at `rate`; only
    // the first call does anything.
    void load(int rate);
    bool asked() const { return asked_.load(); } // load() has been called
    // Blocks until the load has ended or `until` has passed; true when a
    // SoundFont is loaded.
    bool waitLoaded(Clock::time_point until);
    bool ready() const;
    bool loading() const;
    // Why a load that has ended gave no synthesiser: MCIERR_OUT_OF_MEMORY
    // when memory or a thread ran out for it, MCIERR_NO_SOUNDFONT otherwise.
    platform::MciError failure() const;

    // ---- A producer, under the caller's lock, once ready() ------------------
    // Moves `cursor` to `frame`; the song's synthesiser state is rebuilt at
    // the next synthesise.
    static void seek(const MidiSong &song, SongCursor &cursor, std::int64_t frame);
    // Synthesises up to `frames` frames of `song` from `cursor` into `out`
    // (interleaved stereo), first giving the synthesiser the song's state
    // there when it last played another song or another place. `owner`
    // names the song's device. Returns the frames made: fewer at its end,
    // and fewer (down to none) when the events due used up the batch; the
    // next call goes on where this one stopped.
    int synthesise(const void *owner, const MidiSong &song, SongCursor &cursor, float *out, int frames);
    // Past the song's end (cursor.made at song.endFrame or beyond): lets go
    // of every note still held, the first time, and synthesises up to
    // `frames` frames of what the synthesiser still sounds (releases,
    // reverb) into `out`. 0 when the synthesiser has played something else
    // since: nothing of this song is left in it.
    int synthesiseTail(const void *owner, SongCursor &cursor, float *out, int frames);
    // The device `owner` goes or starts again: its state is not kept.
    void forget(const void *owner);

private:
    enum State { kLoading, kReady, kNone, kNoMemory };
    struct Fluid;
    struct Shared; // the loader's and this object's
    static void loadNow(const std::shared_ptr<Shared> &shared, const std::vector<std::string> &fonts, int rate);
    static void finish(Shared &shared, std::unique_ptr<Fluid> fluid, State outcome);
    bool bringTo(const MidiSong &song, const SongCursor &cursor, std::size_t &budget, Clock::time_point until);

    const std::vector<std::string> soundFonts_;
    std::once_flag started_;
    std::atomic<bool> asked_{false};
    const std::shared_ptr<Shared> shared_;

    // Under the caller's lock.
    const void *owner_ = nullptr;      // whose song the synthesiser's state belongs to
    const void *rebuildFor_ = nullptr; // whose song's state is being rebuilt, batch by batch
    std::size_t rebuilt_ = 0;          // events of that song replayed into the state so far
    bool rebuilding_ = false;          // the reset that starts the rebuild is done
    Limiter limiter_;
    std::vector<float> left_, right_;
};

} // namespace audio

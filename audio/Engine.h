#pragma once
// The audio engine behind the media-control service: MP3 elements decoded
// with libmpg123, MIDI elements played on a FluidSynth synthesiser, both
// mixed into one output (SDL2 by default).
//
// Threads, and what each may touch:
//  - The UI thread makes every Mci and MidiOut call. It alone adds and
//    removes devices and owns the device table. A command changes a
//    device's state word (position, mode, end, epoch: one atomic, changed by
//    compare-and-swap), wakes the decoder and returns: it never waits for a
//    file, the decoder, an opener or the output, takes no lock the mixer
//    takes and never touches the output. An open returns at once; the
//    opener's result is taken by the next call that looks at the device
//    (openResult, any command, render). An opener whose reads of the file
//    have taken longer than EngineOptions::openTimeout has its result
//    dropped (the open fails with MCIERR_OPEN_TIMEOUT); waiting for the
//    mix's rate or for the SoundFont does not count, since no file of the
//    user's is stalled then.
//  - One opener thread per element opened opens its file, checks it is a
//    regular file, reads the MP3's header (Mp3Stream::open) or the whole
//    song (MIDI, bounded by MidiFile's limits) and waits for the mix's rate
//    and, for a song, for the SoundFont's load. It shares only its own
//    result with the UI thread (under a lock neither holds across I/O) and
//    the engine's core (kept alive by it): nobody joins it, it frees what
//    it holds when it returns.
//  - The decoder thread, one per engine, fixes the mix's rate (the first
//    output's own rate, or EngineOptions::outputRate, or 48000 while no
//    output exists), starts the SoundFont's load, and then does all
//    reading and synthesis once an element is open: it keeps each device's
//    ring filled ahead (FrameRing, about 0.75 s), decodes MP3 frames,
//    replays MIDI events on the one shared synthesiser, and follows every
//    epoch change (a rewind, or a MIDI pause) by dropping the ring and
//    starting again from the heard position. It frees closed devices once
//    the mixer can no longer see them. It alone owns the output
//    (OutputKeeper): it opens it, runs it while a device plays and pauses
//    it otherwise, replaces a lost or stalled one and, while none is open
//    (none at start either), tries again every 2 s. No lock is held across
//    an output's open or close.
//  - The mixer (the output's callback, or Engine::render without output)
//    reads rings and atomics only: no lock, no allocation, no I/O. It walks
//    an immutable list of devices published by the UI thread, counts the
//    frames it hands out into each device's position, and marks a device
//    stopped at its end. A command that kept the epoch (a pause or stop of
//    an MP3) does not lose the frames counted meanwhile; one that changed
//    it wins.
//  - The SoundFont loader, started by the decoder once the rate is fixed
//    (with the engine's first use: the open of an element, a render,
//    prepareSequencer, a wait for the SoundFont), loads the synthesiser
//    and ends. A program that has not opened an element carries neither
//    it nor the decoder.
//  - One scan thread per MP3 element counts its frames on a handle and a
//    reader of its own and publishes the count (an atomic). Closing the
//    element cancels it between two reads without waiting for it: the scan
//    holds its own descriptor and state and frees them when its read returns.
// The engine's destructor closes nothing itself: it hands every device to
// the decoder, asks it to end and waits for it at most one second. A
// decoder that ends in time closes the output and frees every device
// before the destructor returns; one held in a read of a stalled file is
// left to finish on its own, keeping the core (output, devices, the
// synthesiser) alive until that read returns, and then closes and frees
// all of it. Openers still held in a read end the same way.
// Position counts the frames handed to the output, not what left the
// speaker: it may lead what is heard by the output's buffer (about 93 ms
// with SDL) and the sound server's latency. At the end it equals the
// length exactly. A command is heard at once (rewinds and pauses drop the
// ring), at worst one output buffer later. Lengths and positions never
// exceed INT32_MAX ms: longer songs are invalid files, and an MP3's
// estimated length is never taken for its end (the end is where decoding
// stops).

#include "audio/AudioOutput.h"
#include "platform/mci/Mci.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace audio {

// MCI audio volume (1..1000) to linear gain: 1000 is unity, 1 is -60 dB,
// evenly spaced in decibels between; 0 is silence.
float volumeToGain(std::uint32_t volume);

struct EngineOptions {
    // False: no output is ever opened; elements that must sound open
    // without one and the owner pulls the sound with Engine::render()
    // (tests, benchmarks).
    bool sdlOutput = true;
    // SoundFonts tried in order; empty means the system's General MIDI
    // SoundFont and then any other installed one.
    std::vector<std::string> soundFonts;
    // The rate the engine mixes at. 0: the first output's own rate (48000
    // when none is there at first); pulled, kOutputRate.
    int outputRate = 0;
    // Test seam: opens the output in place of SDL's (when sdlOutput).
    OutputFactory output;
    // Test seam: runs before each read of an element's file, given its path
    // (to stand for a slow or stalled disk): on the opener before it opens
    // the file, on the element's producer before each read of an MP3.
    std::function<void(const std::string &path)> beforeRead;
    // How long an open may take, from the open call to the element ready to
    // play (its reads, the wait for the mix's rate and, for a song, for the
    // SoundFont), before it fails.
    std::chrono::milliseconds openTimeout{5000};
};

// What the engine has counted since it started.
struct EngineStats {
    std::uint64_t callbacks = 0;      // mixer passes
    std::uint64_t underrunFrames = 0; // frames a playing device had not ready in time
    std::uint64_t outputsOpened = 0;  // outputs opened, replacements included
};

class Engine final : public platform::Mci, public platform::MidiOut {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine() override;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    platform::MciError open(platform::MciDeviceType type, const std::string &element, std::uint16_t &id) override;
    platform::MciError openResult(std::uint16_t id) override;
    platform::MciError close(std::uint16_t id) override;
    void prepareSequencer() override;
    platform::MciError play(std::uint16_t id) override;
    platform::MciError pause(std::uint16_t id) override;
    platform::MciError resume(std::uint16_t id) override;
    platform::MciError stop(std::uint16_t id) override;
    platform::MciError seekToStart(std::uint16_t id) override;
    platform::MciError seekToEnd(std::uint16_t id) override;
    platform::MciError position(std::uint16_t id, std::uint32_t &ms) override;
    platform::MciError length(std::uint16_t id, std::uint32_t &ms) override;
    platform::MciError mode(std::uint16_t id, platform::MciMode &mode) override;
    platform::MciError setAudioVolume(std::uint16_t id, std::uint32_t volume) override;
    std::string errorString(platform::MciError code) override;

    // Every device number addresses the one synthesiser output.
    std::uint32_t midiOutGetVolume(std::uint32_t device, std::uint32_t *word) override;
    std::uint32_t midiOutSetVolume(std::uint32_t device, std::uint32_t word) override;

    // Without an output: mixes every playing device into `out` (interleaved
    // stereo, `frames` frames at outputRate()), overwriting it, after waiting
    // for the decoder to have the sound ready (and for the open of a device
    // told to play while opening). Called on the UI thread: it stands for
    // the output and reads the device table.
    void render(float *out, int frames);

    // Blocks until the length of an MP3 element is exact (its scan is done).
    void waitForExactLength(std::uint16_t id);
    // Blocks until the SoundFont's load has ended.
    void waitForSoundFont();

    EngineStats stats() const;
    // The rate of the mix, of render()'s frames and of the output (waits for
    // the decoder to fix it).
    int outputRate();
    // True while an element is open and no output could be opened (none
    // found at start, or the last one lost and none found since). The
    // engine keeps trying; devices keep their place meanwhile.
    bool outputMissing() const;

private:
    struct Device;
    struct Opening;
    struct Core;

    Device *find(std::uint16_t id);
    void settle(const std::shared_ptr<Device> &d);
    void publish(std::shared_ptr<Device> closed);
    void start();
    template <class Change> platform::MciError transport(std::uint16_t id, bool needsElement, Change &&change);
    void takeSynth(Device &d);
    void waitForSound(int frames);

    // ---- UI thread.
    std::shared_ptr<Core> core_; // what the other threads share, kept alive by them
    std::map<std::uint16_t, std::shared_ptr<Device>> devices_;
    std::uint16_t lastId_ = 0;
    bool started_ = false;         // the output thread runs
    Device *synthOwner_ = nullptr; // the sequencer element that last took the synthesiser
};

} // namespace audio

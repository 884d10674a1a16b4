#pragma once
// The audio engine behind the media-control service: MP3 elements decoded
// with libmpg123, MIDI elements played on a FluidSynth synthesiser, both
// mixed into one output: by default the desktop's sound server over libpulse
// (PulseAudio, or PipeWire through pipewire-pulse), SDL2 only where no server
// answers (audio/AudioOutput.h, openDefaultOutput).
//
// Its threads, each with its rules written beside its code (each member of
// the shared core, in EngineCore.h, says which of them owns it and under
// which lock):
//  - the UI thread, which makes every call below: the life cycle of devices
//    in Engine.cpp, the transport commands and joins in Transport.cpp, and
//    render (the pulled output of tests and benchmarks) in Render.cpp;
//  - an opener thread per element opened (Opener.cpp);
//  - the output thread, one per engine (OutputThread.cpp), whose rule for
//    the output's buffer is one pure function (OutputPolicy.h);
//  - a producer thread per device whose element is open (Producer.cpp);
//  - the mixer, on the output's callback or inside render (Mixer.cpp);
//  - the SoundFont loader (SongSynth.h) and an MP3 length scan per element
//    (Mp3Stream.h), each on a thread of its own that nobody joins.
// What they share, and the heard clock, is in EngineCore.h / EngineCore.cpp.
//
// The UI thread makes every Mci and MidiOut call, and render, stats and the
// waits below. It alone adds and removes devices and owns the device table.
// No Mci or MidiOut call waits for a file, a producer, an opener or the
// output (render and the waits below wait, each as it says); the locks they
// take (a device's wake lock, the output thread's queue lock, an open's
// result lock) are held for a few stores, never across I/O, and the mixer
// takes none of them. An open returns at once; the opener's result is taken
// by the next call that looks at the device (openResult, any command,
// render). Each open has one deadline, EngineOptions::openTimeout counted
// from the open call, for everything it waits on: the mix's rate, the file's
// reads and, for a song, the SoundFont's load. An open not done by then
// fails with MCIERR_OPEN_TIMEOUT and a later result is dropped with the
// opener's share of it.
//
// A thread the system cannot give (no memory for its stack, under a limit
// on address space) fails the one thing that needed it, never the process:
// without the output thread or an opener, the element's open fails with
// MCIERR_OUT_OF_MEMORY (the next open tries the output thread again); so
// without its producer, before the mixer sees it. Memory that runs out on an
// opener fails its open the same way; on a producer, it ends the element
// where its sound stops (readError). A SoundFont whose load gets no thread
// or no memory fails the songs' opens with MCIERR_OUT_OF_MEMORY, and one
// that FluidSynth refuses with MCIERR_NO_SOUNDFONT; no load is waited for
// past its end.
//
// What is heard is the one truth: a device's position is what the listener
// has heard of it, its mode is Playing until its end is heard, and every
// command acts on what is heard (Transport.cpp). Lengths and positions never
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

// How long an open may take by default (EngineOptions::openTimeout).
inline constexpr std::chrono::milliseconds kOpenTimeout{5000};
// How long an MP3 whose file fails to read midway is tried again, by
// default (EngineOptions::readRetryFor): a share that reconnects, a disk
// that retries its bad sectors, are back within a few seconds.
inline constexpr std::chrono::milliseconds kReadRetryFor{8000};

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
    // Test seam: opens the output in place of the default one (when
    // sdlOutput, which says whether any output is opened).
    OutputFactory output;
    // Test seam: runs before each read of an element's file, given its path
    // (to stand for a slow or stalled disk): on the opener before it opens
    // the file, on the element's producer before each read of an MP3.
    std::function<void(const std::string &path)> beforeRead;
    // Test seam: on the element's producer, after beforeRead, before each
    // read of an MP3 from its file, given its path and the byte offset
    // read: a result other than 0 fails that read with it as its errno (a
    // disk's bad sectors, a share that answers with errors).
    std::function<int(const std::string &path, std::int64_t offset)> readFault;
    // How long an open may take, from the open call to the element ready to
    // play (its reads, the wait for the mix's rate and, for a song, for the
    // SoundFont), before it fails.
    std::chrono::milliseconds openTimeout = kOpenTimeout;
    // How long, from a read error midway, an MP3's file is tried again
    // (every 500 ms) before the element ends at the last frame read.
    std::chrono::milliseconds readRetryFor = kReadRetryFor;
};

// What the engine has counted since it started.
struct EngineStats {
    std::uint64_t callbacks = 0;      // mixer passes
    std::uint64_t underrunFrames = 0; // frames a playing device had not ready in time
    std::uint64_t outputsOpened = 0;  // outputs opened, replacements included
    bool soundFontAsked = false;      // the SoundFont's load has begun (a song may play)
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
    platform::MciError readError(std::uint16_t id) override;
    std::string errorString(platform::MciError code) override;
    bool chains() const override { return true; }
    platform::MciError playAfter(std::uint16_t current, std::uint16_t next) override;

    // Every device number addresses the one synthesiser output.
    std::uint32_t midiOutGetVolume(std::uint32_t device, std::uint32_t *word) override;
    std::uint32_t midiOutSetVolume(std::uint32_t device, std::uint32_t word) override;

    // Without an output: mixes every playing device into `out` (interleaved
    // stereo, `frames` frames at outputRate()), overwriting it, after waiting
    // for the producers to have the sound ready (and for the open of a device
    // told to play while opening). Called on the UI thread: it stands for
    // the output and reads the device table.
    void render(float *out, int frames);

    // Blocks until the length of an MP3 element is exact (its scan is done),
    // with no limit: for tests and benchmarks, never called by the program.
    void waitForExactLength(std::uint16_t id);
    // Blocks until the SoundFont's load has ended (at most 30 s past the
    // rate being fixed).
    void waitForSoundFont();

    EngineStats stats() const;
    // The rate of the mix, of render()'s frames and of the output (waits for
    // it to be fixed: at most until 2 s after the engine's start).
    int outputRate();
    // True once the engine has started while no output is open (none found
    // at start, the last one lost and none found since, or one still
    // opening). The engine keeps trying; devices keep their place meanwhile.
    bool outputMissing() const;

private:
    struct Device;
    struct Opening;
    struct Core;

    Device *find(std::uint16_t id);
    void settle(const std::shared_ptr<Device> &d);
    void publish(std::shared_ptr<Device> closed);
    bool start();
    template <class Change> platform::MciError transport(std::uint16_t id, bool needsElement, Change &&change);
    template <class Change> platform::MciError leaveWith(std::uint16_t id, Change &&change);
    void takeSynth(Device &d);
    void leave(Device &d);
    void takeBack(Device &a, bool renew);
    void pauseWith(Device &d);
    void resumeWith(Device &d);
    void resumeAt(Device &d);
    void unchain(Device &d);
    void waitForSound(int frames);

    // ---- UI thread.
    std::shared_ptr<Core> core_; // what the other threads share, kept alive by them
    std::map<std::uint16_t, std::shared_ptr<Device>> devices_;
    std::uint16_t lastId_ = 0;
    bool started_ = false;         // the output thread runs
    Device *synthOwner_ = nullptr; // the sequencer element that last took the synthesiser
};

} // namespace audio

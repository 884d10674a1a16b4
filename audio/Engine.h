#pragma once
// The audio engine behind the media-control service: MP3 elements decoded
// with libmpg123, MIDI elements played on a FluidSynth synthesiser, both
// mixed into one output (SDL2 by default).
//
// Threads, and what each may touch:
//  - The UI thread makes every Mci and MidiOut call. It alone adds and
//    removes devices and owns the device table. A command changes a
//    device's state word (position, mode, end, epoch: one atomic, changed by
//    compare-and-swap), wakes the decoder and returns: it never waits for
//    the decoder or the output, and takes no lock the mixer takes. Opening
//    reads the element's header (MP3) or the whole song (MIDI, bounded by
//    MidiFile's limits) on the UI thread; a MIDI open also waits for what
//    remains of the SoundFont's load.
//  - The decoder thread, one per engine, does all file reading and all
//    synthesis: it keeps each device's ring filled ahead (FrameRing, about
//    0.75 s), decodes MP3 frames, replays MIDI events on the one shared
//    synthesiser, and follows every epoch change (a rewind, or a MIDI
//    pause) by dropping the ring and starting again from the heard
//    position. It frees closed devices once the mixer can no longer see
//    them, watches the output (reopening a lost or stalled one, and
//    retrying every few seconds while none opens) and pauses it when
//    nothing plays.
//  - The mixer (the output's callback, or Engine::render without output)
//    reads rings and atomics only: no lock, no allocation, no I/O. It walks
//    an immutable list of devices published by the UI thread, counts the
//    frames it hands out into each device's position, and marks a device
//    stopped at its end; a command that changed the state meanwhile wins.
//  - The SoundFont loader loads the synthesiser and ends.
//  The decoder and the loader start with the engine's first use (the open
//  of an element, a render, a wait for the SoundFont), so a program that
//  has not played yet carries neither.
//  - One scan thread per MP3 element counts its frames on a handle and a
//    reader of its own and publishes the count (an atomic). Closing the
//    element cancels it between two reads without waiting for it: the scan
//    holds its own descriptor and state and frees them when its read returns.
// Position counts only frames handed to the output, so it never runs ahead
// of what was heard; a command is heard at once (rewinds and pauses drop
// the ring), at worst one output buffer later.

#include "audio/AudioOutput.h"
#include "audio/Limiter.h"
#include "platform/Mci.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // The rate the engine mixes at; 0: kOutputRate.
    int outputRate = 0;
    // Test seam: opens the output in place of SDL's (when sdlOutput).
    OutputFactory output;
    // Test seam: runs on the decoder thread before each read from an
    // element's file (to stand for a slow disk).
    std::function<void()> beforeRead;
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
    // for the decoder to have the sound ready. Called on the UI thread: it
    // stands for the output and reads the device table.
    void render(float *out, int frames);

    // Blocks until the length of an MP3 element is exact (its scan is done).
    void waitForExactLength(std::uint16_t id);
    // Blocks until the SoundFont's load has ended.
    void waitForSoundFont();

    EngineStats stats() const;
    // The rate of the mix, of render()'s frames and of the output.
    int outputRate() const { return rate_; }

private:
    struct Device;
    struct MixList;
    struct Retired;
    struct Synth;

    Device *find(std::uint16_t id) const;
    template <class Change>
    platform::MciError transport(std::uint16_t id, bool needsElement, Change &&change);
    platform::MciError openOutput();
    platform::MciError openSong(int fd, Device &d);
    std::unique_ptr<const MixList> publishMixList();
    void takeSynth(Device &d);
    void syncOutput();
    void wakeDecoder();
    void waitForSound(int frames);
    std::unique_ptr<AudioOutput> makeOutput();

    // Mixer.
    static void pull(void *self, float *out, int frames);
    void mix(float *out, int frames);
    void mixDevice(Device &d, float *out, int frames);

    // Decoder thread.
    void decoderLoop();
    bool produce(Device &d, bool &playing);
    void restartDevice(Device &d, std::uint64_t state);
    bool fillMp3(Device &d);
    bool fillSong(Device &d);
    void bringSynthTo(Device &d);
    void superviseOutput(bool playing);
    void runOutput(bool running); // with outputMutex_ held
    void reap(bool all);

    void start();
    void loadSoundFont();
    bool synthReady() const;

    EngineOptions options_;
    const bool pulled_;
    int rate_; // the mix's rate

    // UI thread.
    std::map<std::uint16_t, std::unique_ptr<Device>> devices_;
    std::uint16_t lastId_ = 0;
    bool started_ = false; // the decoder and the loader are running
    Device *synthOwner_ = nullptr; // the sequencer element that last took the synthesiser

    // UI -> decoder.
    std::mutex queueMutex_; // never held by the mixer, never across I/O
    std::condition_variable wakeDecoder_;
    bool wake_ = false;
    bool quit_ = false;
    std::vector<Device *> added_;
    std::vector<Retired> retired_;
    std::thread decoder_;

    // UI -> mixer.
    std::atomic<const MixList *> mixList_;
    std::atomic<std::uint64_t> mixing_{0}; // odd while the mixer runs
    std::atomic<std::uint32_t> midiVolume_{0xFFFFFFFFu};

    // Mixer.
    std::vector<float> mixScratch_;
    Limiter mixLimiter_;
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<std::uint64_t> underrunFrames_{0};

    // Decoder thread.
    std::vector<Device *> working_;   // the devices it fills
    std::vector<Retired> dying_;      // closed, freed once the mixer cannot see them
    Device *synthDevice_ = nullptr;   // the song the synthesiser's state belongs to
    Limiter synthLimiter_;
    std::vector<float> decodeScratch_, left_, right_;
    std::chrono::steady_clock::time_point retryAt_;

    // Pulled render <- decoder.
    std::mutex progressMutex_;
    std::condition_variable progress_;

    // Synthesiser: written by the loader, then used by the decoder alone.
    std::unique_ptr<Synth> synth_;
    std::thread loader_;
    std::mutex synthMutex_;
    std::condition_variable synthLoaded_;
    std::atomic<int> synthState_{0}; // 0 loading, 1 ready, 2 none

    // Output: the UI thread opens the first one; after that the decoder
    // thread replaces it when it goes. Neither holds the mutex across an
    // open or a close.
    std::mutex outputMutex_;
    std::unique_ptr<AudioOutput> output_;
    std::atomic<int> outputState_{0}; // see OutputState in the .cpp
    bool outputRunning_ = false;                           // under outputMutex_
    std::uint64_t seenCallbacks_ = 0;                      // under outputMutex_
    std::chrono::steady_clock::time_point lastCallback_;   // under outputMutex_
    std::atomic<std::uint64_t> outputsOpened_{0};
};

} // namespace audio

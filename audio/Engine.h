#pragma once
// The audio engine behind the media-control service: MP3 elements decoded
// with libmpg123, MIDI elements played on a FluidSynth synthesiser, both
// mixed into one SDL2 audio output.
//
// Threads and what each may touch:
//  - The UI thread makes every Mci and MidiOut call. It alone adds and
//    removes devices, so it reads the device table without a lock; it takes
//    `mix_` for every change that the audio callback reads (mode, rewinds,
//    the synthesiser's owner, removal). Position, length and mode are read
//    from atomics, without the lock, so the 100 ms tick costs nothing.
//  - The SDL audio callback runs render() with `mix_` held: it alone
//    decodes (libmpg123 handles), runs the synthesiser and advances the
//    positions, and it marks a device stopped at its end. render() never
//    blocks on anything but `mix_`, which the UI thread holds only briefly.
//  - One scan thread per MP3 element counts its frames on a handle and a
//    reader of its own; it only publishes the count (an atomic). Closing the
//    element cancels it between two reads and joins it.
// The SDL device is closed before anything the callback reads is freed.
// Without an SDL output (EngineOptions::sdlOutput false) the owner calls
// render() itself, from one thread, instead of the callback.

#include "platform/Mci.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

// The mixer's format: interleaved stereo float at this rate.
inline constexpr int kOutputRate = 44100;

// MCI audio volume (1..1000) to linear gain: 1000 is unity, 1 is -60 dB,
// evenly spaced in decibels between; 0 is silence.
float volumeToGain(std::uint32_t volume);

struct EngineOptions {
    // False: no SDL output is ever opened; elements that must sound open
    // without one and the owner pulls the sound with Engine::render()
    // (tests, benchmarks).
    bool sdlOutput = true;
    // SoundFonts tried in order at the first MIDI element; empty means the
    // system's General MIDI SoundFont and then any other installed one.
    std::vector<std::string> soundFonts;
};

class Engine final : public platform::Mci, public platform::MidiOut {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine() override;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    platform::MciError open(platform::MciDeviceType type, const std::string &element, std::uint16_t &id) override;
    platform::MciError close(std::uint16_t id) override;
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

    // Mixes every playing device into `out` (interleaved stereo, `frames`
    // frames at kOutputRate), overwriting it. The audio callback's body.
    void render(float *out, int frames);

    // Blocks until the length of an MP3 element is exact (its scan is done).
    void waitForExactLength(std::uint16_t id);

private:
    struct Device;
    struct Synth;

    Device *find(std::uint16_t id) const;
    template <class Change>
    platform::MciError transport(std::uint16_t id, bool needsElement, Change &&change);
    platform::MciError openOutput();
    platform::MciError openSynth();
    void syncOutput();
    void takeSynth(Device &d);   // with mix_ held
    void silenceSynth(Device &d); // with mix_ held
    int renderDevice(Device &d, float *out, int frames, bool &ended);
    static void callback(void *self, std::uint8_t *stream, int bytes);

    EngineOptions options_;
    std::mutex mix_;
    std::map<std::uint16_t, std::unique_ptr<Device>> devices_;
    std::uint16_t lastId_ = 0;

    std::unique_ptr<Synth> synth_;
    Device *synthOwner_ = nullptr; // under mix_
    std::atomic<std::uint32_t> midiVolume_{0xFFFFFFFFu};

    std::uint32_t sdlDevice_ = 0; // SDL_AudioDeviceID
    bool sdlAudioInit_ = false;
    bool outputRunning_ = false;

    std::vector<float> mixBuffer_; // callback scratch
    std::vector<float> left_, right_;
};

} // namespace audio

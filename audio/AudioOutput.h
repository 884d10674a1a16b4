#pragma once
// The sound output the engine's mix goes to, and SDL's default output.

#include <functional>
#include <memory>

namespace audio {

// The mixer's format: interleaved stereo float at this rate.
inline constexpr int kOutputRate = 44100;

// A device that asks for sound: from a thread of its own it calls `pull`
// for every buffer it needs, with the number of frames to fill.
class AudioOutput {
public:
    using Pull = void (*)(void *user, float *out, int frames);

    // Once it returns, `pull` is never called again.
    virtual ~AudioOutput() = default;
    // Starts or pauses the calls; an output starts paused.
    virtual void setRunning(bool running) = 0;
    // True once the device has gone (unplugged, its sound server ended).
    virtual bool lost() = 0;
};

// Opens an output that calls `pull(user, ...)`; null when none can be opened.
using OutputFactory = std::function<std::unique_ptr<AudioOutput>(AudioOutput::Pull pull, void *user)>;

// SDL's default output device, in the mixer's format (SDL converts to what
// the device takes).
std::unique_ptr<AudioOutput> openSdlOutput(AudioOutput::Pull pull, void *user);

} // namespace audio

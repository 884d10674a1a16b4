#pragma once
// The sound output the engine's mix goes to, and SDL's default output.

#include <functional>
#include <memory>
#include <mutex>

namespace audio {

// The mixer's format is interleaved stereo float; this is its rate when
// the owner pulls the mix itself (no output) and asks for none.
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
    // The rate `pull` is asked for frames at.
    virtual int rate() const = 0;
};

// Opens an output that calls `pull(user, ...)` for frames at `rate`, or at
// the device's own rate when `rate` is 0; null when none can be opened.
using OutputFactory = std::function<std::unique_ptr<AudioOutput>(AudioOutput::Pull pull, void *user, int rate)>;

// Held around every use of SDL's audio globals outside the callback: an
// output's open and close (which may start or end SDL's audio subsystem)
// and FluidSynth's settings, which list SDL's devices when SDL runs.
std::mutex &sdlAudioLock();

// SDL's default output device (SDL converts to what the device takes when
// it runs at another rate than the one asked for).
std::unique_ptr<AudioOutput> openSdlOutput(AudioOutput::Pull pull, void *user, int rate);

} // namespace audio

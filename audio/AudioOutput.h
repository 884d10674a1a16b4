#pragma once
// The sound output the engine's mix goes to, and SDL's default output.

#include <chrono>
#include <cstdint>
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

    // What an output with a buffer of its own (the sound server's) adds;
    // an output without one keeps these defaults. Any thread but pull's.

    // True when the device holds a buffer of its own that bufferedFrames()
    // tells about (what was pulled may be heard much later).
    virtual bool buffers() const { return false; }

    // True while the server has suspended the device under the output: it
    // asks for nothing meanwhile, keeps what it holds and plays it on once
    // the device resumes.
    virtual bool suspended() const { return false; }

    // Drops what the device holds and has not played; the next pulls (when
    // running) refill it at once.
    virtual void flush() {}
    // From a frame pulled now to its sound at the speaker; 0 when unknown.
    virtual std::chrono::microseconds latency() { return {}; }
    // About how many frames were handed over and not yet heard (most of
    // them what flush() would drop); 0 when unknown.
    virtual std::int64_t bufferedFrames() { return 0; }
    // Asks the device to hold about `length` of sound ahead of the
    // speaker from now on; false when this output has no say over it.
    virtual bool setBufferLength(std::chrono::milliseconds length)
    {
        (void)length;
        return false;
    }
    // Replaces the newest frames handed over and not yet played, up to
    // `frames` of them: soon, on the output's own thread, it calls
    // `rewound(user, n)` with the n frames it could take back; the call
    // gives back how many of those (the newest) the source has taken back,
    // and the output pulls that many again in their place. False: this
    // output cannot rewrite (flush() instead).
    using Rewound = int (*)(void *user, int frames);
    virtual bool rewrite(int frames, Rewound rewound)
    {
        (void)frames;
        (void)rewound;
        return false;
    }
};

// Opens an output that calls `pull(user, ...)` for frames at `rate`, or at
// the device's own rate when `rate` is 0; null when none can be opened.
using OutputFactory = std::function<std::unique_ptr<AudioOutput>(AudioOutput::Pull pull, void *user, int rate)>;

// Held around every use of SDL's audio globals outside the callback: an
// output's open and close (which may start or end SDL's audio subsystem)
// and FluidSynth's settings, which list SDL's devices when SDL runs.
std::mutex &sdlAudioLock();

// The output to use: the sound server's (PulseAudio or PipeWire, over
// libpulse) when one answers; SDL's only when no server runs at all. A
// server that answers but has no usable device gives null (the caller
// tries again later).
std::unique_ptr<AudioOutput> openDefaultOutput(AudioOutput::Pull pull, void *user, int rate);

// The default device's own rate as the sound server tells it, without
// opening an output; 0 when no answer comes within `limit`.
int defaultOutputRate(std::chrono::milliseconds limit);

// SDL's default output device (SDL converts to what the device takes when
// it runs at another rate than the one asked for).
std::unique_ptr<AudioOutput> openSdlOutput(AudioOutput::Pull pull, void *user, int rate);

} // namespace audio

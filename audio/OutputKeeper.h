#pragma once
// The engine's output and its supervision: whether an output is open,
// whether it runs, and the rate it is asked for. One thread (the engine's
// output thread, which never reads a file) makes every call but missing()
// and opened(); it alone opens, runs, pauses and replaces the output, so
// whether the output runs has one owner.
//
// An output's callback never reaches the mixer directly: it goes through a
// shim of its own, which keeps the mixer's owner alive for the pass (a weak
// reference locked per pass, no raw pointer that could dangle), gives
// silence once its output is retired, and takes the mix token, so that the
// callback of an output being closed can never mix at the same time as
// its replacement's. A retired output is closed on a thread of its own:
// the output ends its own thread there (libpulse's mainloop, SDL's audio
// thread), and a close that hangs stops nothing else. What a running output
// held unheard when it is retired is mixed again into its replacement (the
// mixer's step back, taken with the mix token): the sound goes on from what
// was heard. A device the server has suspended is not stalled: it keeps
// what it holds and plays it on when it resumes.

#include "audio/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace audio {

class OutputKeeper {
public:
    // `factory` empty: the default output. `rate` 0: the first output's
    // own rate. `callbacks` counts the mixer's passes (to see a stall).
    // `pull(user, ...)` is the mixer and `rewound(user, ...)` its step back
    // before a rewrite, both called holding the mix token; `user` lives as
    // long as the owner given to begin().
    OutputKeeper(OutputFactory factory, AudioOutput::Pull pull, AudioOutput::Rewound rewound, void *user, int rate,
                 const std::atomic<std::uint64_t> &callbacks);
    ~OutputKeeper(); // closes the output here (by then no callback can mix)

    // Tries the first output, asking for the rate given at construction
    // (0: its own). Returns the rate it runs at, 0 when none opened. Every
    // callback holds `owner` for its pass.
    int begin(std::weak_ptr<const void> owner);
    // The rate the mix runs at, fixed by the caller: an output opened at
    // another one is retired, and the next keep() opens one at this rate.
    void fixRate(int rate);
    // Runs the output while something plays and pauses it otherwise;
    // retires it when it is lost or has stopped asking for sound; while
    // none is open, tries again every 2 s.
    void keep(bool playing);
    // Closes the output: no mixer pass runs after it returns.
    void close();

    // What the open output holds (AudioOutput's calls of the same names);
    // without one: nothing, and false.
    bool running() const { return output_ && running_; }
    bool buffers() const { return output_ && output_->buffers(); }
    // A lost output's is reckoned from what it held when it last told.
    std::int64_t bufferedFrames();
    bool setBufferLength(std::chrono::milliseconds length);
    void flush();
    // Rewrites up to `frames` of what the output holds through the mixer's
    // step back; where the output cannot, drops what it holds instead.
    void rewrite(int frames);

    // Any thread: no output is open (none found yet, or the last one lost).
    bool missing() const { return missing_.load(std::memory_order_relaxed); }
    std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

private:
    struct Shim;
    bool open(int rate);
    // Hands the output to a closer thread of its own, the mix stepped back
    // over what it held unheard.
    void retire();
    std::int64_t heldUnheard(); // output_ open

    OutputFactory factory_;
    AudioOutput::Pull pull_;
    AudioOutput::Rewound rewound_;
    void *user_;
    int rate_;
    const std::atomic<std::uint64_t> &callbacks_;
    std::weak_ptr<const void> owner_;
    std::atomic_flag mixToken_; // held by the callback that is mixing

    std::unique_ptr<AudioOutput> output_;
    std::shared_ptr<Shim> shim_; // output_'s callback target; outlives output_
    bool running_ = false;
    std::uint64_t seenCallbacks_ = 0;
    std::chrono::steady_clock::time_point lastCallback_, retryAt_, startedAt_;
    // The buffer asked of this output (0: its own, as opened), and a longer
    // one asked before it while that one may still be draining into it.
    std::chrono::milliseconds length_{0}, draining_{0};
    std::chrono::steady_clock::time_point drainedBy_;
    std::chrono::milliseconds stallLength(std::chrono::steady_clock::time_point now) const;
    // Frames mixed into outputs (the callback's count), and at the last
    // bufferedFrames(): what the output held then, what was mixed, when.
    std::atomic<std::int64_t> pulled_{0};
    std::int64_t heldAtLook_ = 0, pulledAtLook_ = 0;
    std::chrono::steady_clock::time_point lookAt_;
    std::atomic<bool> missing_{false};
    std::atomic<std::uint64_t> opened_{0};
};

} // namespace audio

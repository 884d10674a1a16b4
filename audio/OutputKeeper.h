#pragma once
// The engine's output and its supervision: which rate the mix runs at,
// whether an output is open, whether it runs. One thread (the engine's
// decoder) makes every call but missing(); it alone opens, runs, pauses,
// replaces and closes the output, so whether the output runs has one owner.

#include "audio/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace audio {

class OutputKeeper {
public:
    // `factory` empty: SDL's default output. `rate` 0: the first output's
    // own rate. `callbacks` counts the mixer's passes (to see a stall).
    OutputKeeper(OutputFactory factory, AudioOutput::Pull pull, void *user, int rate,
                 const std::atomic<std::uint64_t> &callbacks);
    ~OutputKeeper(); // closes the output

    // Tries the first output and fixes the rate: the first output's, or
    // the one asked for, or 48000 while there is none. Returns the rate.
    int begin();
    // Runs the output while something plays and pauses it otherwise;
    // replaces it when it is lost or has stopped asking for sound; while
    // none is open, tries again every 2 s.
    void keep(bool playing);
    // Closes the output: no mixer pass runs after it returns.
    void close();

    // Any thread: no output is open (none found yet, or the last one lost).
    bool missing() const { return missing_.load(std::memory_order_relaxed); }
    std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<AudioOutput> make(int rate);
    bool adopt(std::unique_ptr<AudioOutput> output);

    OutputFactory factory_;
    AudioOutput::Pull pull_;
    void *user_;
    int rate_;
    const std::atomic<std::uint64_t> &callbacks_;

    std::unique_ptr<AudioOutput> output_;
    bool running_ = false;
    std::uint64_t seenCallbacks_ = 0;
    std::chrono::steady_clock::time_point lastCallback_, retryAt_;
    std::atomic<bool> missing_{false};
    std::atomic<std::uint64_t> opened_{0};
};

} // namespace audio

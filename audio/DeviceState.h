#pragma once
// A device's playing state, packed in one word so that a command of the UI
// thread and the mixer's progress never half-overwrite each other: each
// changes it by compare-and-swap. The mixer's change of a word a command
// changed meanwhile is taken again on the new word when the command kept
// the epoch (the frames it counted are still those of the ring's content),
// and dropped when the epoch moved on.

#include "platform/mci/Mci.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace audio {

struct Play {
    static constexpr int kHeardBits = 44; // 12 years of frames
    std::int64_t heard = 0;               // frames handed to the output since the start
    platform::MciMode mode = platform::MciMode::Stopped;
    bool atEnd = false;
    std::uint16_t epoch = 0; // changed when the ring's content is no longer what comes next

    static Play of(std::uint64_t w)
    {
        Play p;
        p.heard = std::int64_t(w & kHeardMask);
        p.mode = platform::MciMode((w >> kHeardBits) & 7);
        p.atEnd = (w >> (kHeardBits + 3)) & 1;
        p.epoch = std::uint16_t(w >> (kHeardBits + 4));
        return p;
    }
    std::uint64_t word() const
    {
        return (std::uint64_t(heard) & kHeardMask) | (std::uint64_t(mode) << kHeardBits)
            | (std::uint64_t(atEnd) << (kHeardBits + 3)) | (std::uint64_t(epoch) << (kHeardBits + 4));
    }

private:
    static constexpr std::uint64_t kHeardMask = (std::uint64_t(1) << kHeardBits) - 1;
};

// Applies `change` to the word until no other thread changed it meanwhile.
template <class Change> void update(std::atomic<std::uint64_t> &state, Change &&change)
{
    std::uint64_t w = state.load(std::memory_order_acquire);
    for (;;) {
        Play p = Play::of(w);
        change(p);
        if (state.compare_exchange_weak(w, p.word(), std::memory_order_acq_rel))
            return;
    }
}

// The mixer's count: `frames` of epoch `seen.epoch` were handed out, and the
// element ended with them when `ended`. A command that came since `seen`
// and kept the epoch (a pause or stop of an MP3, a move to its end) does
// not lose them; one that started a new epoch (a rewind, a MIDI pause)
// wins, as the ring's content was dropped with it. An end reached while
// playing stops the device there; one reached after a pause or a stop came
// leaves it paused or stopped at its end (a resume then goes on from the
// end). No allocation, no lock. `stored`, when the count was taken, holds
// the word it left.
enum class Count {
    Dropped,    // the epoch moved on: nothing counted
    Taken,      // counted
    EndReached, // counted, and the device played to its end: what follows it may start
};
inline Count countHeard(std::atomic<std::uint64_t> &state, std::uint64_t seen, std::int64_t frames, bool ended,
                        std::uint64_t *stored = nullptr)
{
    const std::uint16_t epoch = Play::of(seen).epoch;
    std::uint64_t w = seen;
    for (;;) {
        Play next = Play::of(w);
        if (next.epoch != epoch)
            return Count::Dropped;
        const bool playing = next.mode == platform::MciMode::Playing;
        next.heard += frames;
        if (ended) {
            next.atEnd = true;
            if (playing)
                next.mode = platform::MciMode::Stopped;
        }
        if (state.compare_exchange_weak(w, next.word(), std::memory_order_seq_cst)) {
            if (stored)
                *stored = next.word();
            return ended && playing ? Count::EndReached : Count::Taken;
        }
    }
}

// Lengths round up and positions down, so a position short of the last
// frame is always below the length and the last frame reaches it.
inline std::int64_t ceilMs(std::int64_t frames, int rate)
{
    return (frames * 1000 + rate - 1) / rate;
}
inline std::int64_t floorMs(std::int64_t frames, int rate)
{
    return frames * 1000 / rate;
}

// What the window's signed 32-bit millisecond count can hold.
inline std::uint32_t saturated(std::int64_t ms)
{
    return std::uint32_t(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace audio

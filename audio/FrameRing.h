#pragma once
// A single-producer, single-consumer ring of interleaved stereo float frames
// between a device's producer thread and the mixer (consumer), lock-free
// and allocation-free after construction.
//
// Contract:
//  - One thread writes (space, write, markEnd, restart), one thread reads
//    (read). `ready` may be called from anywhere.
//  - Indices count frames since construction and never wrap (48 bits).
//  - Content belongs to an epoch. restart(epoch) drops whatever is unread
//    and starts the epoch's content; the consumer reads only the epoch it
//    asks for, so sound from before a rewind is never played after it.
//  - The producer may restart while the consumer is copying. The read index
//    carries the epoch and is advanced by compare-and-swap, so a read that
//    overlapped a restart fails as a whole (it returns 0 frames) instead of
//    delivering torn or stale frames. Samples are relaxed atomics for that
//    reason: such an overlapped copy is not a data race.
//  - markEnd() says the epoch's content stops at what has been written; the
//    consumer learns it when its read reaches that frame.
//  - A ring made with a history keeps that many frames behind the read
//    index from being overwritten: the consumer may step back over them
//    (rewind) to hand out again what it read, as long as they are of the
//    epoch it reads. The producer's space() leaves them alone.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

class FrameRing {
public:
    // `capacityFrames` a power of two; `historyFrames` of it are kept behind
    // the read index, the rest is room ahead.
    explicit FrameRing(std::size_t capacityFrames, std::size_t historyFrames = 0)
        : capacity_(capacityFrames)
        , history_(std::min(historyFrames, capacityFrames))
        , samples_(new std::atomic<float>[capacityFrames * 2])
    {
    }

    std::size_t capacity() const { return capacity_; }
    std::size_t history() const { return history_; }

    // ---- Producer ---------------------------------------------------------
    std::size_t space() const
    {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::size_t held = std::size_t(w - indexOf(read_.load(std::memory_order_acquire)));
        return capacity_ - history_ - std::min(held, capacity_ - history_);
    }

    // Appends `frames` frames (at most space()) and publishes them.
    void write(const float *in, std::size_t frames)
    {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::size_t first = slot(w);
        const std::size_t head = std::min(frames, capacity_ - first); // up to the ring's end, then from its start
        for (std::size_t i = 0; i < 2 * head; ++i)
            samples_[2 * first + i].store(in[i], std::memory_order_relaxed);
        for (std::size_t i = 2 * head; i < 2 * frames; ++i)
            samples_[i - 2 * head].store(in[i], std::memory_order_relaxed);
        write_.store(w + frames, std::memory_order_release);
    }

    // The current epoch's content ends with what has been written.
    void markEnd() { end_.store(word(epoch_, write_.load(std::memory_order_relaxed)), std::memory_order_release); }

    // Drops unread content and starts `epoch`.
    void restart(std::uint16_t epoch)
    {
        epoch_ = epoch;
        end_.store(kNoEnd, std::memory_order_relaxed);
        start_.store(word(epoch, write_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
        read_.store(word(epoch, write_.load(std::memory_order_relaxed)), std::memory_order_release);
    }

    // ---- Consumer ---------------------------------------------------------
    // Copies up to `frames` frames of `epoch` into `out`; returns how many.
    // `drained` tells whether the epoch's end was reached with them.
    std::size_t read(std::uint16_t epoch, float *out, std::size_t frames, bool &drained)
    {
        drained = false;
        std::uint64_t r = read_.load(std::memory_order_acquire);
        if (epochOf(r) != epoch)
            return 0; // the producer has not started this epoch yet
        const std::uint64_t from = indexOf(r);
        const std::size_t n = std::min<std::size_t>(frames, std::size_t(write_.load(std::memory_order_acquire) - from));
        const std::size_t first = slot(from);
        const std::size_t head = std::min(n, capacity_ - first);
        for (std::size_t i = 0; i < 2 * head; ++i)
            out[i] = samples_[2 * first + i].load(std::memory_order_relaxed);
        for (std::size_t i = 2 * head; i < 2 * n; ++i)
            out[i] = samples_[i - 2 * head].load(std::memory_order_relaxed);
        if (!read_.compare_exchange_strong(r, word(epoch, from + n), std::memory_order_acq_rel))
            return 0; // restarted meanwhile: what was copied is not this epoch's
        drained = end_.load(std::memory_order_acquire) == word(epoch, from + n);
        furthest_ = std::max(furthest_, from + n);
        return n;
    }

    // Steps the read index of `epoch` back by `frames` already read, so that
    // they are read again; false (nothing moved) when fewer of them are
    // still kept, or the producer has started another epoch.
    bool rewind(std::uint16_t epoch, std::size_t frames)
    {
        std::uint64_t r = read_.load(std::memory_order_acquire);
        const std::uint64_t from = indexOf(r);
        if (epochOf(r) != epoch || frames > rewindable(epoch))
            return false;
        return read_.compare_exchange_strong(r, word(epoch, from - frames), std::memory_order_acq_rel);
    }

    // How many frames rewind(epoch, ...) can step back over now.
    std::size_t rewindable(std::uint16_t epoch) const
    {
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        const std::uint64_t start = start_.load(std::memory_order_acquire);
        if (epochOf(r) != epoch || epochOf(start) != epoch)
            return 0;
        // The producer may have written up to history_ frames short of the
        // furthest index read: anything older may be gone.
        const std::uint64_t from = indexOf(r);
        const std::uint64_t furthest = std::max(furthest_, from);
        const std::uint64_t kept = furthest > history_ ? furthest - history_ : 0;
        const std::uint64_t oldest = std::max(kept, indexOf(start));
        return from > oldest ? std::size_t(from - oldest) : 0;
    }

    // ---- Anyone -----------------------------------------------------------
    // Whether `frames` frames of `epoch` can be read, or its end is reached
    // before them.
    // Frames written and not yet read (of whatever epoch the reader is at).
    std::size_t ahead() const
    {
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        return std::size_t(write_.load(std::memory_order_acquire) - indexOf(r));
    }

    bool ready(std::uint16_t epoch, std::size_t frames) const
    {
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        const std::uint64_t w = write_.load(std::memory_order_acquire);
        return epochOf(r) == epoch
            && (w - indexOf(r) >= frames || end_.load(std::memory_order_acquire) == word(epoch, w));
    }

private:
    static constexpr int kIndexBits = 48;
    static constexpr std::uint64_t kIndexMask = (std::uint64_t(1) << kIndexBits) - 1;
    static constexpr std::uint64_t kNoEnd = ~std::uint64_t(0);
    static std::uint64_t word(std::uint16_t epoch, std::uint64_t index)
    {
        return (std::uint64_t(epoch) << kIndexBits) | (index & kIndexMask);
    }
    static std::uint16_t epochOf(std::uint64_t w) { return std::uint16_t(w >> kIndexBits); }
    static std::uint64_t indexOf(std::uint64_t w) { return w & kIndexMask; }
    std::size_t slot(std::uint64_t index) const { return std::size_t(index & (capacity_ - 1)); }

    const std::size_t capacity_;
    const std::size_t history_;
    const std::unique_ptr<std::atomic<float>[]> samples_;
    std::uint16_t epoch_ = 0;                         // producer's
    alignas(64) std::atomic<std::uint64_t> read_{0};  // epoch and index of the next frame to read
    alignas(64) std::atomic<std::uint64_t> write_{0}; // index of the next frame to write
    std::atomic<std::uint64_t> end_{kNoEnd};          // epoch and index where content ends
    std::atomic<std::uint64_t> start_{0};             // epoch and index where its content began
    std::uint64_t furthest_ = 0;                      // consumer's: the furthest index it has read to
};

} // namespace audio

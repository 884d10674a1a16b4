// The mixer (Engine::Core::mix) runs on the output's callback (on the libpulse
// output's mainloop thread, called with libpulse's own lock held; on SDL's
// audio thread) or, when pulled, inside render. It takes no lock, allocates
// nothing, does no I/O and never waits: it reads rings (lock-free), atomics
// and an immutable list of devices published by the UI thread, counts the
// frames it hands out into each device's position and marks a device stopped
// at its end; a device chained to that one (playAfter) it marks playing
// there, by compare-and-swap, and mixes from the next frame of the same
// block. A command on the first device that lands meanwhile undoes that
// start, here or on the UI thread (Engine::takeBack): each side writes its
// word, fences and reads the other's. The UI thread clears a chain after
// marking the device it names closed, and a pass that read the chain before
// sees that device alive until it ends (closed devices are freed once no
// pass can see them). It notes where each device's frames went in its count
// of frames handed out, and wakes a producer whose ring runs low (a
// semaphore's post, which neither waits nor locks).
//
// Called by a rewrite before it pulls again (on the same thread), and by the
// output thread over what an output it retires while running held unheard,
// its step back (under the same token, counted as a pass like the mixer's
// own; the output thread waits for a running pass to give the token up) hands
// each device's newest frames back to its ring and takes them off its
// position, never behind a device's natural end (a natural end is never
// rewritten: what follows it may be), nor further than a device's ring keeps
// or its unbroken run of frames reaches (a song paused meanwhile is
// synthesised again from the position so moved back), and puts the limiter
// back to its level at that frame.
//
// The callback reaches it through OutputKeeper's shim, which keeps the core
// alive for the pass (a weak reference locked per pass, never a bare
// pointer), gives silence once its output is retired, and takes the mix token
// without waiting (test-and-set): a retired output's pass still running as
// its replacement starts makes the replacement give silence for that block.
// One pass at a time thus owns the mixer's members. Should a retired output's
// callback hold the last share of the core (the engine gone and its closer
// still hung), the core is freed on that callback.
#include "audio/EngineCore.h"

#include <algorithm>
#include <cmath>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

float volumeToGain(std::uint32_t volume)
{
    if (volume == 0)
        return 0.0f;
    volume = std::min<std::uint32_t>(volume, 1000);
    const double db = -60.0 * double(1000 - volume) / 999.0;
    return float(std::pow(10.0, db / 20.0));
}

void Engine::Core::mix(float *out, int frames)
{
    const MixPass seeing(*this);
    const std::uint64_t pass = seeing.pass;
    const MixList *list = &listSeen();
    std::uint64_t block = 0;
    while (frames > 0) {
        const int n = std::min(frames, Core::kBlock);
        const std::int64_t at = mixed.load(std::memory_order_relaxed);
        limiterMarks[limiterMark] = LimiterMark{at, mixLimiter.level()};
        limiterMark = (limiterMark + 1) % limiterMarks.size();
        std::fill(out, out + 2 * n, 0.0f);
        // Each block of the pass has its own mark (a pass numbers 2^20
        // blocks at most), so a device started at a join is mixed once in it.
        const std::uint64_t mark = (pass << 20) | ++block;
        for (Device *d : list->devices)
            mixDevice(*d, out, n, mark, at);
        mixLimiter.process(out, n);
        mixed.store(at + n, std::memory_order_release);
        out += 2 * n;
        frames -= n;
    }
    callbacks.fetch_add(1, std::memory_order_relaxed);
}

void Engine::Core::mixDevice(Device &d, float *out, int frames, std::uint64_t pass, std::int64_t at)
{
    role::expect(role::Mixer, "a device's mixer members");
    if (d.mixedIn == pass)
        return; // started at a join earlier in this block: mixed from there on
    const std::uint64_t w = d.state.load(std::memory_order_acquire);
    const Play p = Play::of(w);
    if (p.mode != MciMode::Playing) {
        d.flowing = false;
        return;
    }
    d.mixedIn = pass;
    float *buf = mixScratch.data();
    bool drained = false;
    const int got = int(d.ring->read(p.epoch, buf, std::size_t(frames), drained));
    // Woken once when the ring falls below half of what it holds ahead: the
    // producer then fills it in one batch and sleeps again.
    const bool low = d.ring->ahead() < (d.ring->capacity() - d.ring->history()) / 2;
    if (low && !d.asked && !drained)
        d.wakeProducer();
    d.asked = low;
    if (d.mp3) {
        if (d.snapGain.exchange(false))
            d.appliedGain = d.gain;
        const float target = d.gain;
        const float from = d.appliedGain;
        if (from == target) {
            for (int i = 0; i < 2 * got; ++i)
                out[i] += buf[i] * target;
        } else { // ramp across the block: no click when the volume moves
            const float step = (target - from) / float(frames);
            for (int f = 0; f < got; ++f) {
                const float g = from + step * float(f + 1);
                out[2 * f] += buf[2 * f] * g;
                out[2 * f + 1] += buf[2 * f + 1] * g;
            }
        }
        d.appliedGain = target;
    } else {
        const std::uint32_t word = midiVolume;
        const float gl = float(word & 0xFFFF) / 65535.0f;
        const float gr = float(word >> 16) / 65535.0f;
        for (int f = 0; f < got; ++f) {
            out[2 * f] += buf[2 * f] * gl;
            out[2 * f + 1] += buf[2 * f + 1] * gr;
        }
    }
    // A song's end is known to the frame; an MP3's shows when a read comes
    // back short of it.
    const bool ended = drained && (d.song || got < frames);
    if (!ended && got < frames && d.flowing)
        underrunFrames.fetch_add(std::uint64_t(frames - got), std::memory_order_relaxed);
    d.flowing = d.flowing || got > 0;
    std::uint64_t left = 0;
    const Count count = got > 0 || ended ? countHeard(d.state, w, got, ended, &left) : Count::Dropped;
    if (count != Count::Dropped)
        noteMixed(d, at, got, p.epoch, ended);
    if (count == Count::EndReached) // played to its end, not moved by a command meanwhile
        join(d, left, out + 2 * got, frames - got, pass, at + got);
}

// `d` has played to its end in this block, leaving its state word `ended`:
// the device chained to it starts at the very next frame, as if told to
// play then, unless a command has moved it meanwhile (it is then left as
// the command left it). The chain is taken, not read, so that the UI
// thread renewing it (Engine::takeBack) is never undone here.
void Engine::Core::join(Device &d, std::uint64_t ended, float *out, int frames, std::uint64_t pass, std::int64_t at)
{
    Device *next = d.chain.exchange(nullptr, std::memory_order_acq_rel);
    if (!next || next == &d || next->closed.load() || !next->ring)
        return;
    std::uint64_t w = next->state.load(std::memory_order_acquire);
    std::uint64_t started = 0;
    for (;;) {
        Play p = Play::of(w);
        if (p.mode != MciMode::Stopped || p.atEnd || p.heard != 0)
            return; // moved by a command of its own, which ended its wait
        p.mode = MciMode::Playing;
        started = p.word();
        if (next->state.compare_exchange_weak(w, started, std::memory_order_seq_cst))
            break;
    }
    // A command on `d` since its end was counted (a stop, a seek, a pause,
    // a close) either sees this start and takes it back itself, or is seen
    // here: each side writes its word, fences, then reads the other's.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (d.state.load(std::memory_order_relaxed) != ended || d.closed.load(std::memory_order_relaxed)) {
        std::uint64_t expected = started;
        next->state.compare_exchange_strong(expected, w, std::memory_order_acq_rel);
        // It waits again, unless it is being closed: its close clears the
        // chain after marking it closed, and this clears it again after
        // giving it back, so that no chain outlives a closed device.
        Device *none = nullptr;
        if (d.chain.compare_exchange_strong(none, next, std::memory_order_seq_cst)) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (next->closed.load(std::memory_order_relaxed)) {
                Device *mine = next;
                d.chain.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
            }
        }
        return;
    }
    next->flowing = true; // its first frames were made ahead: a short read is an underrun
    if (frames > 0)
        mixDevice(*next, out, frames, pass, at);
    else
        next->mixedIn = pass;
}

// Where the frames just mixed went in the output's count: what a rewrite
// may take back, and what the positions as heard subtract.
void Engine::Core::noteMixed(Device &d, std::int64_t at, int got, std::uint16_t epoch, bool ended)
{
    role::expect(role::Mixer, "where a device's frames went");
    const std::int64_t last = d.lastOut.load(std::memory_order_relaxed);
    if (got > 0) {
        if (epoch != d.mixedEpoch) { // what it handed out before is another epoch's: let a rewrite drop it
            d.keptFrom = at;
            d.runOut = at;
        } else if (at != last) { // a gap: the older run cannot be taken back with this one
            d.keptFrom = last;
            d.runOut = at;
        }
        d.mixedEpoch = epoch;
        d.lastOut.store(at + got, std::memory_order_release);
    }
    if (ended) {
        const std::int64_t end = got > 0 ? at + got : last;
        keptFrom = std::max(keptFrom, end); // a natural end, and a join after it, are never rewritten
        d.endOut.store(end, std::memory_order_release);
    }
}

int Engine::Core::rewind(int frames)
{
    const MixPass seeing(*this); // it walks the mix list as a pass does
    const std::int64_t now = mixed.load(std::memory_order_relaxed);
    std::int64_t from = std::max(now - frames, keptFrom);
    const MixList *list = &listSeen();
    // How far back every device can go: its unbroken run, what its ring
    // still keeps. An MP3 rewound meanwhile has nothing to take back.
    for (const Device *d : list->devices) {
        const std::int64_t last = d->lastOut.load(std::memory_order_relaxed);
        if (last <= from)
            continue;
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        if (p.epoch == d->mixedEpoch) {
            from = std::max({from, d->keptFrom, last - std::int64_t(d->ring->rewindable(p.epoch))});
        } else if (d->song) {
            from = std::max(from, d->keptFrom);
        }
    }
    if (from >= now)
        return 0;
    for (Device *d : list->devices) {
        const std::int64_t last = d->lastOut.load(std::memory_order_relaxed);
        const std::int64_t back = std::max(from, d->runOut);
        if (last <= back)
            continue;
        const std::int64_t taken = last - back;
        const std::uint64_t w = d->state.load(std::memory_order_acquire);
        const Play seen = Play::of(w);
        if (seen.epoch == d->mixedEpoch) {
            if (!d->ring->rewind(seen.epoch, std::size_t(taken)))
                continue; // the producer has just restarted it: nothing of it is kept
            update(d->state, [&](Play &p) {
                if (p.epoch == seen.epoch)
                    p.heard = std::max<std::int64_t>(p.heard - taken, 0);
            });
        } else if (d->song) {
            // Paused or stopped meanwhile: synthesised again from what was heard.
            update(d->state, [&](Play &p) {
                if (p.epoch == seen.epoch) {
                    p.heard = std::max<std::int64_t>(p.heard - taken, 0);
                    ++p.epoch;
                }
            });
            d->wakeProducer();
        }
        d->lastOut.store(back, std::memory_order_release);
    }
    // The limiter goes on from its level where the new frames begin.
    for (std::size_t i = 0; i < limiterMarks.size(); ++i) {
        const LimiterMark &m = limiterMarks[(limiterMark + limiterMarks.size() - 1 - i) % limiterMarks.size()];
        if (m.at <= from) {
            mixLimiter.setLevel(m.level);
            break;
        }
    }
    mixed.store(from, std::memory_order_release);
    return int(now - from);
}

} // namespace audio

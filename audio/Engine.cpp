#include "audio/EngineCore.h"

#include "platform/mci/MediaKind.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A device's ring holds about 2.7 s ahead (more than the output takes at
// once when its buffer grows) and as much again behind, kept for a rewrite.
constexpr int kAheadMs = 2700;
constexpr auto kWakePlaying = 100ms, kWakeIdle = 250ms; // pulled: render wakes the producers too
constexpr auto kIdleLook = 1s;     // the output thread while nothing sounds (a command wakes it at once)
constexpr auto kProducerRest = 4s; // a producer with nothing to do, unless woken (the mixer wakes it when low)
constexpr auto kSynthWait = 100ms; // a song told to play, while the synthesiser loads
// The sound server's buffer: short at every start from empty, so that the
// first sound comes at once; long once every playing ring is full enough to
// fill it, so that the server and the player wake about once a second.
constexpr auto kShortBuffer = 200ms, kLongBuffer = 2000ms;
constexpr auto kGrowWait = 100ms;     // the output thread's look while the buffer is short
constexpr auto kPlayingLook = 1000ms; // and once long (the stall rule's own grain)
// A start from silence waits, looking this often and this long at most,
// for every playing ring to hold what the output's first pull takes.
constexpr auto kStartLook = 5ms, kStartWait = 250ms;
// Near a device's end the buffer is short again, so that what comes next
// (the next entry, started at the very frame by a join or by the window)
// is in step with what is heard within a short buffer: it grows only with
// more than the long buffer and a margin left to mix, and shrinks with
// less than the long buffer and a smaller one.
constexpr auto kGrowLeft = kLongBuffer + 1500ms, kShrinkLeft = kLongBuffer + 500ms;
constexpr auto kQuitWait = 1s;            // the destructor's wait, in all, for the engine's threads
constexpr auto kReadGrace = 100ms;        // and for those in a read of a file (a healthy read ends well within it)
constexpr auto kRateLimit = 2s;           // after the engine starts, the mix's rate is fixed without the output
constexpr int kRateWithoutOutput = 48000; // what sound servers and most hardware run at
constexpr auto kHeld = 2s;                // render stops waiting for a producer that made nothing this long
constexpr auto kRenderWait = 30s;         // render's wait for the sound of one block, at most
// A song sounds on past its last event while the synthesiser still makes
// something above -54 dBFS at its peaks (-57 dBFS RMS for a sine: its
// releases and reverb, until they fade under what a room lets one hear), for
// 3 s at most.
constexpr float kTailFloor = 0.002f;
constexpr int kTailLimitMs = 3000;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::size_t aheadFrames(int rate)
{
    return std::bit_ceil(std::size_t(std::int64_t(rate) * kAheadMs / 1000));
}

std::int64_t framesIn(std::chrono::milliseconds ms, int rate)
{
    return std::int64_t(ms.count()) * rate / 1000;
}

} // namespace

float volumeToGain(std::uint32_t volume)
{
    if (volume == 0)
        return 0.0f;
    volume = std::min<std::uint32_t>(volume, 1000);
    const double db = -60.0 * double(1000 - volume) / 999.0;
    return float(std::pow(10.0, db / 20.0));
}

// ---- Mixer ----------------------------------------------------------------------

void Engine::Core::mix(float *out, int frames)
{
    const MixPass seeing(*this);
    const std::uint64_t pass = seeing.pass;
    const MixList *list = mixList.load();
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
    const MixList *list = mixList.load();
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

// ---- Shared: thread accounting, the rate ---------------------------------------

void Engine::Core::threadBegins()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    ++threads;
}

void Engine::Core::threadEnds()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        --threads;
    }
    ended.notify_all();
}

Engine::Core::Reading::Reading(Core &c)
    : core(c)
{
    std::lock_guard<std::mutex> lock(core.queueMutex);
    ++core.reading;
}

Engine::Core::Reading::~Reading()
{
    {
        std::lock_guard<std::mutex> lock(core.queueMutex);
        --core.reading;
    }
    core.ended.notify_all();
}

int Engine::Core::fixRate(int proposed)
{
    bool won = false;
    {
        std::lock_guard<std::mutex> lock(rateMutex);
        if (rate == 0) {
            rate = proposed;
            won = true;
        }
    }
    if (won) {
        rateFixed.notify_all();
        synth.load(proposed); // loads on a thread of its own
    }
    return rate;
}

int Engine::Core::waitRate(Clock::time_point until)
{
    {
        std::unique_lock<std::mutex> lock(rateMutex);
        const auto bound = std::min(until, rateDeadline);
        rateFixed.wait_until(lock, bound, [&] { return rate.load() != 0; });
        if (rate != 0 || Clock::now() < rateDeadline)
            return rate;
    }
    // The output has not answered in time (its open hangs): mix without it.
    return fixRate(kRateWithoutOutput);
}

// ---- Output thread ----------------------------------------------------------------

void Engine::Core::runOutput()
{
    int first = pulled ? (options.outputRate > 0 ? options.outputRate : kOutputRate) : keeper.begin(weak_from_this());
    const int fixed = fixRate(first > 0 ? first : kRateWithoutOutput);
    if (!pulled)
        keeper.fixRate(fixed);
    bool grown = false; // the output's buffer is the long one
    for (;;) {
        std::vector<Retired> gone;
        bool quitNow = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            gone.swap(retired);
            quitNow = quit;
            woken = false;
        }
        for (Retired &r : gone)
            dying.push_back(std::move(r));
        if (quitNow)
            break;
        reap(false);
        const bool playing = anyPlaying();
        const auto look = pulled ? (playing ? kWakePlaying : kWakeIdle) : keepOutput(playing, grown);
        std::unique_lock<std::mutex> lock(queueMutex);
        wake.wait_for(lock, look, [&] { return woken || quit; });
    }
    keeper.close(); // no mixer pass after this
    reap(true);
    threadEnds();
}

// Runs the output while something sounds (a device plays, or the end of
// one is still to be heard), keeps what it holds while every device is
// paused, drops or renders again what it holds as the UI thread asked, and
// lets its buffer grow once the rings can fill it. Returns when to look
// again (a command wakes the thread sooner).
std::chrono::milliseconds Engine::Core::keepOutput(bool playing, bool &grown)
{
    const int rate = this->rate.load();
    if (keeper.opened() != openedSeen) { // a replacement opens with its own, short buffer
        openedSeen = keeper.opened();
        grown = false;
    }
    // How far the output has been heard; right after a flush it holds
    // nothing (its own count may not say so yet).
    bool flushed = false;
    const auto publishHeard = [&] {
        heard.publish(mixed.load() - (flushed ? 0 : keeper.bufferedFrames()), keeper.running(), !keeper.buffers());
    };
    int change = changes.exchange(0);
    if (change & kDrop) {
        // Paused first: nothing refills the buffer with silence, and what
        // plays after the drop (a device moved to its start, the entry
        // after a join taken back) starts as from silence, once its ring
        // holds the first pull (below), not through a hole.
        if (!playing || keeper.buffers())
            keeper.keep(false);
        if (keeper.setBufferLength(kShortBuffer))
            grown = false;
        keeper.flush();
        flushed = true;
        change &= ~kRewrite; // nothing of it is left to render again
    }
    publishHeard();
    const std::int64_t tail = unheardEnd();
    const bool sounding = playing || tail > 0;
    if (keeper.running() && !sounding && !keptForResume()) {
        // Nothing that is left is wanted: what the buffer ends with is the
        // silence mixed after the last end. A start is heard at once.
        keeper.keep(false);
        keeper.flush();
        flushed = true;
    }
    // A start from silence waits until every playing ring holds what the
    // first pull takes (a short buffer's worth, or all that is left): a pull
    // cannot wait, and a ring short of it would be heard as a hole right
    // after the first sound. A producer that has not made it within
    // kStartWait is not waited for any longer.
    if (sounding && !keeper.running() && keeper.buffers() && !keptForResume() && !ringsHold(kShortBuffer)) {
        const auto now = Clock::now();
        if (startAsked == Clock::time_point{})
            startAsked = now;
        if (now - startAsked < kStartWait) {
            changes.fetch_or(change & kRewrite); // once it runs
            publishHeard();
            return kStartLook;
        }
    }
    startAsked = {};
    // Every start asks for a short buffer first: the server asks for no
    // more at once than a device just started has made (what a pause kept
    // plays all the same), and the buffer grows again once the rings are
    // full.
    if (sounding && !keeper.running() && keeper.setBufferLength(kShortBuffer))
        grown = false;
    keeper.keep(sounding);
    if (change & kRewrite) {
        if (keeper.running())
            keeper.rewrite(int(framesIn(kLongBuffer + kLongBuffer, rate)));
        else
            changes.fetch_or(kRewrite); // once it runs again: the held frames are heard from then
    }
    if (!keeper.buffers()) {
        grown = false; // nothing to grow: looked at as often as ever (a loss is seen at once)
    } else if (grown && playing && endsWithin(kShrinkLeft) && keeper.setBufferLength(kShortBuffer)) {
        grown = false;
    } else if (!grown && playing && keeper.running() && !endsWithin(kGrowLeft) && ringsHold(kLongBuffer)
               && keeper.setBufferLength(kLongBuffer)) {
        grown = true;
    }
    publishHeard();
    if (!sounding)
        return kIdleLook;
    if (!grown)
        return kGrowWait;
    if (!playing) // look again when the end has been heard
        return std::clamp(std::chrono::milliseconds(tail * 1000 / rate + 10), kGrowWait, kPlayingLook);
    return kPlayingLook;
}

std::int64_t Engine::Core::unheardEnd() const
{
    const MixList *list = mixList.load();
    const std::int64_t now = heardNow();
    std::int64_t tail = 0;
    for (const Device *d : list->devices) {
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        if (p.atEnd && p.mode == MciMode::Stopped)
            tail = std::max(tail, d->endOut.load(std::memory_order_acquire) - now);
    }
    return tail;
}

bool Engine::Core::keptForResume() const
{
    const MixList *list = mixList.load();
    const std::int64_t now = heardNow();
    return std::any_of(list->devices.begin(), list->devices.end(), [&](const Device *d) {
        return Play::of(d->state.load(std::memory_order_acquire)).mode == MciMode::Paused
            && d->lastOut.load(std::memory_order_acquire) > now;
    });
}

// Every playing device has made what a buffer of `length` takes at once,
// or all it has left.
bool Engine::Core::ringsHold(std::chrono::milliseconds length) const
{
    const MixList *list = mixList.load();
    const auto need = std::size_t(framesIn(length, rate.load()));
    return std::all_of(list->devices.begin(), list->devices.end(), [&](const Device *d) {
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        return p.mode != MciMode::Playing || d->ring->ready(p.epoch, need);
    });
}

// A playing device has less than `left` of its length still to mix.
bool Engine::Core::endsWithin(std::chrono::milliseconds left) const
{
    const MixList *list = mixList.load();
    return std::any_of(list->devices.begin(), list->devices.end(), [&](const Device *d) {
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        return p.mode == MciMode::Playing && d->lengthMs() - floorMs(p.heard, d->rate) < left.count();
    });
}

void HeardClock::publish(std::int64_t heardNow, bool playing, bool unbuffered)
{
    const std::uint32_t s = seq.load(std::memory_order_relaxed);
    seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    heard.store(heardNow, std::memory_order_relaxed);
    sinceNs.store(nowNs(), std::memory_order_relaxed);
    moving.store(playing, std::memory_order_relaxed);
    exact.store(unbuffered, std::memory_order_relaxed);
    seq.store(s + 2, std::memory_order_release);
}

std::int64_t HeardClock::now(std::int64_t mixed, int rate) const
{
    for (;;) {
        const std::uint32_t s = seq.load(std::memory_order_acquire);
        const std::int64_t at = heard.load(std::memory_order_relaxed);
        const std::int64_t since = sinceNs.load(std::memory_order_relaxed);
        const bool runs = moving.load(std::memory_order_relaxed);
        const bool all = exact.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s % 2 != 0 || seq.load(std::memory_order_relaxed) != s)
            continue;
        if (all)
            return mixed;
        const std::int64_t ran = runs ? (nowNs() - since) * rate / 1000000000 : 0;
        return std::clamp<std::int64_t>(at + ran, 0, mixed);
    }
}

// Frees what the mixer can no longer see: a pass that began before the
// retirement has ended (or none was running then). A device's producer may
// still hold it: it goes with the producer's last reference.
void Engine::Core::reap(bool all)
{
    const std::uint64_t now = mixing.load();
    std::erase_if(dying, [&](const Retired &r) { return all || r.mixing % 2 == 0 || r.mixing != now; });
}

// The list is only freed by this thread (reap), so it stays valid here.
bool Engine::Core::anyPlaying() const
{
    const MixList *list = mixList.load();
    return std::any_of(list->devices.begin(), list->devices.end(), [](const Device *d) {
        return Play::of(d->state.load(std::memory_order_acquire)).mode == MciMode::Playing;
    });
}

// ---- Producer threads -----------------------------------------------------------

// One per open device: keeps its ring filled ahead, follows its epochs, and
// ends when the device is closed or the engine goes. Held in a read, it
// holds only its own device; it keeps the device and the core alive
// meanwhile and lets them go when the read returns.
void Engine::Core::produce(const std::shared_ptr<Core> &core, const std::shared_ptr<Device> &d)
{
    while (!d->closed && !core->quitting) {
        const bool made = core->step(*d);
        if (core->pulled)
            core->madeProgress();
        if (made)
            continue; // go round again at once: the ring may still have room
        const bool playing = Play::of(d->state.load()).mode == MciMode::Playing;
        // The ring is full (or its end made): rest until woken, by the mixer
        // once it runs low or by a command; a song told to play looks for
        // the synthesiser meanwhile, and one waiting for another's end for
        // the synthesiser to be free of that one.
        std::chrono::milliseconds rest = kProducerRest;
        if (core->pulled)
            rest = playing ? kWakePlaying : kWakeIdle;
        else if (d->song && !core->synth.ready() && (playing || d->primed))
            rest = kSynthWait;
        else if (d->song && !playing && d->primed && !core->songMayMake(*d, Play::of(d->state.load())))
            rest = kSynthWait;
        if (d->wake.try_acquire_for(rest))
            while (d->wake.try_acquire()) {} // one look answers every wake so far
    }
    if (d->song) {
        std::lock_guard<std::mutex> lock(core->synthMutex);
        core->synth.forget(d.get());
    }
    core->threadEnds();
}

void Engine::Core::madeProgress()
{
    {
        std::lock_guard<std::mutex> lock(progressMutex);
    }
    progress.notify_all();
}

bool Engine::Core::step(Device &d)
{
    const Play p = Play::of(d.state.load(std::memory_order_acquire));
    if (p.epoch != d.epoch)
        restartDevice(d, d.state.load(std::memory_order_acquire));
    bool made = false;
    if (d.ended) {
    } else if (d.mp3) {
        made = fillMp3(d);
    } else if (songMayMake(d, p) && synth.ready()) {
        // The one synthesiser serves the song that plays, only while it
        // plays, and the song that follows it once it has made all it had.
        made = fillSong(d);
    }
    if (!made)
        d.busySince = 0; // nothing to do: not held
    return made;
}

// A song makes sound while it plays, and ahead of its start while it waits
// for another's end (primed): once that one, a song, has made all of its
// own (the one synthesiser plays one song at a time).
bool Engine::Core::songMayMake(Device &d, const Play &p)
{
    if (p.mode == MciMode::Playing)
        return true;
    if (!d.primed.load() || p.mode != MciMode::Stopped || p.atEnd)
        return false;
    std::shared_ptr<Device> before;
    {
        std::lock_guard<std::mutex> lock(d.wakeMutex);
        before = d.follows;
    }
    return !before || before->closed.load() || before->madeAll.load();
}

// A new epoch: what the ring holds is not what comes next any more. The
// mixer consumes nothing of the new epoch until the ring starts it, so the
// heard position read here stays put meanwhile.
void Engine::Core::restartDevice(Device &d, std::uint64_t state)
{
    const Play p = Play::of(state);
    d.ring->restart(p.epoch);
    d.epoch = p.epoch;
    d.ended = false;
    d.madeAll = false;
    d.tail = 0;
    d.quietFrames = 0;
    if (d.mp3)
        d.mp3->rewind(); // only a move to the start changes an MP3's epoch
    if (d.song) {
        SongSynth::seek(*d.song, d.cursor, p.heard);
        std::lock_guard<std::mutex> lock(synthMutex);
        synth.forget(&d); // its state is rebuilt at the heard position
    }
}

bool Engine::Core::fillMp3(Device &d)
{
    bool made = false;
    while (!d.ended && !d.closed && d.ring->space() >= std::size_t(Core::kChunk)) {
        if (!d.busySince.load(std::memory_order_relaxed))
            d.busySince = nowNs();
        float *buf = d.scratch.data();
        int got = 0;
        {
            const Reading reading(*this);
            got = d.mp3->read(buf, Core::kChunk); // may wait on a stalled disk: this device alone waits
        }
        d.ring->write(buf, std::size_t(got));
        d.busySince = 0;
        if (got < Core::kChunk) {
            d.ring->markEnd();
            d.ended = true;
            d.madeAll = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break; // a command came: follow it first
    }
    return made;
}

// A batch at a time under the synthesiser's lock, so a song whose events
// come faster than they can be sent holds only itself: its ring stays
// empty (as with a stalled read) and the lock goes between batches.
bool Engine::Core::fillSong(Device &d)
{
    bool made = false;
    while (!d.ended && !d.closed && d.ring->space() >= std::size_t(Core::kChunk)) {
        if (!d.busySince.load(std::memory_order_relaxed))
            d.busySince = nowNs();
        float *buf = d.scratch.data();
        int got = 0;
        const bool inTail = d.cursor.made >= d.song->endFrame;
        {
            std::lock_guard<std::mutex> lock(synthMutex);
            got = inTail ? synth.synthesiseTail(&d, d.cursor, buf, Core::kChunk)
                         : synth.synthesise(&d, *d.song, d.cursor, buf, Core::kChunk);
        }
        bool end = false;
        if (inTail) {
            // What the synthesiser still sounds once the song is over: up to
            // where it first stays below the floor for 5 ms (a wave crossing
            // zero is not its end), and never longer than the limit.
            const int run = d.rate / 200;
            int keep = got;
            bool quiet = false;
            for (int f = 0; f < got && !quiet; ++f) {
                const bool loud = std::fabs(buf[2 * f]) >= kTailFloor || std::fabs(buf[2 * f + 1]) >= kTailFloor;
                d.quietFrames = loud ? 0 : d.quietFrames + 1;
                if (d.quietFrames >= run) {
                    quiet = true;
                    keep = std::max(0, f + 1 - run); // a run begun in the step before: that step's few ms stay
                }
            }
            d.tail += got;
            end = got == 0 || quiet || d.tail >= std::int64_t(kTailLimitMs) * d.rate / 1000;
            if (end)
                got = keep;
        }
        if (got > 0) {
            d.ring->write(buf, std::size_t(got));
            d.busySince = 0;
        }
        if (end) {
            d.ring->markEnd();
            d.ended = true;
            d.madeAll = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break;
    }
    return made;
}

// ---- UI thread ------------------------------------------------------------------

Play Engine::Core::heardState(const Device &d) const
{
    Play p = Play::of(d.state.load(std::memory_order_acquire));
    const std::int64_t now = heardNow();
    const std::int64_t end = d.endOut.load(std::memory_order_acquire);
    if (p.atEnd && end > now) {
        p.atEnd = false;
        if (p.mode == MciMode::Stopped)
            p.mode = MciMode::Playing;
        p.heard -= end - now;
    } else if (!p.atEnd) {
        p.heard -= std::max<std::int64_t>(d.lastOut.load(std::memory_order_acquire) - now, 0);
    }
    p.heard = std::max<std::int64_t>(p.heard, 0);
    return p;
}

void Engine::Core::askOutput(int change)
{
    changes.fetch_or(change);
    wakeOutput();
}

void Engine::Core::wakeOutput()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        woken = true;
    }
    wake.notify_one();
}

Engine::Engine(EngineOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

// The output thread, and with it the SoundFont's load, begins with the
// first use of the engine (an element opened, prepareSequencer, render),
// not with the program: a window that has not played yet keeps neither the
// synthesiser (some 15 MB) nor the CPU its load takes at start-up.
void Engine::start()
{
    if (started_)
        return;
    started_ = true;
    core_->rateDeadline = Clock::now() + kRateLimit;
    core_->threadBegins();
    std::thread([core = core_] { core->runOutput(); }).detach();
}

Engine::~Engine()
{
    std::vector<Core::Retired> all;
    for (auto &entry : devices_) {
        entry.second->closed = true;
        entry.second->wakeProducer();
        all.push_back(Core::Retired{std::move(entry.second), nullptr, 0});
    }
    devices_.clear();
    if (!started_)
        return; // no thread ever saw a device
    std::unique_lock<std::mutex> lock(core_->queueMutex);
    for (Core::Retired &r : all)
        core_->retired.push_back(std::move(r));
    core_->quit = true;
    core_->quitting = true;
    core_->wake.notify_all();
    // A read that has not come back within the grace is stalled: its thread
    // is not waited for any more. Nor, past the limit, an output's open or
    // close that hangs. Either finishes on its own (or is ended with the
    // process): it keeps the core, and what it holds goes when it returns.
    const auto since = Clock::now();
    Core &core = *core_;
    if (!core.ended.wait_until(lock, since + kReadGrace, [&] { return core.threads == 0; }))
        core.ended.wait_until(lock, since + kQuitWait, [&] { return core.threads == core.reading; });
}

Engine::Device *Engine::find(std::uint16_t id)
{
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return nullptr;
    settle(it->second);
    return it->second.get();
}

// Takes the opener's result once it is there, or fails the open once its
// deadline has passed (a later result is dropped with the opener's share).
// An element now open is published to the mixer and gets its producer.
void Engine::settle(const std::shared_ptr<Device> &dp)
{
    Device &d = *dp;
    if (!d.opening)
        return;
    {
        std::lock_guard<std::mutex> lock(d.opening->mutex);
        if (d.opening->done) {
            d.openError = d.opening->error;
            d.rate = d.opening->rate;
            d.mp3 = std::move(d.opening->mp3);
            d.song = std::move(d.opening->song);
        } else if (Clock::now() >= d.opening->deadline) {
            d.openError = MCIERR_OPEN_TIMEOUT;
        } else {
            return;
        }
    }
    d.opening.reset();
    if (d.openError)
        return;
    if (d.mp3 && core_->options.beforeRead) {
        d.readHook = [options = &core_->options, path = d.path] { options->beforeRead(path); };
        d.mp3->setReadHook(&d.readHook); // the producer alone reads: the device outlives it
    }
    d.scratch.resize(std::size_t(Core::kChunk) * 2);
    d.ring = std::make_unique<FrameRing>(2 * aheadFrames(d.rate), aheadFrames(d.rate));
    publish(nullptr);
    core_->threadBegins();
    std::thread([core = core_, dp] { Core::produce(core, dp); }).detach();
}

// Publishes a mix list of the devices now in the table, and hands the
// output thread the device just closed (to let go once the mixer cannot
// see it, with the old list).
void Engine::publish(std::shared_ptr<Device> closed)
{
    auto list = std::make_unique<Core::MixList>();
    for (const auto &entry : devices_)
        if (entry.second->ring)
            list->devices.push_back(entry.second.get());
    Core::Retired old{std::move(closed), std::unique_ptr<const Core::MixList>(core_->mixList.exchange(list.release()))};
    old.mixing = core_->mixing.load();
    {
        std::lock_guard<std::mutex> lock(core_->queueMutex);
        core_->retired.push_back(std::move(old));
        core_->woken = true;
    }
    core_->wake.notify_one();
}

MciError Engine::open(MciDeviceType type, const std::string &element, std::uint16_t &id)
{
    id = 0;
    auto d = std::make_shared<Device>();
    if (type == MciDeviceType::AutoSelect) {
        if (element.empty())
            return MCIERR_NO_ELEMENT;
        switch (mediaKindOf(element)) {
        case MediaKind::Mpeg: d->sequencer = false; break;
        case MediaKind::Midi: d->sequencer = true; break;
        case MediaKind::None: return MCIERR_NO_DEVICE_FOR_TYPE;
        }
    } else {
        d->sequencer = true;
    }
    if (!element.empty()) {
        start(); // an element to sound: the first use (the window's own device at start has none)
        d->path = element;
        d->opening = std::make_shared<Opening>(element, d->sequencer, Clock::now() + core_->options.openTimeout);
        core_->threadBegins();
        std::thread([core = core_, job = d->opening] { Core::open(core, job); }).detach();
    }
    do {
        ++lastId_;
    } while (lastId_ == 0 || devices_.count(lastId_));
    d->id = lastId_;
    devices_.emplace(d->id, std::move(d));
    id = lastId_;
    return MCI_OK;
}

MciError Engine::openResult(std::uint16_t id)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    return d->opening ? MCIERR_OPEN_PENDING : d->openError;
}

void Engine::prepareSequencer()
{
    start();
}

MciError Engine::close(std::uint16_t id)
{
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return MCIERR_INVALID_DEVICE_ID;
    std::shared_ptr<Device> doomed = std::move(it->second);
    devices_.erase(it);
    // Started by a join whose first element's end is still to be heard:
    // only its own frames go from what the output holds (a rewrite from
    // that end on), and the first element ends at its own last frame.
    const bool joinedUnheard = doomed->after && doomed->after->endOut.load() > core_->heardNow();
    doomed->closed.store(true); // from here no mixer pass joins it, nor anything after it
    unchain(*doomed);
    takeBack(*doomed, false);
    for (auto &entry : devices_)
        if (entry.second->after == doomed.get())
            unchain(*entry.second);
    if (synthOwner_ == doomed.get())
        synthOwner_ = nullptr;
    for (auto &entry : devices_)
        if (entry.second->pausedWith == doomed.get())
            entry.second->pausedWith = nullptr;
    doomed->opening.reset(); // an opener still reading frees its result itself
    doomed->wakeProducer();  // its producer ends at its next look, never waited for
    if (doomed->ring && core_->holdsUnheard(*doomed))
        core_->askOutput(joinedUnheard ? Core::kRewrite : Core::kDrop); // a close while it sounds is heard at once
    if (doomed->ring)
        publish(std::move(doomed)); // let go once the mixer cannot see it (its scan is told to stop)
    return MCI_OK;                  // one no other thread saw goes at once
}

// The frame of every transport command: find the device, check that it has
// (or is opening) an element where the command needs one, change its state,
// then let its producer and the output thread follow.
template <class Change> MciError Engine::transport(std::uint16_t id, bool needsElement, Change &&change)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (needsElement && d->openError)
        return d->openError;
    if (needsElement && !d->hasElement() && !d->opening)
        return MCIERR_NO_ELEMENT;
    unchain(*d); // a command to a device waiting for another's end cancels the wait
    const MciError result = change(*d);
    d->wakeProducer();
    if (started_)
        core_->wakeOutput();
    return result;
}

// No device starts `d` at its end any more, and it makes nothing ahead.
void Engine::unchain(Device &d)
{
    if (!d.after)
        return;
    Device *expected = &d;
    d.after->chain.compare_exchange_strong(expected, nullptr);
    d.after = nullptr;
    d.primed = false;
    std::lock_guard<std::mutex> lock(d.wakeMutex);
    d.follows.reset();
}

MciError Engine::playAfter(std::uint16_t current, std::uint16_t next)
{
    Device *c = find(current);
    if (!c)
        return MCIERR_INVALID_DEVICE_ID;
    if (next == 0) {
        if (Device *old = c->chain.load())
            unchain(*old);
        return MCI_OK;
    }
    const auto it = devices_.find(next);
    if (it == devices_.end())
        return MCIERR_INVALID_DEVICE_ID;
    settle(it->second);
    Device &n = *it->second;
    if (&n == c)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (n.opening)
        return MCIERR_OPEN_PENDING;
    if (n.openError)
        return n.openError;
    if (!n.hasElement())
        return MCIERR_NO_ELEMENT;
    const Play p = Play::of(n.state.load());
    if (p.mode != MciMode::Stopped || p.atEnd || p.heard != 0)
        return MCIERR_UNSUPPORTED_FUNCTION; // only a device at its start waits
    if (Device *old = c->chain.load())
        unchain(*old);
    unchain(n);
    n.after = c;
    {
        std::lock_guard<std::mutex> lock(n.wakeMutex);
        n.follows = c->song ? devices_.at(current) : nullptr;
    }
    n.primed = true;
    c->chain.store(&n, std::memory_order_release);
    n.wakeProducer();
    return MCI_OK;
}

MciError Engine::play(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.atEnd && now.mode == MciMode::Paused) {
            resumeAt(d); // paused before its end was heard: the end goes on
            return MCI_OK;
        }
        if (now.atEnd || now.mode == MciMode::Playing)
            return MCI_OK; // at the end nothing is left to play: it stays stopped there
        if (d.sequencer)
            takeSynth(d);
        update(d.state, [](Play &p) {
            if (!p.atEnd)
                p.mode = MciMode::Playing;
        });
        // What the output holds past the last end heard is the silence
        // mixed since: dropped, so that this device is heard at once.
        if (started_ && std::none_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
                const Device &other = *entry.second;
                return other.ring && (core_->holdsUnheard(other) || other.endOut.load() > core_->heardNow());
            }))
            core_->askOutput(Core::kDrop);
        return MCI_OK;
    });
}

MciError Engine::pause(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        // Its end mixed but not yet heard: it still plays as far as anyone
        // can tell, and pauses there (the output keeps its last frames).
        bool atUnheardEnd = false;
        update(d.state, [&](Play &p) {
            atUnheardEnd = p.mode == MciMode::Stopped && p.atEnd && d.endOut.load() > core_->heardNow();
            if (atUnheardEnd)
                p.mode = MciMode::Paused;
            if (p.mode != MciMode::Playing)
                return;
            p.mode = MciMode::Paused;
            if (d.sequencer)
                ++p.epoch; // the synthesiser ran ahead: resume from what was heard
        });
        if (atUnheardEnd)
            pauseWith(d);
        // Alone, it is paused with the output, which keeps what it holds;
        // while another plays on, its frames there are taken back.
        if (core_->holdsUnheard(d) && std::any_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
                return entry.second.get() != &d && Play::of(entry.second->state.load()).mode == MciMode::Playing;
            }))
            core_->askOutput(Core::kRewrite);
        return MCI_OK;
    });
}

MciError Engine::resume(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.mode == MciMode::Stopped)
            return MCIERR_UNSUPPORTED_FUNCTION; // only a pause can be resumed
        if (now.mode == MciMode::Paused)
            resumeAt(d);
        return MCI_OK;
    });
}

void Engine::resumeAt(Device &d)
{
    if (d.sequencer)
        takeSynth(d);
    update(d.state, [](Play &p) {
        if (p.mode == MciMode::Paused)
            p.mode = MciMode::Playing;
    });
    resumeWith(d);
}

// A device paused while its end was still to be heard takes with it the
// device a join started after it (what is heard next): paused with it, and
// resumed with it, so that the pause is heard at once and the resume goes
// on with the same frames.
void Engine::pauseWith(Device &d)
{
    std::atomic_thread_fence(std::memory_order_seq_cst); // see Core::join
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (o.after != &d || Play::of(o.state.load()).mode != MciMode::Playing)
            continue;
        update(o.state, [&](Play &p) {
            if (p.mode != MciMode::Playing)
                return;
            p.mode = MciMode::Paused;
            if (o.sequencer)
                ++p.epoch;
        });
        o.pausedWith = &d;
        o.wakeProducer();
    }
}

void Engine::resumeWith(Device &d)
{
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (o.pausedWith != &d)
            continue;
        o.pausedWith = nullptr;
        if (o.sequencer)
            takeSynth(o);
        update(o.state, [](Play &p) {
            if (p.mode == MciMode::Paused)
                p.mode = MciMode::Playing;
        });
        o.wakeProducer();
    }
}

// A command that leaves what the output holds of a device behind: its
// natural end is not to be heard any more, and the held frames are dropped.
void Engine::leave(Device &d)
{
    d.endOut = -1;
    if (d.ring && core_->holdsUnheard(d))
        core_->askOutput(Core::kDrop);
}

// A command has moved `a` (a stop, a seek, a close) while its end may be
// mixed and not yet heard: the device a join started after it is then not
// heard yet either, though the mixer has counted its first frames. It goes
// back to its first frame, stopped, and waits for a's end again when
// `renew` (what the command left of a, played on to its end, starts it as
// before); what the output holds of it is dropped. One whose start has
// been heard is what plays now: it is left as it is. Called once the
// command has changed a's word, after a fence: the mixer's join writes the
// other word, fences and reads a's, so one of the two always sees the other.
void Engine::takeBack(Device &a, bool renew)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (auto &entry : devices_) {
        Device &b = *entry.second;
        if (b.after != &a || !b.ring)
            continue;
        const Play now = Play::of(b.state.load());
        if (now.mode != MciMode::Stopped || now.atEnd || now.heard != 0) {
            if (core_->heardState(b).heard > 0)
                continue; // its start has been heard
            update(b.state, [](Play &p) {
                p.mode = MciMode::Stopped;
                p.heard = 0;
                p.atEnd = false;
                ++p.epoch; // made again from its first frame
            });
            b.endOut = -1;
            b.pausedWith = nullptr;
            b.snapGain = true;
            if (core_->holdsUnheard(b))
                core_->askOutput(Core::kDrop);
            b.wakeProducer();
        }
        if (renew)
            a.chain.store(&b, std::memory_order_release);
    }
}

MciError Engine::stop(std::uint16_t id)
{
    return transport(id, false, [&](Device &d) -> MciError {
        leave(d);
        update(d.state, [&](Play &p) {
            if (d.sequencer && p.mode != MciMode::Stopped)
                ++p.epoch;
            p.mode = MciMode::Stopped;
        });
        takeBack(d, true);
        return MCI_OK;
    });
}

MciError Engine::seekToStart(std::uint16_t id)
{
    return transport(id, false, [&](Device &d) -> MciError {
        leave(d);
        update(d.state, [](Play &p) {
            p.mode = MciMode::Stopped;
            p.heard = 0;
            p.atEnd = false;
            ++p.epoch; // its producer starts the element again
        });
        takeBack(d, true);
        if (synthOwner_ == &d)
            synthOwner_ = nullptr;
        return MCI_OK;
    });
}

MciError Engine::seekToEnd(std::uint16_t id)
{
    return transport(id, false, [&](Device &d) -> MciError {
        leave(d);
        update(d.state, [&](Play &p) {
            if (d.sequencer && p.mode != MciMode::Stopped)
                ++p.epoch;
            p.mode = MciMode::Stopped;
            p.atEnd = true;
        });
        takeBack(d, true);
        return MCI_OK;
    });
}

void Engine::takeSynth(Device &d)
{
    // One synthesiser: the sequencer element that plays takes it over from
    // every other one that sounds (the one that took it last, or one a join
    // started), which stops where it is.
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (&o == &d || !o.sequencer)
            continue;
        const Play p = Play::of(o.state.load());
        if (&o != synthOwner_ && p.mode == MciMode::Stopped)
            continue;
        if (!p.atEnd)
            leave(o); // what the output holds of it is not heard any more (an end is)
        update(o.state, [](Play &q) {
            if (q.mode != MciMode::Stopped) {
                q.mode = MciMode::Stopped;
                ++q.epoch;
            }
        });
        o.wakeProducer();
    }
    synthOwner_ = &d;
}

MciError Engine::position(std::uint16_t id, std::uint32_t &ms)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->positionMs(core_->heardState(*d)));
    return MCI_OK;
}

MciError Engine::length(std::uint16_t id, std::uint32_t &ms)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->lengthMs());
    return MCI_OK;
}

MciError Engine::mode(std::uint16_t id, MciMode &mode)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    mode = core_->heardState(*d).mode;
    return MCI_OK;
}

MciError Engine::setAudioVolume(std::uint16_t id, std::uint32_t volume)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (d->sequencer)
        return MCIERR_UNSUPPORTED_FUNCTION;
    d->gain = volumeToGain(volume); // a playing device ramps to it over its next block
    if (Play::of(d->state.load()).mode != MciMode::Playing)
        d->snapGain = true; // one that is not starts at it, without a ramp
    if (d->ring && core_->holdsUnheard(*d))
        core_->askOutput(Core::kRewrite); // heard at once, not after what the output holds
    return MCI_OK;
}

std::uint32_t Engine::midiOutGetVolume(std::uint32_t, std::uint32_t *word)
{
    if (!word)
        return 1;
    *word = core_->midiVolume;
    return 0;
}

std::uint32_t Engine::midiOutSetVolume(std::uint32_t, std::uint32_t word)
{
    core_->midiVolume = word; // read by the mixer at its next block
    if (started_ && std::any_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
            return entry.second->song && core_->holdsUnheard(*entry.second);
        }))
        core_->askOutput(Core::kRewrite);
    return 0;
}

void Engine::waitForExactLength(std::uint16_t id)
{
    if (Device *d = find(id); d && d->mp3)
        d->mp3->waitForScan();
}

void Engine::waitForSoundFont()
{
    start();
    core_->waitRate(Clock::time_point::max()); // the load starts with the rate
    core_->synth.waitLoaded(Clock::now() + kRenderWait);
}

int Engine::outputRate()
{
    start();
    return core_->waitRate(Clock::time_point::max()); // bounded by the rate's own limit
}

bool Engine::outputMissing() const
{
    return started_ && core_->keeper.missing();
}

EngineStats Engine::stats() const
{
    EngineStats s;
    s.callbacks = core_->callbacks.load();
    s.underrunFrames = core_->underrunFrames.load();
    s.outputsOpened = core_->keeper.opened();
    return s;
}

void Engine::render(float *out, int frames)
{
    start();
    // A device told to play while its element opens is part of the sound:
    // wait for its open (bounded by the open's deadline).
    for (auto &entry : devices_) {
        settle(entry.second);
        while (entry.second->opening && Play::of(entry.second->state.load()).mode == MciMode::Playing) {
            std::this_thread::sleep_for(1ms);
            settle(entry.second);
        }
    }
    while (frames > 0) {
        const int n = std::min(frames, Core::kBlock);
        waitForSound(n);
        core_->mix(out, n);
        out += 2 * n;
        frames -= n;
    }
}

// Pulled mixing stands for an output that never runs dry: wait until every
// playing device's ring holds the frames (or its end), except a device
// whose producer is held (in a read, or in events it cannot keep up with):
// that one gives silence, as it would to an output.
void Engine::waitForSound(int frames)
{
    const auto ready = [&] {
        const std::int64_t now = nowNs();
        bool all = true;
        for (const auto &entry : devices_) {
            Device &d = *entry.second;
            const Play p = Play::of(d.state.load());
            // A device waiting for the end of one that has made all its sound
            // is the sound that comes next.
            const bool joins = d.after && d.after->madeAll.load()
                && Play::of(d.after->state.load()).mode == MciMode::Playing;
            if ((p.mode != MciMode::Playing && !joins) || !d.ring || d.ring->ready(p.epoch, std::size_t(frames)))
                continue;
            const std::int64_t since = d.busySince.load();
            if (since != 0 && now - since > std::chrono::nanoseconds(kHeld).count())
                continue;
            d.wakeProducer(); // the mixer has just drained it
            all = false;
        }
        return all;
    };
    const auto until = Clock::now() + kRenderWait;
    std::unique_lock<std::mutex> lock(core_->progressMutex);
    while (!ready() && Clock::now() < until)
        core_->progress.wait_for(lock, 20ms);
}

} // namespace audio

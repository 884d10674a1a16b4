// The output thread, one per engine from its first use (an element opened,
// prepareSequencer, render, outputRate, waitForSoundFont). It never reads a
// file.
//
// It fixes the mix's rate: the first output's own (its device's rate, but
// 48000 on a device slower than CD rate: MixRate.h; 48000 when the first
// attempt finds none), or EngineOptions::outputRate, or kOutputRate when
// pulled. An output that has not answered 2 s after the start does not hold
// anyone: whoever waits for the rate then (an opener, outputRate) fixes it at
// 48000, and an output opened at another rate is replaced by one opened at
// it. The SoundFont's load starts once the rate is fixed and a song may play.
//
// It then runs OutputKeeper, the output's one owner: it opens the output,
// runs it while something sounds (a device plays, or a device's end is mixed
// and not yet heard) and pauses it otherwise, retires one that is lost or,
// while it runs and its device is not suspended, has asked for nothing for 2 s (5 s in the first 5 s after a
// start, when a server may take its first buffer and wait as long as that
// lasts; either limit counted from when half of the buffer asked has played,
// or of a longer one asked before it while that one drains, as a server
// holding it asks only then), stepping the mix back over what a running one
// held unheard so that its replacement goes on from what was heard, and,
// while none is open, tries again every 2 s;
// a server with no device gives no output, so the same retry finds one that
// appears. At each look it gathers what it sees (what plays, what the rings
// hold, the least time left to mix, the end still to be heard, what the UI
// thread asked of what the output holds: a drop, a rewrite) and carries out
// what the output policy (OutputPolicy.h) decides: the buffer's length, a
// flush, a rewrite through the mixer's step back, a start that waits for the
// rings, and when to look again: every 5 ms while a start waits, ten times a
// second while the buffer is short (and with an output that keeps no
// buffer), once a second while it is long and once a second while nothing
// sounds; a command wakes it at once. Every look it publishes how far the
// output has been heard (the frames handed out less what the output holds),
// from which the positions are told.
//
// A retired output is closed on a closer thread of its own that nobody waits
// for, so a close that hangs stops nothing else. An output's open that hangs
// holds this thread (no sound, and devices closed meanwhile are freed once it
// returns), never an open or a command. The thread also frees closed devices
// and old mix lists once no mixer pass can still see them (reap), and last
// closes the output itself. No lock of the engine's is held across an
// output's open or close; the libpulse output's run, pause, flush, rewrite,
// buffer length and latency take libpulse's lock for a few calls, on this
// thread. SDL's output holds sdlAudioLock over its own open and close (SDL's
// audio globals).
#include "audio/EngineCore.h"
#include "audio/OutputPolicy.h"

#include <algorithm>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Engine::Core::runOutput()
{
    const role::As output(role::Output);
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
        const auto look = pulled ? (playing ? kPulledPlaying : kPulledIdle) : keepOutput(playing, grown);
        std::unique_lock<std::mutex> lock(queueMutex);
        wake.wait_for(lock, look, [&] { return woken || quit; });
    }
    keeper.close(); // no mixer pass after this
    reap(true);
    threadEnds();
}

// One look at the output: what it sees goes to the output policy, and its
// decision is carried out in the order of its fields. Returns when to look
// again (a command wakes the thread sooner).
std::chrono::milliseconds Engine::Core::keepOutput(bool playing, bool &grown)
{
    role::expect(role::Output, "the output and its look");
    using policy::Decision;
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
    publishHeard();
    const auto now = Clock::now();
    policy::Look look;
    look.buffers = keeper.buffers();
    look.running = keeper.running();
    look.grown = grown;
    look.playing = playing;
    look.unheardEnd = std::chrono::milliseconds(unheardEnd() * 1000 / rate);
    look.keptForResume = keptForResume();
    look.change = changes.exchange(0);
    look.ringsHoldShort = ringsHold(policy::kShortBuffer);
    look.ringsHoldLong = ringsHold(policy::kLongBuffer);
    look.leastLeft = leastLeft();
    look.waited = startAsked == Clock::time_point{}
        ? std::chrono::milliseconds(0)
        : std::chrono::duration_cast<std::chrono::milliseconds>(now - startAsked);
    const Decision d = policy::decide(look);

    const auto ask = [&](std::chrono::milliseconds length, bool long_) {
        if (keeper.setBufferLength(length))
            grown = long_;
    };
    if (d.pause)
        keeper.keep(false);
    if (d.shortFirst)
        ask(policy::kShortBuffer, false);
    if (d.flush) {
        keeper.flush();
        flushed = true;
        publishHeard();
    }
    if (d.waitForRings) {
        if (startAsked == Clock::time_point{})
            startAsked = now;
        if (d.rewrite == Decision::Rewrite::Later)
            changes.fetch_or(policy::kRewrite); // once it runs
        return d.next;
    }
    startAsked = {};
    keeper.keep(d.run);
    if (d.rewrite == Decision::Rewrite::Now && keeper.running())
        keeper.rewrite(int(framesIn(policy::kRewriteSpan, rate)));
    else if (d.rewrite != Decision::Rewrite::None)
        changes.fetch_or(policy::kRewrite); // once it runs again: the held frames are heard from then
    if (d.resize == Decision::Buffer::Short)
        ask(policy::kShortBuffer, false);
    else if (d.resize == Decision::Buffer::Long)
        ask(policy::kLongBuffer, true);
    if (!keeper.buffers())
        grown = false;
    publishHeard();
    return d.next;
}

std::int64_t Engine::Core::unheardEnd() const
{
    const MixList *list = &listSeen();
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
    const MixList *list = &listSeen();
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
    const MixList *list = &listSeen();
    const auto need = std::size_t(framesIn(length, rate.load()));
    return std::all_of(list->devices.begin(), list->devices.end(), [&](const Device *d) {
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        return p.mode != MciMode::Playing || d->ring->ready(p.epoch, need);
    });
}

// The least time a playing device has left to mix, the element joined to
// its end counted in (the longest duration when none plays): the mix goes
// on into a join at once, and only near the end of what is chained must
// the output hold little, so that what follows is presented and chained in
// time. A chained device stays valid here: devices are freed on this thread.
std::chrono::milliseconds Engine::Core::leastLeft() const
{
    const MixList *list = &listSeen();
    std::int64_t least = std::chrono::milliseconds::max().count();
    for (const Device *d : list->devices) {
        const Play p = Play::of(d->state.load(std::memory_order_acquire));
        if (p.mode != MciMode::Playing)
            continue;
        std::int64_t left = d->lengthMs() - floorMs(p.heard, d->rate);
        const Device *next = d->chain.load(std::memory_order_acquire);
        if (next && next->hasElement())
            left += next->lengthMs();
        least = std::min(least, left);
    }
    return std::chrono::milliseconds(least);
}

// Frees what the mixer can no longer see: a pass that began before the
// retirement has ended (or none was running then). A device's producer may
// still hold it: it goes with the producer's last reference.
void Engine::Core::reap(bool all)
{
    role::expect(role::Output, "the devices and lists retired");
    const std::uint64_t now = mixing.load();
    std::erase_if(dying, [&](const Retired &r) { return all || r.mixing % 2 == 0 || r.mixing != now; });
}

// The list is only freed by this thread (reap), so it stays valid here.
bool Engine::Core::anyPlaying() const
{
    const MixList *list = &listSeen();
    return std::any_of(list->devices.begin(), list->devices.end(), [](const Device *d) {
        return Play::of(d->state.load(std::memory_order_acquire)).mode == MciMode::Playing;
    });
}

} // namespace audio

// What the engine's threads share: their accounting (for the destructor's
// waits), the mix's rate, the heard clock and the UI thread's asks of the
// output thread.
#include "audio/EngineCore.h"

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Engine::Core::threadBegins()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    ++threads;
}

// The count drops under the lock, so a waiter on ended cannot check it and then miss the notify.
// The notify comes after the unlock, so the woken thread need not block on the mutex.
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

// The first proposal wins and later callers get the rate already fixed: after 44100, a proposal of
// 48000 returns 44100.
int Engine::Core::fixRate(int proposed)
{
    bool won = false, songs = false;
    {
        std::lock_guard<std::mutex> lock(rateMutex);
        if (rate == 0) {
            rate = proposed;
            won = true;
            // Read under the lock that sets the rate: either this sees songsWanted, or wantSongs,
            // coming later, sees the rate. One of them starts the load whichever runs first.
            songs = songsWanted;
        }
    }
    if (won)
        rateFixed.notify_all();
    if (won && songs)
        synth.load(proposed); // loads on a thread of its own
    return rate;
}

void Engine::Core::wantSongs()
{
    int fixed = 0;
    {
        std::lock_guard<std::mutex> lock(rateMutex);
        songsWanted = true;
        fixed = rate;
    }
    if (fixed)
        synth.load(fixed); // only the first call loads
}

int Engine::Core::waitRate(Clock::time_point until)
{
    {
        std::unique_lock<std::mutex> lock(rateMutex);
        const auto bound = std::min(until, rateDeadline);
        rateFixed.wait_until(lock, bound, [&] { return rate.load() != 0; });
        // A caller whose own limit passed first gets 0 and leaves the rate open. Past rateDeadline
        // it falls through, once the lock is released, because fixRate takes the same mutex.
        if (rate != 0 || Clock::now() < rateDeadline)
            return rate;
    }
    // The output has not answered in time (its open hangs): mix without it.
    return fixRate(kRateWithoutOutput);
}

// Needs a single writer, as seq is not raised by an atomic add. It is odd while the fields change,
// and the fence keeps them from showing before it.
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
        // An odd or changed count means the fields may mix two publications, so they are read
        // again.
        if (s % 2 != 0 || seq.load(std::memory_order_relaxed) != s)
            continue;
        if (all)
            return mixed;
        // At 48000 Hz, 10 ms after a publication adds 480 frames; the clamp below stops that at
        // what was handed out.
        const std::int64_t ran = runs ? (nowNs() - since) * rate / 1000000000 : 0;
        return std::clamp<std::int64_t>(at + ran, 0, mixed);
    }
}

Play Engine::Core::heardState(const Device &d) const
{
    Play p = Play::of(d.state.load(std::memory_order_acquire));
    const std::int64_t now = heardNow();
    const std::int64_t end = d.endOut.load(std::memory_order_acquire);
    // The end is mixed but not yet heard: with end 10000 and now 9000, the position steps back
    // 1000 frames and a stopped device still shows as playing. A paused one stays paused.
    if (p.atEnd && end > now) {
        p.atEnd = false;
        if (p.mode == MciMode::Stopped)
            p.mode = MciMode::Playing;
        p.heard -= end - now;
    } else if (!p.atEnd) {
        // A device silent for a while has lastOut behind now, and the floor of 0 keeps that gap
        // from adding to its position.
        p.heard -= std::max<std::int64_t>(d.lastOut.load(std::memory_order_acquire) - now, 0);
    } else if (p.mode == MciMode::Playing) {
        p.mode = MciMode::Stopped; // resumed at its end, which has been heard: the mixer's next pass stops it
    }
    p.heard = std::max<std::int64_t>(p.heard, 0);
    return p;
}

void Engine::Core::askOutput(int change)
{
    // Requests merge until the output thread takes them, and are stored before the wake so that it
    // finds them.
    changes.fetch_or(change);
    wakeOutput();
}

void Engine::Core::wakeOutput()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Set under the lock, so a wake arriving just before the output thread waits is not lost.
        woken = true;
    }
    wake.notify_one();
}

} // namespace audio

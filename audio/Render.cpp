// render is not the mixer: it is a UI-thread call standing for the output,
// for tests and benchmarks (EngineOptions::sdlOutput false). It takes the
// result of every open, waits (at most the open's deadline) for a device
// told to play while opening, waits for every playing device's producer to
// have the block ready (under the producers' progress lock, at most 30 s,
// giving silence for a producer that has made nothing for 2 s), then calls
// the mixer.
#include "audio/EngineCore.h"

#include <thread>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeld = 2s; // render stops waiting for a producer that made nothing this long

} // namespace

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

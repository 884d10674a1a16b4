#include "audio/OutputKeeper.h"

#include "platform/DetachedThread.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace audio {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kStallLimit = 2s; // an output that runs and asks for nothing this long has stopped
// Right after a start a sound server may take its first buffer at once and
// then wait as long as its own buffer lasts before it asks again (a null
// sink: up to 2 s): for so long after a start, only a longer silence counts.
constexpr auto kStartAllowance = 5s;
constexpr auto kRetryEvery = 2s; // between attempts while no output is open

// The output the engine opens when it is given none: the one place the
// default output is chosen.
std::unique_ptr<AudioOutput> openDefault(AudioOutput::Pull pull, void *user, int rate)
{
    return openDefaultOutput(pull, user, rate);
}
} // namespace

struct OutputKeeper::Shim {
    OutputKeeper *keeper = nullptr; // valid while `owner` can be locked
    std::weak_ptr<const void> owner;
    std::atomic<bool> retired{false};

    // The output's callback: no lock, no allocation.
    static void pull(void *self, float *out, int frames)
    {
        auto *shim = static_cast<Shim *>(self);
        const std::shared_ptr<const void> alive = shim->owner.lock();
        if (!alive || shim->retired.load(std::memory_order_acquire)
            || shim->keeper->mixToken_.test_and_set(std::memory_order_acquire)) {
            std::fill(out, out + 2 * frames, 0.0f);
            return;
        }
        OutputKeeper &k = *shim->keeper;
        if (shim->retired.load(std::memory_order_acquire)) {
            std::fill(out, out + 2 * frames, 0.0f);
        } else {
            k.pull_(k.user_, out, frames);
            k.pulled_.fetch_add(frames, std::memory_order_relaxed);
        }
        k.mixToken_.clear(std::memory_order_release);
    }

    // The output's step back before a rewrite, on its callback's thread:
    // nothing is taken back from a retired output or while a pass mixes.
    static int rewound(void *self, int frames)
    {
        auto *shim = static_cast<Shim *>(self);
        const std::shared_ptr<const void> alive = shim->owner.lock();
        if (!alive || shim->retired.load(std::memory_order_acquire)
            || shim->keeper->mixToken_.test_and_set(std::memory_order_acquire))
            return 0;
        OutputKeeper &k = *shim->keeper;
        const int taken = shim->retired.load(std::memory_order_acquire) ? 0 : k.rewound_(k.user_, frames);
        k.mixToken_.clear(std::memory_order_release);
        return taken;
    }
};

OutputKeeper::OutputKeeper(OutputFactory factory, AudioOutput::Pull pull, AudioOutput::Rewound rewound, void *user,
                           int rate, const std::atomic<std::uint64_t> &callbacks)
    : factory_(factory ? std::move(factory) : OutputFactory(&openDefault))
    , pull_(pull)
    , rewound_(rewound)
    , user_(user)
    , rate_(rate)
    , callbacks_(callbacks)
{
    mixToken_.clear();
}

OutputKeeper::~OutputKeeper()
{
    close();
}

bool OutputKeeper::open(int rate)
{
    auto shim = std::make_shared<Shim>();
    shim->keeper = this;
    shim->owner = owner_;
    missing_ = true; // none open while this one opens (an open may hang)
    std::unique_ptr<AudioOutput> output = factory_(&Shim::pull, shim.get(), rate);
    if (!output) {
        retryAt_ = Clock::now() + kRetryEvery;
        missing_ = true;
        return false;
    }
    output_ = std::move(output);
    shim_ = std::move(shim);
    running_ = false;
    length_ = draining_ = std::chrono::milliseconds::zero(); // its own buffer, as opened
    ++opened_;
    missing_ = false;
    return true;
}

int OutputKeeper::begin(std::weak_ptr<const void> owner)
{
    owner_ = std::move(owner);
    return open(rate_) ? output_->rate() : 0;
}

void OutputKeeper::fixRate(int rate)
{
    rate_ = rate;
    if (output_ && output_->rate() != rate) {
        retire(); // opened at its own rate after the rate was fixed without it
        retryAt_ = Clock::now();
    }
}

void OutputKeeper::keep(bool playing)
{
    const auto now = Clock::now();
    if (output_) {
        if (playing != running_) {
            // A paused output costs the mixer nothing while nothing plays.
            output_->setRunning(playing);
            running_ = playing;
            seenCallbacks_ = callbacks_.load();
            lastCallback_ = now;
            startedAt_ = now;
        }
        bool gone = output_->lost();
        if (!gone && running_) {
            const std::uint64_t seen = callbacks_.load();
            // A suspended device asks for nothing and keeps what it holds
            // until it resumes: it has not stopped.
            if (seen != seenCallbacks_ || output_->suspended()) {
                seenCallbacks_ = seen;
                lastCallback_ = now;
            } else if (now - lastCallback_
                       >= (now - startedAt_ < kStartAllowance ? kStartAllowance : kStallLimit) + stallLength(now) / 2) {
                gone = true;
            }
        }
        if (!gone)
            return;
        retire();
        retryAt_ = now;
    }
    if (now < retryAt_)
        return;
    // A replacement mixes at the rate already fixed: positions, the
    // synthesiser and every open stream go on unchanged.
    if (open(rate_))
        keep(playing);
}

bool OutputKeeper::setBufferLength(std::chrono::milliseconds length)
{
    if (!output_ || !output_->setBufferLength(length))
        return false;
    // A server that holds this much asks again only once half of it has
    // played: the stall limit counts from then, also while a longer buffer
    // asked before drains into a shorter one (for as long as it lasts).
    if (length < length_) {
        draining_ = length_;
        drainedBy_ = Clock::now() + length_;
    }
    length_ = length;
    return true;
}

std::chrono::milliseconds OutputKeeper::stallLength(Clock::time_point now) const
{
    return now < drainedBy_ ? std::max(length_, draining_) : length_;
}

std::int64_t OutputKeeper::bufferedFrames()
{
    if (!output_)
        return 0;
    if (output_->lost())
        return heldUnheard();
    heldAtLook_ = output_->bufferedFrames();
    pulledAtLook_ = pulled_.load(std::memory_order_relaxed);
    lookAt_ = Clock::now();
    return heldAtLook_;
}

std::int64_t OutputKeeper::heldUnheard()
{
    if (!output_->lost())
        return output_->bufferedFrames();
    // A lost output tells nothing more: what it held when last told, and
    // what it took since, less what has played since as the heard clock
    // counts it (the positions shown went on by as much).
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - lookAt_);
    const std::int64_t played = since.count() * output_->rate() / 1000000;
    const std::int64_t taken = heldAtLook_ + (pulled_.load(std::memory_order_relaxed) - pulledAtLook_);
    return std::clamp<std::int64_t>(taken - played, 0, taken);
}

void OutputKeeper::flush()
{
    if (output_)
        output_->flush();
}

void OutputKeeper::rewrite(int frames)
{
    if (output_ && !output_->rewrite(frames, &Shim::rewound))
        output_->flush();
}

void OutputKeeper::retire()
{
    if (!output_)
        return;
    const std::int64_t held = running_ ? heldUnheard() : 0;
    shim_->retired.store(true, std::memory_order_release); // its callback mixes no more from here on
    // What it held unheard goes with it: the mix steps back over that much
    // (as far as the rings keep it), so that the next output goes on from
    // what was heard. A pass of its callback may still hold the mix token
    // for a moment; none takes it after this.
    if (held > 0) {
        while (mixToken_.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
        rewound_(user_, int(std::min<std::int64_t>(held, std::numeric_limits<int>::max())));
        mixToken_.clear(std::memory_order_release);
    }
    struct Gone {
        std::unique_ptr<AudioOutput> output;
        std::shared_ptr<Shim> shim;
        void close()
        {
            output.reset(); // may wait for the device's own thread, or hang with it
            shim.reset();
        }
    };
    auto gone = std::make_shared<Gone>(Gone{std::move(output_), std::move(shim_)});
    if (!platform::startDetached([gone] { gone->close(); }))
        gone->close(); // no thread to spare: closed here, as close() does
    running_ = false;
    missing_ = true;
}

void OutputKeeper::close()
{
    output_.reset(); // waits for its callback to return
    shim_.reset();
    running_ = false;
    missing_ = true;
}

} // namespace audio

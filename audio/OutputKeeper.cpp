#include "audio/OutputKeeper.h"

namespace audio {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kStallLimit = 2s;          // an output that runs and asks for nothing this long has stopped
constexpr auto kRetryEvery = 2s;          // between attempts while no output is open
constexpr int kRateWithoutOutput = 48000; // what sound servers and most hardware run at
} // namespace

OutputKeeper::OutputKeeper(OutputFactory factory, AudioOutput::Pull pull, void *user, int rate,
                           const std::atomic<std::uint64_t> &callbacks)
    : factory_(std::move(factory))
    , pull_(pull)
    , user_(user)
    , rate_(rate)
    , callbacks_(callbacks)
{
}

OutputKeeper::~OutputKeeper()
{
    close();
}

std::unique_ptr<AudioOutput> OutputKeeper::make(int rate)
{
    return factory_ ? factory_(pull_, user_, rate) : openSdlOutput(pull_, user_, rate);
}

bool OutputKeeper::adopt(std::unique_ptr<AudioOutput> output)
{
    if (!output) {
        retryAt_ = Clock::now() + kRetryEvery;
        missing_ = true;
        return false;
    }
    output_ = std::move(output);
    running_ = false;
    ++opened_;
    missing_ = false;
    return true;
}

int OutputKeeper::begin()
{
    std::unique_ptr<AudioOutput> first = make(rate_);
    if (first && rate_ == 0)
        rate_ = first->rate();
    adopt(std::move(first));
    if (rate_ <= 0)
        rate_ = kRateWithoutOutput;
    return rate_;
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
        }
        bool gone = output_->lost();
        if (!gone && running_) {
            const std::uint64_t seen = callbacks_.load();
            if (seen != seenCallbacks_) {
                seenCallbacks_ = seen;
                lastCallback_ = now;
            } else if (now - lastCallback_ >= kStallLimit) {
                gone = true;
            }
        }
        if (!gone)
            return;
        close();
        retryAt_ = now;
    }
    if (now < retryAt_)
        return;
    // A replacement mixes at the rate already fixed: positions, the
    // synthesiser and every open stream go on unchanged.
    if (adopt(make(rate_)))
        keep(playing);
}

void OutputKeeper::close()
{
    output_.reset(); // waits for its callback to return
    running_ = false;
    missing_ = true;
}

} // namespace audio

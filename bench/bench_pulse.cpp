// The libpulse output against a PulseAudio server of its own with a null
// sink: for each length of the server's buffer, how long an open and a
// close take, how often the mix is pulled (the output's wake-ups), how much
// CPU the process spends per second of sound, and the latency reported.
// Then the limits: an open and a close against a server that hangs.
// Asserts nothing.
//
//   bench_pulse [--quick]   (5 s of sound per buffer length; quick: 2 s)
#include "audio/PulseOutput.h"
#include "support/PrivatePulse.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<long long> pulled{0};
std::atomic<long long> calls{0};

void pull(void *, float *out, int frames)
{
    std::memset(out, 0, std::size_t(frames) * 2 * sizeof(float));
    pulled += frames;
    ++calls;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Done> bool waitUntil(Done done, Clock::duration limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const auto run = quick ? 2s : 5s;
    PrivatePulse pulse;
    if (!pulse.running()) {
        std::printf("no private PulseAudio server: %s\n", pulse.why().c_str());
        return 1;
    }
    pulse.useAsDefault();

    std::printf("%-8s %9s %9s %9s %12s %12s %10s\n", "buffer", "open ms", "close ms", "pulls/s", "frames/pull",
                "CPU ms/s", "latency");
    for (const auto buffer : {50ms, 100ms, 200ms, 400ms, 1000ms}) {
        audio::PulseOptions options;
        options.buffer = buffer;
        options.refill = buffer / 4;
        const auto opening = Clock::now();
        auto out = audio::openPulseOutput(&pull, nullptr, 0, options);
        const double openMs = seconds(Clock::now() - opening) * 1000;
        if (!out) {
            std::printf("%-8lld open failed\n", static_cast<long long>(buffer.count()));
            continue;
        }
        const int rate = out->rate();
        pulled = 0;
        out->setRunning(true);
        // The null sink's own clock starts late: count from when sound flows.
        waitUntil([&] { return pulled > rate / 2; }, 10s);
        std::this_thread::sleep_for(500ms);
        const long long calls0 = calls, pulled0 = pulled;
        const double cpu0 = cpuSeconds();
        const auto from = Clock::now();
        std::this_thread::sleep_for(run);
        const double span = seconds(Clock::now() - from);
        const double cpu = cpuSeconds() - cpu0;
        const long long n = calls - calls0, frames = pulled - pulled0;
        const auto latency = out->latency();
        const auto closing = Clock::now();
        out.reset();
        const double closeMs = seconds(Clock::now() - closing) * 1000;
        std::printf("%-5lld ms %9.1f %9.1f %9.1f %12.0f %12.2f %7.0f ms\n", static_cast<long long>(buffer.count()),
                    openMs, closeMs, double(n) / span, n ? double(frames) / double(n) : 0.0, cpu * 1000 / span,
                    double(latency.count()) / 1000);
    }

    // A server that stops answering: the open's limit, and a close that
    // does not wait for it.
    auto out = audio::openPulseOutput(&pull, nullptr, 0);
    if (out) {
        out->setRunning(true);
        waitUntil([&] { return calls > 0; }, 10s);
    }
    ::kill(pulse.pid(), SIGSTOP);
    auto closing = Clock::now();
    out.reset();
    const double closeMs = seconds(Clock::now() - closing) * 1000;
    const auto opening = Clock::now();
    auto failed = audio::openPulseOutput(&pull, nullptr, 0);
    const double openMs = seconds(Clock::now() - opening) * 1000;
    ::kill(pulse.pid(), SIGCONT);
    std::printf("hung server: open gave %s after %.0f ms (limit %lld ms); close of a playing output %.1f ms\n",
                failed ? "an output" : "none", openMs, static_cast<long long>(audio::PulseOptions{}.openLimit.count()),
                closeMs);
    return 0;
}

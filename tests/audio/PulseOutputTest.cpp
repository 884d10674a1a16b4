// The output over libpulse against a private PulseAudio server with null
// sinks: its rate, corking, real-time pulls, what arrives at the sink, and
// what happens when the sink or the server goes or hangs.
#include "audio/PulseOutput.h"

#include "TestSupport.h"
#include "support/PrivatePulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using audio::AudioOutput;
using audio::PulseOpenFailure;
using audio::PulseOptions;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTone = 1000.0;
constexpr double kLeft = 0.5;   // amplitude of the left channel's tone
constexpr double kRight = 0.25; // and of the right's, in phase with it

// What the outputs pull: a tone (1 kHz unless told) at the output's rate,
// counted.
struct Source {
    int rate = 48000;
    double tone = kTone;
    double phase = 0; // the pulling thread's alone
    std::atomic<long long> pulled{0};
    std::atomic<int> rewound{0};
    // The frames of the first two pulls from call number `mark` on.
    std::atomic<long long> calls{0};
    std::atomic<long long> mark{-1};
    std::atomic<long long> firstTwo{0};

    static void pull(void *user, float *out, int frames)
    {
        auto *s = static_cast<Source *>(user);
        const double step = 2 * M_PI * s->tone / s->rate;
        for (int i = 0; i < frames; ++i) {
            const double v = std::sin(s->phase);
            out[2 * i] = float(kLeft * v);
            out[2 * i + 1] = float(kRight * v);
            s->phase = std::fmod(s->phase + step, 2 * M_PI);
        }
        s->pulled += frames;
        const long long call = s->calls++;
        if (s->mark >= 0 && call >= s->mark && call < s->mark + 2)
            s->firstTwo += frames;
    }
    static int rewind(void *user, int frames)
    {
        auto *s = static_cast<Source *>(user);
        s->rewound += frames;
        s->phase = std::fmod(s->phase - frames * 2 * M_PI * kTone / s->rate + 1e6 * 2 * M_PI, 2 * M_PI);
        return frames;
    }
};

// Fits a sine at exactly `tone` to `length` frames of a channel of what was
// recorded, from `begin` (least squares on sin and cos): gives its amplitude
// and the residue's root mean square. A frame lost, repeated or garbled
// leaves a residue; a channel swapped or a wrong rate changes the amplitude.
double fitTone(const std::vector<float> &got, std::size_t begin, std::size_t length, int rate, double tone, int channel,
               double &amplitude)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 2 * M_PI * tone * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w), y = got[2 * (begin + i) + channel];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    amplitude = std::hypot(a, b);
    double residue = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 2 * M_PI * tone * double(i) / rate;
        const double e = got[2 * (begin + i) + channel] - (a * std::sin(w) + b * std::cos(w));
        residue += e * e;
    }
    return std::sqrt(residue / double(length));
}

// The first frame of `got` (`frames` long) whose left channel is sound.
std::size_t onsetOf(const std::vector<float> &got, std::size_t frames)
{
    std::size_t onset = 0;
    while (onset < frames && std::abs(got[2 * onset]) < 0.05f)
        ++onset;
    return onset;
}

// Polls `done` for as long as a loaded machine may need; true once it holds.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::unique_ptr<AudioOutput> open(Source &source, int rate, PulseOpenFailure *why = nullptr,
                                  const PulseOptions &options = {})
{
    auto out = audio::openPulseOutput(&Source::pull, &source, rate, options, why);
    if (out)
        source.rate = out->rate();
    return out;
}

class PulseOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!pulse.running())
            GTEST_SKIP() << pulse.why();
        pulse.useAsDefault();
    }
    // The sink's monitor, recorded as float stereo at `rate` (pclose it).
    FILE *recordSink(int rate, const std::string &sink = PrivatePulse::kSink)
    {
        const std::string record = pulse.withServer(std::string("parec --raw --format=float32le --channels=2 --rate=")
                                                    + std::to_string(rate) + " -d " + sink + ".monitor 2>/dev/null");
        return ::popen(record.c_str(), "r");
    }
    PrivatePulse pulse;
    Source source;
};

TEST_F(PulseOutputTest, OpensAtTheDefaultSinksOwnRateOrTheOneAsked)
{
    // A sink slower than CD rate (a headset's call profile) is given 48 kHz.
    const struct {
        int sink, opened;
    } cases[] = {{16000, 48000}, {22050, 48000}, {44100, 44100}, {96000, 96000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sink);
        ASSERT_GE(pulse.loadNullSink("sink_" + std::to_string(c.sink), c.sink), 0);
        EXPECT_EQ(audio::defaultOutputRate(5s), c.sink);
        auto out = open(source, 0);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->rate(), c.opened);
        EXPECT_FALSE(out->lost());
    }
    // A rate asked for is kept; the server converts it to the sink's.
    auto out = open(source, 44100);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rate(), 44100);
    out->setRunning(true);
    EXPECT_TRUE(eventually([&] { return source.pulled > 44100; }));
}

TEST_F(PulseOutputTest, PullsInRealTimeOnlyWhileRunning)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->rate(), pulse.sinkRate());
    const double rate = out->rate();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(source.pulled, 0) << "an output starts paused";

    out->setRunning(true);
    const auto start = Clock::now();
    auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    // A new stream's first buffer goes into the null sink at once; its own
    // clock may take up to 2 s more to start asking: the pace is measured
    // from there on.
    ASSERT_TRUE(eventually([&] { return source.pulled > rate / 2; }));
    const long long flowing = source.pulled;
    const auto from = Clock::now();
    std::this_thread::sleep_for(2s);
    const double paced = double(source.pulled - flowing) / rate;
    const double buffer = PulseOptions{}.buffer.count() / 1000.0;
    // The null sink plays in real time: what was pulled is what it played
    // plus the server's buffer, give or take a loaded machine.
    EXPECT_GT(paced, 1.0);
    EXPECT_LT(paced, since(from) + buffer + 0.3);
    EXPECT_LT(double(source.pulled) / rate, since(start) + buffer + 0.3);

    out->setRunning(false);
    const long long paused = source.pulled;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(source.pulled, paused) << "a paused output pulls nothing";

    out->setRunning(true);
    EXPECT_TRUE(eventually([&] { return source.pulled > paused + out->rate(); }));
}

TEST_F(PulseOutputTest, AToneArrivesAtTheSinkIntact)
{
    const int rate = pulse.sinkRate();
    auto out = open(source, rate);
    ASSERT_TRUE(out);
    FILE *pipe = recordSink(rate);
    ASSERT_TRUE(pipe);
    out->setRunning(true);
    std::vector<float> got(std::size_t(rate) * 3 * 2); // 3 s
    const std::size_t frames = std::fread(got.data(), 2 * sizeof(float), got.size() / 2, pipe);
    ::pclose(pipe);
    out.reset();
    ASSERT_EQ(frames, got.size() / 2);

    const std::size_t begin = onsetOf(got, frames) + std::size_t(rate) / 20; // 50 ms in
    const std::size_t length = std::size_t(rate) / 2;                        // 500 ms of tone
    ASSERT_LE(begin + length, frames) << "no tone recorded within 2.5 s";

    double left = 0, right = 0;
    EXPECT_LT(fitTone(got, begin, length, rate, kTone, 0, left), 0.01);
    EXPECT_LT(fitTone(got, begin, length, rate, kTone, 1, right), 0.01);
    EXPECT_NEAR(left, kLeft, 0.02);
    EXPECT_NEAR(right, kRight, 0.02);
}

// Opened while the default device is a headset in its call profile (16 kHz,
// mono), the stream is moved to 48 kHz speakers: a 12 kHz tone arrives there
// in full, as it does on a fresh start.
TEST_F(PulseOutputTest, OpenedOnAHeadsetsCallProfileItGivesSpeakersTheWholeBand)
{
    ASSERT_GE(pulse.loadNullSink("headset", 16000, 1), 0);
    source.tone = 12000;
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    ASSERT_GE(pulse.loadNullSink("speakers", 48000), 0);
    const std::string inputs = pulse.pactl("list short sink-inputs");
    ASSERT_FALSE(inputs.empty());
    const std::string input = inputs.substr(0, inputs.find_first_of(" \t"));
    ASSERT_EQ(pulse.run("pactl move-sink-input " + input + " speakers && echo ok"), "ok");

    const int rate = 48000;
    FILE *pipe = recordSink(rate, "speakers");
    ASSERT_TRUE(pipe);
    std::vector<float> got(std::size_t(rate) * 2 * 2); // 2 s
    const std::size_t frames = std::fread(got.data(), 2 * sizeof(float), got.size() / 2, pipe);
    ::pclose(pipe);
    out.reset();
    const std::size_t begin = onsetOf(got, frames) + std::size_t(rate) / 20;
    const std::size_t length = std::size_t(rate) / 4;
    ASSERT_LE(begin + length, frames) << "no tone recorded at the speakers";
    double left = 0;
    fitTone(got, begin, length, rate, source.tone, 0, left);
    EXPECT_GT(left, kLeft / 2) << "the 12 kHz tone is more than 6 dB down";
}

// A sink suspended under a playing stream: the output says so, is asked for
// nothing meanwhile and is not lost, and it is asked again once resumed.
TEST_F(PulseOutputTest, ASuspendedSinkIsToldAndAsksAgainWhenResumed)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    const int rate = out->rate();
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > rate; }));
    EXPECT_FALSE(out->suspended());
    const std::string sink = PrivatePulse::kSink;
    ASSERT_EQ(pulse.run("pactl suspend-sink " + sink + " 1 && echo ok"), "ok");
    ASSERT_TRUE(eventually([&] { return out->suspended(); }));
    std::this_thread::sleep_for(300ms);
    const long long asleep = source.pulled;
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(source.pulled, asleep) << "a suspended sink asks for nothing";
    EXPECT_FALSE(out->lost());

    ASSERT_EQ(pulse.run("pactl suspend-sink " + sink + " 0 && echo ok"), "ok");
    EXPECT_TRUE(eventually([&] { return !out->suspended(); }));
    EXPECT_TRUE(eventually([&] { return source.pulled > asleep + rate; }));
    EXPECT_FALSE(out->lost());
}

TEST_F(PulseOutputTest, FlushDropsWhatTheServerHoldsAndRewriteReplacesIt)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    const int rate = out->rate();
    out->setRunning(true);
    // Past the null sink's slow start (see PullsInRealTime...), so that
    // the server's buffer is as full as it is kept.
    ASSERT_TRUE(eventually([&] { return source.pulled > rate; }));
    ASSERT_TRUE(eventually([&] { return out->bufferedFrames() > rate / 10; }));
    EXPECT_GT(out->latency(), 100ms);

    // The newest 100 ms are handed back and pulled again.
    const long long before = source.pulled;
    ASSERT_TRUE(out->rewrite(rate / 10, &Source::rewind));
    ASSERT_TRUE(eventually([&] { return source.rewound > 0; }));
    EXPECT_LE(source.rewound, rate / 10);
    EXPECT_TRUE(eventually([&] { return source.pulled >= before + source.rewound; }));

    // Paused, a flush empties the server's buffer: the next start pulls a
    // whole buffer at once and the stream plays on. (A null sink takes in
    // what a stream holds whenever it starts again, so that a plain resume
    // would refill as much: here the flush is checked for what follows.)
    out->setRunning(false);
    out->flush();
    std::this_thread::sleep_for(500ms); // the server's request for the freed room
    const long long buffer = PulseOptions{}.buffer.count() * rate / 1000;
    const long long refill = PulseOptions{}.refill.count() * rate / 1000;
    source.mark = source.calls.load();
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.calls >= source.mark + 2; }));
    EXPECT_GE(source.firstTwo, buffer * 3 / 4);
    EXPECT_LE(source.firstTwo, buffer + refill);
    const long long resumed = source.pulled;
    EXPECT_TRUE(eventually([&] { return source.pulled > resumed + rate; }));
    EXPECT_FALSE(out->lost());
}

// Paused and flushed (a stop, a read again), the output plays what comes
// next from its first frame: the server's flush of a paused stream must not
// leave the first moments of it skipped. What follows the flush is a ramp
// whose every frame says which it is.
TEST_F(PulseOutputTest, AfterAFlushWhilePausedWhatPlaysNextIsHeardFromItsFirstFrame)
{
    struct Ramp {
        std::atomic<bool> on{false};
        std::atomic<long long> at{0};
        static void pull(void *user, float *out, int frames)
        {
            auto *r = static_cast<Ramp *>(user);
            for (int i = 0; i < frames; ++i) {
                const float v = r->on ? 0.01f + 0.00001f * float(r->at++ % 90000) : 0.0f;
                out[2 * i] = out[2 * i + 1] = v;
            }
        }
    } ramp;
    const int rate = pulse.sinkRate();
    auto out = audio::openPulseOutput(&Ramp::pull, &ramp, rate);
    ASSERT_TRUE(out);
    FILE *pipe = recordSink(rate);
    ASSERT_TRUE(pipe);
    std::vector<float> got(std::size_t(rate) * 4 * 2); // 4 s
    std::atomic<bool> recording{false};
    std::thread reader([&] {
        std::size_t frames = 0;
        while (frames < got.size() / 2) {
            const std::size_t n = std::fread(got.data() + 2 * frames, 2 * sizeof(float),
                                             std::min<std::size_t>(1024, got.size() / 2 - frames), pipe);
            if (n == 0)
                break;
            frames += n;
            recording = true;
        }
        got.resize(2 * frames);
    });
    if (!eventually([&] { return recording.load(); })) {
        reader.detach(); // held in a read of a recording that never comes
        FAIL() << "parec records nothing";
    }
    out->setRunning(true); // silence for a while, the sink running
    std::this_thread::sleep_for(1s);
    out->setRunning(false);
    out->flush();
    std::this_thread::sleep_for(300ms);
    ramp.on = true;
    out->setRunning(true);
    reader.join();
    ::pclose(pipe);
    out.reset();

    std::size_t onset = 0;
    while (onset < got.size() / 2 && got[2 * onset] < 0.005f)
        ++onset;
    ASSERT_LT(onset, got.size() / 2) << "the ramp was never heard";

    const double first = (double(got[2 * onset]) - 0.01) / 0.00001;
    EXPECT_LT(first, rate / 1000.0) << "frames of the ramp skipped at its start: " << first;
}

TEST_F(PulseOutputTest, TheServersBufferTakesTheLengthAsked)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    // The default is short: what a change waits for before it is heard.
    ASSERT_TRUE(eventually([&] { return out->latency() > 100ms; }));
    EXPECT_LT(out->latency(), PulseOptions{}.buffer + 100ms);

    ASSERT_TRUE(out->setBufferLength(600ms));
    EXPECT_TRUE(eventually([&] { return out->latency() > 450ms; }));
    ASSERT_TRUE(out->setBufferLength(100ms));
    EXPECT_TRUE(eventually([&] { return out->latency() < 250ms; }));
    EXPECT_FALSE(out->setBufferLength(0ms));
}

// The server counts all it asked for as on its way: a request made under a
// longer buffer than the one now asked (here: the whole of a flushed 2 s
// buffer, then shortened to 100 ms) is filled in parts, and the stream
// plays on instead of waiting for the rest for good.
TEST_F(PulseOutputTest, ARequestLongerThanTheBufferNowIsFilledInPartsAndPlayingGoesOn)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    const int rate = out->rate();
    out->setRunning(true);
    ASSERT_TRUE(out->setBufferLength(2000ms));
    ASSERT_TRUE(eventually([&] { return out->bufferedFrames() > rate; }));
    out->setRunning(false);
    out->flush();
    std::this_thread::sleep_for(500ms); // the server asks for the whole 2 s
    ASSERT_TRUE(out->setBufferLength(100ms));
    const long long resumed = source.pulled;
    out->setRunning(true);
    EXPECT_TRUE(eventually([&] { return source.pulled > resumed + 3 * rate; }));
    EXPECT_FALSE(out->lost());
}

TEST_F(PulseOutputTest, ASinkRemovedWhilePlayingLosesTheOutputAndOpensFailUntilOneIsBack)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    ASSERT_TRUE(pulse.unloadModule(pulse.sinkModule()));
    EXPECT_TRUE(eventually([&] { return out->lost(); }));
    // A lost output still takes every call.
    out->setRunning(false);
    out->flush();
    EXPECT_EQ(out->bufferedFrames(), 0);
    out.reset();

    // A server with no sink at all: no output, and no other output tried.
    for (const int rate : {0, 44100}) {
        SCOPED_TRACE(rate);
        PulseOpenFailure why = PulseOpenFailure::None;
        EXPECT_FALSE(open(source, rate, &why));
        EXPECT_EQ(why, PulseOpenFailure::NoDevice);
        EXPECT_FALSE(audio::openDefaultOutput(&Source::pull, &source, rate));
    }
    EXPECT_EQ(audio::defaultOutputRate(5s), 0);

    ASSERT_GE(pulse.loadNullSink("back", 44100), 0);
    out = audio::openDefaultOutput(&Source::pull, &source, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rate(), 44100);
    const long long before = source.pulled;
    out->setRunning(true);
    EXPECT_TRUE(eventually([&] { return source.pulled > before + 44100; }));
}

TEST_F(PulseOutputTest, ASinkRemovedWithAnotherLeftPlaysOnThere)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    // Headphones unplugged with speakers left: the server moves the
    // stream, and the output is not lost.
    ASSERT_GE(pulse.loadNullSink("speakers", 48000), 0);
    ASSERT_TRUE(pulse.unloadModule(pulse.sinkModule()));
    const long long moved = source.pulled;
    EXPECT_TRUE(eventually([&] { return source.pulled > moved + out->rate(); }));
    EXPECT_FALSE(out->lost());
}

TEST_F(PulseOutputTest, AServerKilledLosesTheOutputAndTheFallbackTakesOver)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    pulse.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return out->lost(); }));
    out.reset();

    PulseOpenFailure why = PulseOpenFailure::None;
    EXPECT_FALSE(open(source, 0, &why));
    EXPECT_EQ(why, PulseOpenFailure::NoServer);
    // No server: SDL's output (its dummy driver in the tests).
    auto fallback = audio::openDefaultOutput(&Source::pull, &source, 0);
    ASSERT_TRUE(fallback);
    EXPECT_GT(fallback->rate(), 0);
}

TEST_F(PulseOutputTest, AHungServerFailsTheOpenWithinItsLimit)
{
    ::kill(pulse.pid(), SIGSTOP);
    PulseOptions options;
    options.openLimit = 500ms;
    PulseOpenFailure why = PulseOpenFailure::None;
    const auto start = Clock::now();
    EXPECT_FALSE(open(source, 0, &why, options));
    EXPECT_EQ(why, PulseOpenFailure::TimedOut);
    // The limit is kept, give or take a loaded machine; no fallback is
    // tried with a server there.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(audio::openDefaultOutput(&Source::pull, &source, 0));
    EXPECT_EQ(audio::defaultOutputRate(300ms), 0);
    ::kill(pulse.pid(), SIGCONT);
    auto out = open(source, 0);
    ASSERT_TRUE(out);

    // Playing when the server hangs: the close does not wait for it.
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    ::kill(pulse.pid(), SIGSTOP);
    const auto closing = Clock::now();
    out.reset();
    EXPECT_LT(Clock::now() - closing, 3s);
    ::kill(pulse.pid(), SIGCONT);
}

TEST_F(PulseOutputTest, ClosedFromAnotherThreadItPullsNoMore)
{
    auto out = open(source, 0);
    ASSERT_TRUE(out);
    out->setRunning(true);
    ASSERT_TRUE(eventually([&] { return source.pulled > 0; }));
    std::thread([&] { out.reset(); }).join();
    const long long closed = source.pulled;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(source.pulled, closed);
}

TEST(PulseOutputWithoutServer, FailsAtOnceAndTheFallbackOpens)
{
    audiotest::ScratchDir dir;
    const std::string nowhere = "unix:" + dir.file("native");
    audiotest::ScopedEnv noServer("PULSE_SERVER", nowhere.c_str());
    Source source;
    PulseOpenFailure why = PulseOpenFailure::None;
    PulseOptions options;
    options.server = nowhere; // and named, as a caller may
    EXPECT_FALSE(open(source, 0, &why, options));
    EXPECT_EQ(why, PulseOpenFailure::NoServer);
    EXPECT_FALSE(open(source, 0, &why));
    EXPECT_EQ(why, PulseOpenFailure::NoServer);
    EXPECT_EQ(audio::defaultOutputRate(2s), 0);
    auto fallback = audio::openDefaultOutput(&Source::pull, &source, 48000);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->rate(), 48000);
}

} // namespace

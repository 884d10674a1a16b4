// The benchmarks' harness, where a fault would make their figures lie: the
// silences found in a recording, and children that always end.
#include "Child.h"
#include "NullSink.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rate = 1000; // a small rate keeps the arithmetic plain

// Stereo frames: `seconds` of a tone of `amplitude`, or of silence (0).
void append(std::vector<std::int16_t> &samples, double seconds, double amplitude)
{
    const int frames = int(std::lround(seconds * Rate));
    for (int i = 0; i < frames; ++i) {
        const auto v = std::int16_t(std::lround(amplitude * std::sin(2 * M_PI * 50 * i / Rate)));
        samples.push_back(v);
        samples.push_back(std::int16_t(-v));
    }
}

struct Stretch {
    double seconds, amplitude;
};

struct SilenceCase {
    const char *name;
    std::vector<Stretch> stretches;
    double minSeconds;
    std::vector<bench::Silence> expected; // start from the recording's start
};

TEST(SilenceFinder, FindsQuietRunsWithTheirStartAndLength)
{
    const SilenceCase cases[] = {
        {"a gap between sounds", {{1, 8000}, {2, 0}, {1, 8000}}, 1.5, {{1, 2}}},
        {"too short a gap is not reported", {{1, 8000}, {1.4, 0}, {1, 8000}}, 1.5, {}},
        {"silence at both ends", {{2, 0}, {1, 8000}, {1.6, 0}}, 1.5, {{0, 2}, {3, 1.6}}},
        {"hiss under the level is silence", {{1, 8000}, {2, 20}, {1, 8000}}, 1.5, {{1, 2}}},
        {"quiet sound over the level is not", {{1, 8000}, {2, 60}, {1, 8000}}, 1.5, {}},
        {"all silent", {{3, 0}}, 1.5, {{0, 3}}},
        {"never silent", {{3, 8000}}, 0.05, {}},
    };
    for (const SilenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        bench::Recording r;
        r.rate = Rate;
        r.startedAt = 100;
        for (const Stretch &s : c.stretches)
            append(r.samples, s.seconds, s.amplitude);
        const std::vector<bench::Silence> found = bench::silences(r, c.minSeconds);
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            // To the window (10 ms), either side.
            EXPECT_NEAR(found[i].start, 100 + c.expected[i].start, 0.011);
            EXPECT_NEAR(found[i].length, c.expected[i].length, 0.021);
        }
    }
}

TEST(SilenceFinder, BlocksOfAnySizeFindTheSameSilences)
{
    std::vector<std::int16_t> samples;
    append(samples, 0.5, 8000);
    append(samples, 1.7, 0);
    append(samples, 0.3, 8000);
    append(samples, 2.0, 0);
    bench::SilenceFinder whole(Rate, 0, 1.5);
    whole.feed(samples.data(), samples.size() / 2);
    const std::vector<bench::Silence> expected = whole.finish();
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t block : {1u, 7u, 333u}) {
        SCOPED_TRACE(block);
        bench::SilenceFinder finder(Rate, 0, 1.5);
        for (std::size_t f = 0; f < samples.size() / 2; f += block)
            finder.feed(samples.data() + 2 * f, std::min(block, samples.size() / 2 - f));
        const std::vector<bench::Silence> found = finder.finish();
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_DOUBLE_EQ(found[i].start, expected[i].start);
            EXPECT_DOUBLE_EQ(found[i].length, expected[i].length);
        }
    }
}

TEST(SilenceFinder, FirstSoundIsFoundWithinTheAskedStretch)
{
    bench::Recording r;
    r.rate = Rate;
    r.startedAt = 10;
    append(r.samples, 1, 0);
    append(r.samples, 1, 8000);
    append(r.samples, 1, 0);
    append(r.samples, 1, 8000);
    EXPECT_NEAR(bench::firstSound(r, 10, 14), 11, 0.002);
    EXPECT_NEAR(bench::firstSound(r, 11.2, 14), 11.2, 0.002); // already sounding
    EXPECT_NEAR(bench::firstSound(r, 12.05, 14), 13, 0.002);
    EXPECT_LT(bench::firstSound(r, 12.05, 12.9), 0);
    EXPECT_LT(bench::firstSound(r, 20, 30), 0); // past the recording
}

// A 441 Hz tone at 48 kHz, as the joins are recorded, with a fault at 1 s:
// whatever breaks the tone departs from a fitted sine across the fault by
// far more than the tone does on either side, and the departure is found
// only where the fault is.
TEST(ToneAnalysis, SineDepartureFindsWhatBreaksATone)
{
    constexpr int R = 48000;
    constexpr double Hz = 441, A = 16000;
    struct Case {
        const char *name;
        long skip;      // frames of the tone left out at 1 s (-1: one repeated)
        long silence;   // frames of silence put in at 1 s
        double level;   // the tone's level after 1 s
        double atLeast; // the departure across the fault, of A
    } cases[] = {
        {"a 2 ms hole", 0, 96, 1, 0.5},
        {"one dropped frame", 1, 0, 1, 0.04},
        {"one repeated frame", -1, 0, 1, 0.04},
        {"a step in level of 3 dB", 0, 0, 0.71, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> signal;
        for (long i = 0; i < 2 * R; ++i) {
            if (i == R)
                signal.insert(signal.end(), std::size_t(c.silence), 0.0);
            const long n = i < R ? i : i + c.skip;
            signal.push_back((i < R ? 1 : c.level) * A * std::sin(2 * M_PI * Hz * double(n) / R));
        }
        const double fault = 1.0; // seconds into the signal
        EXPECT_GT(bench::sineDeparture(signal, R, Hz, A, fault - 0.03, fault + 0.03), c.atLeast);
        EXPECT_LT(bench::sineDeparture(signal, R, Hz, A, 0.1, fault - 0.02), 1e-6);
        EXPECT_LT(bench::sineDeparture(signal, R, Hz, A, fault + 0.02 + double(c.silence) / R, 1.9), 1e-6);
    }
}

TEST(ToneAnalysis, ToneLevelTellsTwoTonesApart)
{
    constexpr int R = 48000;
    std::vector<double> signal(R);
    for (int i = 0; i < R; ++i)
        signal[std::size_t(i)] = 10000 * std::sin(2 * M_PI * 882 * i / R);
    // Ten milliseconds, as the benchmark looks for the next entry's tone.
    EXPECT_NEAR(bench::toneLevel(signal, R, 882, 1000, 480), 10000, 500);
    EXPECT_LT(bench::toneLevel(signal, R, 441, 1000, 480), 2000);
}

// A change-over that falls silent, sounds a moment and falls silent again
// is one gap, the silences summed; silences far apart are gaps of their own.
TEST(ToneAnalysis, SilencesCloseTogetherAreOneGap)
{
    const std::vector<bench::Silence> quiet = {{1.0, 0.1}, {1.2, 0.1}, {1.6, 0.05}, {3.0, 0.002}};
    const std::vector<bench::Gap> found = bench::gaps(quiet, 0.25);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_DOUBLE_EQ(found[0].start, 1.0);
    EXPECT_DOUBLE_EQ(found[0].end, 1.3);
    EXPECT_DOUBLE_EQ(found[0].silent, 0.2);
    EXPECT_EQ(found[0].silences, 2);
    EXPECT_EQ(found[1].silences, 1); // 0.3 s of sound before it
    EXPECT_DOUBLE_EQ(found[2].silent, 0.002);
    EXPECT_TRUE(bench::gaps({}).empty());
}

// Processes of process group `group` that are not zombies.
int livingInGroup(pid_t group)
{
    int n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "stat");
        std::string text;
        if (!std::getline(in, text) || text.rfind(')') == std::string::npos)
            continue;
        // After "pid (name) ": state, ppid, pgrp.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        char state = 0;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        n += pgrp == group && state != 'Z';
    }
    return n;
}

// A child that ignores SIGTERM is still ended, with the helpers it started;
// one that obeys says how long it took.
TEST(Child, AlwaysEnds)
{
    struct Case {
        const char *name, *script; // each says when it is ready: SIGTERM comes after its trap
        bool obeys;
    } cases[] = {
        {"obeys SIGTERM", ": > \"$0\"; sleep 30", true},
        {"ignores SIGTERM, with a helper", "trap '' TERM; : > \"$0\"; sleep 30 & wait; sleep 30", false},
    };
    char dir[] = "/tmp/bench-child-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ready = std::string(dir) + "/ready";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(ready.c_str());
        bench::Child child;
        ASSERT_TRUE(child.start({"sh", "-c", c.script, ready}));
        for (int i = 0; i < 2000 && access(ready.c_str(), F_OK) != 0; ++i)
            usleep(5000);
        const pid_t pid = child.pid();
        EXPECT_TRUE(child.running());
        const double took = child.stop(0.3);
        EXPECT_EQ(took >= 0, c.obeys);
        EXPECT_FALSE(child.running());
        EXPECT_NE(::kill(pid, 0), 0); // reaped: no such process
        // Nor any of its group (a killed helper may wait a moment as a
        // zombie for whoever reaps orphans).
        bool groupGone = false;
        for (int i = 0; i < 400 && !groupGone; ++i) {
            groupGone = livingInGroup(pid) == 0;
            if (!groupGone)
                usleep(5000);
        }
        EXPECT_TRUE(groupGone);
    }
    std::remove(ready.c_str());
    rmdir(dir);
}

} // namespace

// The benchmarks' harness, where a fault would make their figures lie: the
// silences found in a recording, and children that always end.
#include "Child.h"
#include "NullSink.h"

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

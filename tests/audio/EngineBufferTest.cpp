// The sound server's buffer length as the engine asks it of an output that
// holds what it is given: short at every start and at every drop, long once
// every playing ring holds that much and enough is left to mix, short again
// near an end. The output pulls only when the test says, so the time left
// to mix is what the test has pulled; it is looked at every 100 ms while the
// buffer is short and every second while it is long, so each step waits for
// the output thread's looks rather than for a time.
#include "HeldOutput.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using audiotest::fixture;
using audiotest::HeldEngine;
using audiotest::kRate;
using audiotest::openOk;
using audiotest::status;
using audiotest::waitFor;

namespace {

constexpr int kShort = 200, kLong = 2000; // ms

// A HeldEngine, the frames of its device `id` handed out so far and the
// buffer's course from a mark on.
struct Buffers {
    HeldEngine h;
    std::uint16_t id = 0;
    std::int64_t mixed = 0; // frames of the device handed out
    std::size_t mark = 0;   // lengths asked before it are an earlier step's

    std::vector<int> lengths() const
    {
        std::vector<int> ms;
        if (h.output.load())
            for (const std::chrono::milliseconds length : h.output.load()->lengths())
                ms.push_back(int(length.count()));
        return ms;
    }
    // The lengths the buffer has had since the mark: the one it had at the
    // mark (if any was asked), then each one asked, the same one asked
    // again told once (a server already at a length is asked it for
    // nothing).
    std::vector<int> course() const
    {
        const std::vector<int> all = lengths();
        std::vector<int> out;
        for (std::size_t i = mark > 0 ? mark - 1 : 0; i < all.size(); ++i)
            if (out.empty() || out.back() != all[i])
                out.push_back(all[i]);
        return out;
    }
    void markNow() { mark = lengths().size(); }

    // The server taking `frames` while the device plays.
    void take(int frames)
    {
        const std::uint64_t short0 = h.engine.stats().underrunFrames;
        h.out().take(frames);
        mixed += frames - std::int64_t(h.engine.stats().underrunFrames - short0);
    }
    // Pulls until the device has `leftMs` to mix.
    void pullTo(int leftMs)
    {
        const std::int64_t target = std::int64_t(status(h.engine, id).length - leftMs) * kRate / 1000;
        while (mixed < target) {
            take(int(std::min<std::int64_t>(audiotest::kBlock, target - mixed)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits until `done` holds, as waitFor does; a running output is asked
    // a few frames now and then meanwhile, as a server would, so that it is
    // not taken for stalled.
    template <typename Done> bool waitUntil(Done done)
    {
        for (int i = 1; !done(); ++i) {
            if (i == 2000)
                return false;
            if (i % 25 == 0 && h.output.load() && h.out().running)
                take(16);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits until the output thread has taken a whole look at the output
    // since now: it asks what the output holds at a look's start and end,
    // and after a flush (at most two of a look begun before now, three of
    // the next).
    void waitForALook()
    {
        const int told = h.out().told + 5;
        EXPECT_TRUE(waitUntil([&] { return h.out().told >= told; }));
    }
    // The server taking `ms` more and holding it, as a long buffer does,
    // once the engine has seen it hold that.
    void handOutAndHold(int ms)
    {
        const int frames = int(std::int64_t(ms) * kRate / 1000);
        for (int left = frames; left > 0; left -= audiotest::kBlock)
            take(std::min(left, audiotest::kBlock));
        h.out().held = frames;
        waitForALook();
    }
    void pauseAndResume()
    {
        ASSERT_EQ(h.engine.pause(id), MCI_OK);
        ASSERT_TRUE(waitUntil([&] { return !h.out().running; }));
        ASSERT_EQ(h.engine.resume(id), MCI_OK);
    }
};

} // namespace

// One device through starts, drops and its end drawing near: each step and
// the course of the buffer from the length it had before the step.
TEST(EngineBuffer, ShortAtEveryStartAndDropLongWhileTheRingsHoldItAndMuchIsLeft)
{
    Buffers b;
    b.id = openOk(b.h.engine, fixture("tone_8s.mp3"));
    ASSERT_GT(status(b.h.engine, b.id).length, 7500u);
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<int> course;
    };
    const Step steps[] = {
        {"play after the open", [&] { ASSERT_EQ(b.h.engine.play(b.id), MCI_OK); }, {kShort, kLong}},
        {"a pause keeps it",
         [&] {
             ASSERT_EQ(b.h.engine.pause(b.id), MCI_OK);
             ASSERT_TRUE(b.waitUntil([&] { return !b.h.out().running; }));
         },
         {kLong}},
        {"resume", [&] { ASSERT_EQ(b.h.engine.resume(b.id), MCI_OK); }, {kLong, kShort, kLong}},
        {"stop (a drop of what the server holds)",
         [&] {
             b.handOutAndHold(500);
             ASSERT_EQ(b.h.engine.stop(b.id), MCI_OK);
         },
         {kLong, kShort}},
        {"play after the stop", [&] { ASSERT_EQ(b.h.engine.play(b.id), MCI_OK); }, {kShort, kLong}},
        {"a resume with 4 s left",
         [&] {
             b.pullTo(4000);
             b.pauseAndResume();
         },
         {kLong, kShort, kLong}},
        {"long with 2.7 s left", [&] { b.pullTo(2700); }, {kLong}},
        {"short with 2.3 s left", [&] { b.pullTo(2300); }, {kLong, kShort}},
        {"seek to the start (a drop of what the server holds)",
         [&] {
             b.handOutAndHold(500);
             ASSERT_EQ(b.h.engine.seekToStart(b.id), MCI_OK);
             b.mixed = 0;
         },
         {kShort}},
        {"play after the seek", [&] { ASSERT_EQ(b.h.engine.play(b.id), MCI_OK); }, {kShort, kLong}},
        {"a resume with 3 s left stays short",
         [&] {
             b.pullTo(3000);
             b.pauseAndResume();
         },
         {kLong, kShort}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        b.markNow();
        step.act();
        ASSERT_TRUE(b.waitUntil([&] { return b.course() == step.course; }))
            << testing::PrintToString(b.course()) << " at " << b.mixed * 1000 / kRate << " ms";
        // Nor anything more at the next look, unless the step ends with the
        // buffer grown, as the next step's course starts from it.
        if (step.course.size() == 1 || step.course.back() != kLong) {
            b.waitForALook();
            EXPECT_EQ(b.course(), step.course) << "at " << b.mixed * 1000 / kRate << " ms";
        }
    }
    EXPECT_EQ(b.h.engine.stats().outputsOpened, 1u) << "the output was never taken for stalled";
}

// The buffer grows only once every playing device has enough left: a short
// element played with a long one keeps it short until its end is heard.
TEST(EngineBuffer, APlayingDeviceNearItsEndKeepsItShort)
{
    Buffers b;
    b.id = openOk(b.h.engine, fixture("tone_8s.mp3"));
    const std::uint16_t brief = openOk(b.h.engine, fixture("tone_cbr.mp3")); // 1 s
    ASSERT_EQ(b.h.engine.play(brief), MCI_OK);
    ASSERT_EQ(b.h.engine.play(b.id), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return b.h.output.load() && b.h.out().running; }));
    b.waitForALook();
    b.waitForALook();
    EXPECT_EQ(b.course(), std::vector<int>{kShort}) << "the short element has less than 2.5 s left";

    b.pullTo(status(b.h.engine, b.id).length - 1500); // past the short element's end
    ASSERT_TRUE(b.waitUntil([&] { return status(b.h.engine, brief).mode == MciMode::Stopped; }));
    EXPECT_EQ(status(b.h.engine, b.id).mode, MciMode::Playing);
    EXPECT_TRUE(b.waitUntil([&] {
        return b.course() == std::vector<int>{kShort, kLong};
    })) << testing::PrintToString(b.course());
}

// An element joined to the end of a short one counts in the time left: the
// buffer grows at once and stays long across the join, and is short again
// only near the end of what is chained.
TEST(EngineBuffer, AJoinedElementKeepsItLongAcrossTheJoin)
{
    Buffers b;
    const std::uint16_t brief = openOk(b.h.engine, fixture("tone_cbr.mp3")); // 1 s
    b.id = openOk(b.h.engine, fixture("tone_8s.mp3"));
    ASSERT_EQ(b.h.engine.play(brief), MCI_OK);
    ASSERT_EQ(b.h.engine.playAfter(brief, b.id), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return b.h.output.load() && b.h.out().running; }));
    EXPECT_TRUE(b.waitUntil([&] {
        return b.course() == std::vector<int>{kShort, kLong};
    })) << "1 s with 8 s joined to it: "
        << testing::PrintToString(b.course());

    // The frames of both handed out up to `left` before the joined one's end.
    const auto frames = [](std::uint32_t ms) { return std::int64_t(ms) * kRate / 1000; };
    const std::int64_t end = frames(status(b.h.engine, brief).length) + frames(status(b.h.engine, b.id).length);
    const auto pullTo = [&](int leftMs) {
        while (b.mixed < end - frames(leftMs)) {
            b.take(int(std::min<std::int64_t>(audiotest::kBlock, end - frames(leftMs) - b.mixed)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        b.waitForALook();
    };
    pullTo(3000);
    EXPECT_EQ(status(b.h.engine, brief).mode, MciMode::Stopped);
    EXPECT_EQ(status(b.h.engine, b.id).mode, MciMode::Playing);
    EXPECT_EQ(b.course(), (std::vector<int>{kShort, kLong})) << "long across the join";
    pullTo(2000);
    EXPECT_TRUE(b.waitUntil([&] {
        return b.course() == std::vector<int>{kShort, kLong, kShort};
    })) << testing::PrintToString(b.course());
}

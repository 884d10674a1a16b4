// What an output that holds seconds of sound (a sound server's buffer) asks
// of the engine: positions and the end as they are heard, a pause that keeps
// what is held, a stop that drops it, a natural end that never does, and a
// volume change rendered again over what is held.
#include "HeldOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace platform;
using audio::Engine;
using audiotest::fixture;
using audiotest::HeldEngine;
using audiotest::kBlock;
using audiotest::kRate;
using audiotest::openOk;
using audiotest::status;
using audiotest::waitFor;

// A server takes a short buffer's worth at its first pull and cannot wait
// for it: a start from silence runs the output only once the ring holds it,
// so that the first pull after an open and a play is all made.
TEST(EngineHeldSound, TheFirstPullAfterAStartFromSilenceIsAllMade)
{
    HeldEngine h;
    for (const char *name : {"tone_cbr.mp3", "tone1k_22050.mp3", "dense.mid"}) {
        SCOPED_TRACE(name);
        const std::uint16_t id = openOk(h.engine, fixture(name));
        const std::uint64_t short0 = h.engine.stats().underrunFrames;
        ASSERT_EQ(h.engine.play(id), MCI_OK);
        ASSERT_TRUE(waitFor([&] { return h.output.load() && h.out().running; }));
        h.out().take(kRate / 5);
        EXPECT_EQ(h.engine.stats().underrunFrames, short0);
        ASSERT_EQ(h.engine.stop(id), MCI_OK);
        ASSERT_EQ(h.engine.close(id), MCI_OK);
        ASSERT_TRUE(waitFor([&] { return !h.out().running; }));
    }
}

// A pause keeps what the output holds (the output is paused with it) and
// the position is what was heard; a stop drops it.
TEST(EngineHeldSound, PausedTheHeldFramesStayAndThePositionIsWhatWasHeard)
{
    HeldEngine h;
    const std::uint16_t id = openOk(h.engine, fixture("tone_cbr.mp3"));
    h.playAndTake(id, 6);
    const int flushes = h.out().flushes; // a start drops what held nothing wanted
    h.out().held = kRate / 2;            // 500 ms handed out and not yet heard
    ASSERT_EQ(h.engine.pause(id), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return !h.out().running; }));
    const auto paused = status(h.engine, id);
    EXPECT_EQ(paused.mode, MciMode::Paused);
    EXPECT_EQ(h.out().flushes, flushes) << "paused, what the output holds is kept for the resume";

    // Once the output says it holds nothing, all of it counts as heard.
    h.out().held = 0;
    EXPECT_TRUE(waitFor([&] { return status(h.engine, id).position == paused.position + 500; }))
        << status(h.engine, id).position << " after " << paused.position;

    ASSERT_EQ(h.engine.resume(id), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return h.out().running.load(); }));
    EXPECT_EQ(h.out().flushes, flushes);
    h.out().take(kBlock);
    h.out().held = kRate / 2;
    ASSERT_TRUE(waitFor([&] { return status(h.engine, id).position < paused.position + 500; }));
    ASSERT_EQ(h.engine.stop(id), MCI_OK);
    EXPECT_TRUE(waitFor([&] { return h.out().flushes > flushes; })) << "a stop is heard at once";
}

// An MP3's end mixed while the output still holds its last frames: it plays
// on as far as anyone can tell, and nothing it holds is dropped, until the
// end is heard; then it is stopped at its length.
TEST(EngineHeldSound, ANaturalEndIsToldOnceHeardAndNothingHeldIsDropped)
{
    HeldEngine h;
    const std::uint16_t id = openOk(h.engine, fixture("tone_cbr.mp3"));
    h.playAndTake(id, 2);
    const int flushes = h.out().flushes;
    h.out().held = 10 * kRate; // far more than a look of the output thread takes
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.out().take(kBlock); // past its end (1 s)
    }
    ASSERT_TRUE(waitFor([&] { return status(h.engine, id).position == 0; })) << "all of it still held";
    const auto held = status(h.engine, id);
    EXPECT_EQ(held.mode, MciMode::Playing);
    EXPECT_LT(held.position, held.length);
    EXPECT_EQ(h.out().flushes, flushes);
    EXPECT_EQ(h.out().asked, 0);

    h.out().held = 0;
    ASSERT_TRUE(waitFor([&] { return status(h.engine, id).mode == MciMode::Stopped; }));
    const auto end = status(h.engine, id);
    EXPECT_EQ(end.position, end.length);
    EXPECT_EQ(end.length, 1000u);
}

// A volume change while the output holds sound: what it holds is rendered
// again at the new volume, the same frames (none lost, none twice), with a
// ramp over the first block instead of a step.
TEST(EngineHeldSound, AVolumeChangeRendersWhatIsHeldAgainAtTheNewVolume)
{
    HeldEngine h;
    const std::uint16_t id = openOk(h.engine, fixture("tone_cbr.mp3"));
    const std::vector<float> before = h.playAndTake(id, 4);
    const int frames = int(before.size() / 2);
    h.out().held = 10 * kRate;
    ASSERT_TRUE(waitFor([&] { return status(h.engine, id).position == 0; }));

    ASSERT_EQ(h.engine.setAudioVolume(id, 500), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return h.out().asked > 0; }));
    const std::vector<float> again = h.out().rewriteNow(frames);
    ASSERT_EQ(again.size(), before.size()) << "every frame held is of the device and is rendered again";
    const float gain = audio::volumeToGain(500);
    double ramp = 0, steady = 0;
    for (int i = 0; i < 2 * frames; ++i) {
        const double off = std::fabs(again[std::size_t(i)] - before[std::size_t(i)] * gain);
        if (i < 2 * kBlock) {
            EXPECT_LE(std::fabs(again[std::size_t(i)]), std::fabs(before[std::size_t(i)]) + 1e-6) << i;
            ramp = std::max(ramp, off);
        } else {
            steady = std::max(steady, off);
        }
    }
    EXPECT_LT(steady, 1e-5) << "past the ramp: the same frames at the new gain";
    EXPECT_GT(ramp, 1e-3) << "the change ramps in over the first block";
}

// A join while the output holds the first element's last frames and the
// second's first ones: the first plays on and the second stands at its
// start until the end is heard; a pause then pauses both (nothing of the
// second may go on sounding), a resume resumes both, and once the end is
// heard the first is at its end and the second counts from there.
TEST(EngineHeldSound, AcrossAJoinEachDeviceIsToldAsHeardAndAPauseHoldsBoth)
{
    HeldEngine h;
    const std::uint16_t a = openOk(h.engine, fixture("tone_cbr.mp3"));
    const std::uint16_t b = openOk(h.engine, fixture("tone_vbr.mp3"));
    ASSERT_EQ(h.engine.playAfter(a, b), MCI_OK);
    h.playAndTake(a, 2);
    h.out().held = 10 * kRate;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.out().take(kBlock); // past a's end (1 s): b starts there
    }
    ASSERT_TRUE(waitFor([&] { return status(h.engine, a).position == 0; })) << "all of it still held";
    EXPECT_EQ(status(h.engine, a).mode, MciMode::Playing);
    EXPECT_EQ(status(h.engine, b).mode, MciMode::Playing);
    EXPECT_EQ(status(h.engine, b).position, 0u);

    ASSERT_EQ(h.engine.pause(a), MCI_OK);
    EXPECT_EQ(status(h.engine, a).mode, MciMode::Paused);
    EXPECT_EQ(status(h.engine, b).mode, MciMode::Paused) << "what follows the end is paused with it";
    ASSERT_TRUE(waitFor([&] { return !h.out().running; }));
    ASSERT_EQ(h.engine.resume(a), MCI_OK);
    EXPECT_EQ(status(h.engine, b).mode, MciMode::Playing);
    ASSERT_TRUE(waitFor([&] { return h.out().running.load(); }));
    h.out().take(kBlock); // the mixer sees a at its end again, and b goes on

    // What the output holds is now all of b's frames handed out: a's end
    // has been heard, and b's position is what b has been heard of.
    h.out().held = 0;
    ASSERT_TRUE(waitFor([&] { return status(h.engine, a).mode == MciMode::Stopped; }));
    const auto end = status(h.engine, a);
    EXPECT_EQ(end.position, end.length);
    EXPECT_GT(status(h.engine, b).position, 0u);
    EXPECT_LT(status(h.engine, b).position, 1000u);
}

namespace {

// a joined to b, and the output holding a's last frames and b's first
// ones, none of them heard yet: the last moments of an entry as a sound
// server has them.
struct HeldJoin {
    HeldEngine h;
    std::uint16_t a = openOk(h.engine, fixture("tone_cbr.mp3"));
    std::uint16_t b = openOk(h.engine, fixture("tone_vbr.mp3"));

    HeldJoin()
    {
        EXPECT_EQ(h.engine.playAfter(a, b), MCI_OK);
        h.playAndTake(a, 2);
        h.out().held = 10 * kRate;
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            h.out().take(kBlock); // past a's end (1 s): b starts there
        }
        EXPECT_TRUE(waitFor([&] { return status(h.engine, a).position == 0; })) << "all of it still held";
        EXPECT_EQ(status(h.engine, b).mode, MciMode::Playing);
    }
    // Takes `blocks` blocks, then says the output holds nothing: all of
    // it is heard by the output thread's next look.
    void takeHeard(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            h.out().take(kBlock);
        }
        h.out().held = 0;
    }
};

} // namespace

// A command on the entry heard, given while the output holds its end and
// the start of the entry joined after it: that entry goes back to its
// first frame, nothing of it sounds with the first, and it starts from
// there when it comes: at the end of the first again (read again, stop
// then play), or at once (next, close).
TEST(EngineHeldSound, ACommandInTheLastMomentsTakesTheJoinBack)
{
    enum Command { ReadAgain, Stop, ToEnd, Close };
    for (Command command : {ReadAgain, Stop, ToEnd, Close}) {
        SCOPED_TRACE(int(command));
        HeldJoin j;
        Engine &e = j.h.engine;
        const int flushes = j.h.out().flushes;
        switch (command) {
        case ReadAgain: ASSERT_EQ(e.seekToStart(j.a), MCI_OK); break;
        case Stop: ASSERT_EQ(e.stop(j.a), MCI_OK); break;
        case ToEnd: ASSERT_EQ(e.seekToEnd(j.a), MCI_OK); break;
        case Close: ASSERT_EQ(e.close(j.a), MCI_OK); break;
        }
        const auto taken = status(e, j.b);
        EXPECT_EQ(taken.mode, MciMode::Stopped) << "nothing of it may sound with the first";
        EXPECT_EQ(taken.position, 0u);
        EXPECT_TRUE(waitFor([&] { return j.h.out().flushes > flushes; })) << "what the output held is dropped";

        if (command == ReadAgain || command == Stop) {
            if (command == Stop)
                ASSERT_EQ(e.seekToStart(j.a), MCI_OK);
            ASSERT_EQ(e.play(j.a), MCI_OK);
            ASSERT_TRUE(waitFor([&] { return j.h.out().running.load(); }));
            j.takeHeard(4);
            ASSERT_TRUE(waitFor([&] { return status(e, j.a).position > 300; }));
            EXPECT_EQ(status(e, j.b).mode, MciMode::Stopped) << "it waits for the end of the first again";
            j.takeHeard(8); // past a's end again (1 s), b joined there
            ASSERT_TRUE(waitFor([&] { return status(e, j.a).mode == MciMode::Stopped; }));
        } else {
            ASSERT_EQ(e.play(j.b), MCI_OK);
            ASSERT_TRUE(waitFor([&] { return j.h.out().running.load(); }));
            j.takeHeard(1);
            ASSERT_TRUE(waitFor([&] { return status(e, j.b).position > 0; }));
        }
        const auto start = status(e, j.b);
        EXPECT_EQ(start.mode, MciMode::Playing);
        EXPECT_LE(start.position, 2 * 1000u * kBlock / kRate) << "it starts at its first frame";
    }
}

// The entry joined after the one heard is removed in its last moments: only
// its own frames go from what the output holds (rewritten as silence), and
// the entry heard plays on to its own last frame, never told ended before.
TEST(EngineHeldSound, RemovingTheJoinedEntryRewritesOnlyItsFrames)
{
    HeldJoin j;
    const int flushes = j.h.out().flushes;
    ASSERT_EQ(j.h.engine.close(j.b), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return j.h.out().asked > 0; }));
    EXPECT_EQ(j.h.out().flushes, flushes) << "the end of the entry heard is kept";
    const std::vector<float> again = j.h.out().rewriteNow(10 * kRate);
    ASSERT_FALSE(again.empty()) << "the joined entry's frames are taken back";
    EXPECT_LT(again.size(), std::size_t(2 * kRate)) << "and only those: the end before them stays";
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](float f) { return f == 0.0f; }));
    const auto heard = status(j.h.engine, j.a);
    EXPECT_EQ(heard.mode, MciMode::Playing);
    EXPECT_LT(heard.position, heard.length);
    j.h.out().held = 0;
    EXPECT_TRUE(waitFor([&] { return status(j.h.engine, j.a).position == status(j.h.engine, j.a).length; }));
}

// A pause in the last moments pauses the entry heard and the one its join
// started, and nothing else that plays.
TEST(EngineHeldSound, APauseAtAJoinPausesOnlyWhatTheJoinStarted)
{
    HeldJoin j;
    const std::uint16_t other = openOk(j.h.engine, fixture("tone_22k.mp3"));
    ASSERT_EQ(j.h.engine.play(other), MCI_OK);
    ASSERT_EQ(j.h.engine.pause(j.a), MCI_OK);
    EXPECT_EQ(status(j.h.engine, j.a).mode, MciMode::Paused);
    EXPECT_EQ(status(j.h.engine, j.b).mode, MciMode::Paused);
    EXPECT_EQ(status(j.h.engine, other).mode, MciMode::Playing);
}

// Paused and resumed in its last moments, the entry heard is stopped at its
// length as soon as its end is heard, whether or not the output has pulled
// again since.
TEST(EngineHeldSound, AResumeAtTheEndIsStoppedOnceTheEndIsHeard)
{
    HeldJoin j;
    ASSERT_EQ(j.h.engine.pause(j.a), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return !j.h.out().running; }));
    ASSERT_EQ(j.h.engine.resume(j.a), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return j.h.out().running.load(); }));
    j.h.out().held = 0;
    EXPECT_TRUE(waitFor([&] { return status(j.h.engine, j.a).mode == MciMode::Stopped; }, std::chrono::seconds(3)));
    EXPECT_EQ(status(j.h.engine, j.a).position, status(j.h.engine, j.a).length);
    EXPECT_EQ(status(j.h.engine, j.b).mode, MciMode::Playing);
}

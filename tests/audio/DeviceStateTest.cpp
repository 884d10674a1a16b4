// The packed state word on its own: every field keeps its value beside the
// others, the mixer's count survives a command that keeps the epoch and
// yields to one that changes it, and lengths never pass INT32_MAX ms.
#include "audio/DeviceState.h"

#include <gtest/gtest.h>

using audio::Play;
using platform::MciMode;

// Each case packs a Play into one 64-bit word and reads it back. The cases set small and extreme
// values side by side, so a field that spilled into its neighbour or lost its top bit would come
// back changed.
TEST(DeviceState, EveryFieldSurvivesThePackingAtItsBounds)
{
    // The largest count the field can hold, all kHeardBits bits set. The 1 is widened first
    // because shifting a plain int by 31 bits or more would overflow.
    const std::int64_t maxHeard = (std::int64_t(1) << Play::kHeardBits) - 1;
    const struct {
        std::int64_t heard;
        MciMode mode;
        bool atEnd;
        std::uint16_t epoch;
    } cases[] = {
        {0, MciMode::Stopped, false, 0},           {maxHeard, MciMode::Playing, true, 0xFFFF},
        {maxHeard, MciMode::Open, false, 0},       {1, MciMode::Paused, true, 1},
        {44100, MciMode::NotReady, false, 0x8000}, {0, MciMode::Seeking, true, 0x7FFF},
    };
    for (const auto &c : cases) {
        Play p;
        p.heard = c.heard;
        p.mode = c.mode;
        p.atEnd = c.atEnd;
        p.epoch = c.epoch;
        const Play back = Play::of(p.word());
        EXPECT_EQ(back.heard, c.heard);
        EXPECT_EQ(back.mode, c.mode);
        EXPECT_EQ(back.atEnd, c.atEnd);
        EXPECT_EQ(back.epoch, c.epoch);
    }
}

// Replays one interleaving on a single thread: the mixer loads the word, a command changes it,
// then the mixer counts its frames against the word it loaded earlier.
TEST(DeviceState, TheMixersCountAgainstACommandThatCameMeanwhile)
{
    Play playing;
    playing.mode = MciMode::Playing;
    playing.heard = 1000;
    playing.epoch = 7;
    using audio::Count;
    const struct {
        const char *what;
        // A plain function pointer is enough as the lambdas capture nothing; each edits the
        // unpacked state in place.
        void (*command)(Play &); // lands between the mixer's load and its count
        bool ended;              // the frames counted end the element
        std::int64_t heard;
        MciMode mode;
        bool atEnd;
        Count count; // EndReached: a join may start what follows
    } cases[] = {
        {"nothing came", [](Play &) {}, false, 5096, MciMode::Playing, false, Count::Taken},
        {"an MP3's pause keeps the frames", [](Play &p) { p.mode = MciMode::Paused; }, false, 5096, MciMode::Paused,
         false, Count::Taken},
        {"an MP3's stop keeps them", [](Play &p) { p.mode = MciMode::Stopped; }, false, 5096, MciMode::Stopped, false,
         Count::Taken},
        {"a rewind wins", [](Play &p) { p.heard = 0, p.mode = MciMode::Stopped, ++p.epoch; }, false, 0,
         MciMode::Stopped, false, Count::Dropped},
        {"a MIDI pause wins", [](Play &p) { p.mode = MciMode::Paused, ++p.epoch; }, false, 1000, MciMode::Paused, false,
         Count::Dropped},
        {"the end while playing stops it there", [](Play &) {}, true, 5096, MciMode::Stopped, true, Count::EndReached},
        {"the end after a pause stays paused at the end", [](Play &p) { p.mode = MciMode::Paused; }, true, 5096,
         MciMode::Paused, true, Count::Taken},
        {"the end after a stop starts nothing", [](Play &p) { p.mode = MciMode::Stopped; }, true, 5096,
         MciMode::Stopped, true, Count::Taken},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<std::uint64_t> state{playing.word()};
        // Must be loaded before the command runs: this older word is what lets countHeard notice a
        // changed epoch.
        const std::uint64_t seen = state.load();
        audio::update(state, c.command);
        // With epoch 7 unchanged, 1000 + 4096 gives 5096 heard. Once a command raises it to 8, the
        // frames are dropped and heard stays as the command left it: 0 after the rewind, 1000
        // after the MIDI pause.
        EXPECT_EQ(audio::countHeard(state, seen, 4096, c.ended), c.count);
        const Play now = Play::of(state.load());
        EXPECT_EQ(now.heard, c.heard);
        EXPECT_EQ(now.mode, c.mode);
        EXPECT_EQ(now.atEnd, c.atEnd);
    }
}

TEST(DeviceState, MillisecondsRoundTowardsTheEndAndNeverPassInt32)
{
    // 44099 frames at 44100 Hz last about 999.98 ms, hence 1000 rounded up and 999 rounded down.
    EXPECT_EQ(audio::ceilMs(44099, 44100), 1000);
    EXPECT_EQ(audio::floorMs(44099, 44100), 999) << "one frame short of the end stays below the length";
    EXPECT_EQ(audio::ceilMs(44100, 44100), 1000);
    EXPECT_EQ(audio::floorMs(44100, 44100), 1000);
    // Negative lengths clamp to 0.
    EXPECT_EQ(audio::saturated(-5), 0u);
    EXPECT_EQ(audio::saturated(2147483647), 2147483647u);
    // Cutting 2^32 to its low 32 bits would give 0, so this tells clamping from truncation.
    EXPECT_EQ(audio::saturated(std::int64_t(1) << 32), 2147483647u) << "never wraps to a negative count";
}

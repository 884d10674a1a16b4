/*
 * Tests the MIDI parser on fixture files and on byte arrays built in memory: tempo and SMPTE
 * timing, the RMID wrapper, files cut short, and the limits on length and event count. Each test
 * passes a byte vector to parse(), and where that succeeds reads times, events or the truncated
 * flag from the same object. Tests that expect refusal call parse() directly, on a fresh MidiFile
 * for each input, so nothing carries over between cases.
 */
#include "TestSupport.h"

#include "MidiBytes.h"
#include "audio/MidiFile.h"

#include <fstream>
#include <iterator>
#include <vector>

using audio::MidiFile;
using audiotest::fixture;
using audiotest::oneTrack;
using audiotest::smpteSong;

namespace {

std::vector<std::uint8_t> load(const std::string &name)
{
    std::ifstream in(fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// EXPECT is used because ASSERT cannot return from a function with a result; after a failed parse
// the test goes on with whatever the file holds.
MidiFile parsed(const std::vector<std::uint8_t> &bytes)
{
    MidiFile file;
    EXPECT_TRUE(file.parse(bytes.data(), bytes.size()));
    return file;
}

} // namespace

TEST(MidiFile, TempoMapGivesExactTimesBothWays)
{
    // 480 ticks a quarter: 120 bpm, then 60 bpm at tick 1920, 240 bpm at 2880.
    const MidiFile file = parsed(load("tempo.mid"));
    EXPECT_FALSE(file.truncated());
    EXPECT_EQ(file.endTick(), 4800);
    EXPECT_EQ(file.lengthMs(), 5000.0);
    // Each point adds up the tempo stretches before it. Tick 3360 is 4 quarters at 500 ms, 2 at
    // 1000 ms and 1 at 250 ms: 2000 + 2000 + 250 = 4250 ms.
    const struct {
        std::int64_t tick;
        double ms;
    } points[] = {{0, 0}, {960, 1000}, {1920, 2000}, {2400, 3000}, {2880, 4000}, {3360, 4250}, {4800, 5000}};
    for (const auto &p : points) {
        EXPECT_DOUBLE_EQ(file.tickToMs(p.tick), p.ms) << p.tick;
        EXPECT_EQ(file.msToTick(p.ms), p.tick) << p.ms;
    }
    // Events of both tracks, merged in time order and stamped in ms.
    ASSERT_FALSE(file.events().empty());
    for (std::size_t i = 1; i < file.events().size(); ++i)
        EXPECT_LE(file.events()[i - 1].tick, file.events()[i].tick);
    EXPECT_EQ(file.events().back().ms, 5000.0);
}

TEST(MidiFile, RmidWrapperHoldsTheSameSong)
{
    const MidiFile plain = parsed(load("tempo.mid"));
    const MidiFile wrapped = parsed(load("tempo.rmi"));
    EXPECT_EQ(wrapped.lengthMs(), plain.lengthMs());
    ASSERT_EQ(wrapped.events().size(), plain.events().size());
    for (std::size_t i = 0; i < plain.events().size(); ++i)
        EXPECT_EQ(wrapped.events()[i].status, plain.events()[i].status);
}

TEST(MidiFile, CutFileKeepsTheCompleteEventsBeforeTheCut)
{
    const MidiFile full = parsed(load("tempo.mid"));
    const MidiFile cut = parsed(load("truncated.mid"));
    // A cut is not a parse failure: parsed() has already expected success, and only this flag
    // tells the two files apart.
    EXPECT_TRUE(cut.truncated());
    EXPECT_FALSE(cut.events().empty());
    EXPECT_LT(cut.events().size(), full.events().size());
    EXPECT_GT(cut.lengthMs(), 0.0);
    EXPECT_LT(cut.lengthMs(), 5000.0);
}

TEST(MidiFile, RunningStatusSmpteTimeAndSysEx)
{
    // One track, 25 frames a second x 40 ticks a frame = one tick per ms.
    const std::vector<std::uint8_t> bytes = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0xE7, 40,   'M',
        'T',  'r',  'k',  0,    0,    0,    23,   0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, // GM on
        0x00, 0x90, 60,   100,                                                                    // note on
        0x83, 0x60, 60,   0,                      // 480 ticks later, running status
        0x00, 0xFF, 0x2F, 0x00, 0x00, 0x00, 0x00, // padding inside the chunk: ignored after End of Track
    };
    // Division byte 0xE7 is -25 as a signed byte, giving 25 x 40 = 1000 ticks a second. The delta
    // 0x83 0x60 is 3 x 128 + 96 = 480. The chunk length of 23 counts the three padding bytes too.
    const MidiFile file = parsed(bytes);
    // The SysEx and the two note messages; End of Track is not counted as an event.
    ASSERT_EQ(file.events().size(), 3u);
    EXPECT_EQ(file.events()[0].status, 0xF0);
    EXPECT_EQ(file.events()[0].sysexLength, 4u) << "body without its closing F7";
    EXPECT_EQ(file.events()[2].status, 0x90);
    EXPECT_EQ(file.events()[2].data2, 0);
    EXPECT_DOUBLE_EQ(file.events()[2].ms, 480.0);
    EXPECT_DOUBLE_EQ(file.lengthMs(), 480.0);
}

TEST(MidiFile, RejectsWhatIsNotMidi)
{
    // The zero division gives a tick no length. In the last case the RIFF size of 4 covers just
    // the form type, so no chunk can follow.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        load("text.mid"),
        load("tone_cbr.mp3"),
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0},   // zero ticks a quarter
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1},               // header cut short
        {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}, // RMID without its data chunk
    };
    for (const auto &bytes : bad) {
        MidiFile file;
        EXPECT_FALSE(file.parse(bytes.data(), bytes.size())) << bytes.size() << " bytes";
    }
}

namespace {


// `count` note events one tick apart, in running status.
std::vector<std::uint8_t> manyNotes(std::size_t count)
{
    std::vector<std::uint8_t> body = {0x00, 0x90, 60, 100};
    // Later events leave out the status byte, three bytes each. The mask keeps the velocity below
    // 0x80, since a higher value would read as a new status byte.
    for (std::size_t i = 1; i < count; ++i)
        body.insert(body.end(), {0x01, 60, std::uint8_t(i & 0x7F)});
    return oneTrack(0x01, 0xE0, std::move(body));
}


} // namespace

// The length limit is met from both sides: 103079215 ticks / 24 x 1000 is about 4294967291.7 ms,
// under 4294967295, and one tick more gives about 4294967333.3 ms. The event limit is likewise
// tried at kMaxEvents and one above.
TEST(MidiFile, RefusesSongsTooLongOrTooBigToHold)
{
    // At 24 ticks a second, 2^32 - 1 ms is 103079215 ticks.
    const struct {
        const char *what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"slowest tempo, huge deltas", load("tempo_overflow.mid"), false},
        {"SMPTE, 1.1e10 ms", load("smpte_long.mid"), false},
        {"SMPTE, just within 2^32 ms", smpteSong(103079215), true},
        {"SMPTE, just past 2^32 ms", smpteSong(103079216), false},
        {"as many events as allowed", manyNotes(MidiFile::kMaxEvents), true},
        {"one event more", manyNotes(MidiFile::kMaxEvents + 1), false},
    };
    for (const auto &c : cases) {
        MidiFile file;
        EXPECT_EQ(file.parse(c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_LE(file.lengthMs(), MidiFile::kMaxLengthMs) << c.what;
        }
    }
}

/*
 * Exercises the audio engine through its public calls: opening, lengths, ends, joins, transport,
 * SoundFonts, volumes and output. Where an engine is built with pulled(), time moves only as the
 * test renders blocks, so positions can be checked against an exact count of frames; the tests
 * that leave the SDL output on run in real time and poll with waitFor instead. The usual path is
 * open, play, render, then status for mode, position and length. Each engine is local to its test
 * or loop pass, so devices and volumes do not carry over from one case to the next.
 */
#include "MidiBytes.h"
#include "TestSupport.h"
#include "platform/mci/MediaKind.h"
#include "support/Unprivileged.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
using audio::Engine;
using audio::EngineOptions;
using audiotest::fixture;
using audiotest::openError;
using audiotest::openOk;
using audiotest::ScopedEnv;
using audiotest::ScratchDir;
using audiotest::status;
using audiotest::waitFor;

namespace {

// Frames a second of everything rendered. Expected positions come from frames * 1000 / kRate in
// integers, so they round down: 4096 frames at 44100 are 92 ms, not 93.
constexpr int kRate = audio::kOutputRate;

// With the SDL output off nothing else pulls sound, so a device advances by exactly the frames a
// test renders and stands still between two calls.
EngineOptions pulled()
{
    EngineOptions o;
    o.sdlOutput = false;
    return o;
}

// The sound is interleaved stereo, two floats a frame, so the vector is twice as long as `frames`.
// Callers that drop the result still need the call, since rendering is what moves the playing
// devices on.
std::vector<float> renderFrames(Engine &engine, int frames)
{
    std::vector<float> out(std::size_t(frames) * 2);
    engine.render(out.data(), frames);
    return out;
}

// `from` and `step` pick the samples: 0 and 2 give the left channel alone, 1 and 2 the right, the
// defaults both. With no sample in range the result is 0 instead of a division by zero.
double rms(const std::vector<float> &v, std::size_t from = 0, std::size_t step = 1)
{
    double sum = 0;
    std::size_t n = 0;
    // n grows with i, so the mean is over the samples visited and not over the whole vector; for
    // one channel that is half of it.
    for (std::size_t i = from; i < v.size(); i += step, ++n)
        sum += double(v[i]) * v[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Plays an open device to its end in blocks of `block` frames, checking at
// every step the rule the play list relies on: below the length while it
// plays, never ahead of what was handed out, and stopped at the length when
// done. Returns the frames handed out before the end was noticed.
std::int64_t playToEnd(Engine &engine, std::uint16_t id, int block)
{
    EXPECT_EQ(engine.play(id), MCI_OK);
    std::int64_t rendered = 0;
    std::vector<float> buf(std::size_t(block) * 2);
    // The guard turns a device that never ends into a failure below instead of a test that hangs.
    for (int guard = 0; guard < 100000; ++guard) {
        engine.render(buf.data(), block);
        // Counted before the status is read, so that the position is compared with a total that
        // includes the block just handed out.
        rendered += block;
        const auto s = status(engine, id);
        if (s.mode != MciMode::Playing) {
            EXPECT_EQ(s.mode, MciMode::Stopped);
            EXPECT_EQ(s.position, s.length);
            return rendered;
        }
        EXPECT_LT(s.position, s.length) << "after " << rendered << " frames";
        // Both sides round down to the millisecond: after one block of 997 frames the position may
        // be 22 at most.
        EXPECT_LE(s.position, rendered * 1000 / kRate) << "ahead of the sound handed out";
        // An EXPECT does not leave the function, so without this return a position stuck at the
        // length would be reported again for every block left in the guard.
        if (s.position >= s.length)
            return rendered;
    }
    ADD_FAILURE() << "never ended";
    return rendered;
}

// One fixture and the inclusive bounds of its length in milliseconds, checked after playing
// because the length told at open may still be corrected.
struct Playable {
    const char *name;
    std::uint32_t minLength, maxLength; // the true length once played through
};

// Equal bounds demand an exact length; a range is used where padding or a cut leaves it open. A
// bound of 1 to 4999 asks only that something plays and that it ends before 5 s.
const Playable kPlayable[] = {
    {"tone_cbr.mp3", 1000, 1000},        {"tone_vbr.mp3", 1000, 1000},
    {"tone_vbr_noxing.mp3", 1000, 1100},                                // no LAME tag: encoder delay and padding stay
    {"tone_22k.mp3", 1000, 1100},        {"truncated.mp3", 1500, 3000}, // its header says 10 s
    {"تلاوة قصيرة 1.mp3", 500, 500},     {"tempo.mid", 5000, 5000},
    {"tempo.rmi", 5000, 5000},           {"truncated.mid", 1, 4999},
};

} // namespace

// ---- Opening: device choice and failures ------------------------------------

TEST(EngineOpen, ChoosesTheDeviceByExtensionIgnoringCase)
{
    // The same few fixtures are copied under other names, so that a different result can only come
    // from the name.
    ScratchDir dir;
    struct Case {
        const char *fixture, *as;
        MciError expected;
    } cases[] = {
        {"tone_cbr.mp3", "a.MP3", MCI_OK},
        {"tone_cbr.mp3", "b.Mp3", MCI_OK},
        {"tempo.mid", "c.MID", MCI_OK},
        {"tempo.mid", "d.midi", MCI_OK},
        {"tempo.rmi", "e.RmI", MCI_OK},
        {"tone_cbr.mp3", "f.wav", MCIERR_NO_DEVICE_FOR_TYPE},
        {"tone_cbr.mp3", "g", MCIERR_NO_DEVICE_FOR_TYPE},
        {"tone_cbr.mp3", "h.mp3.bak", MCIERR_NO_DEVICE_FOR_TYPE},
    };
    // One engine serves all the cases, each closing what it opened, so a refused open must not
    // disturb the ones after it.
    Engine engine(pulled());
    for (const Case &c : cases) {
        std::uint16_t id = 0;
        // Two results are checked: what open returns at once, which already settles the choice of
        // device, and for an accepted name what openResultOf reports of the file itself.
        EXPECT_EQ(engine.open(MciDeviceType::AutoSelect, dir.copy(c.fixture, c.as), id), c.expected) << c.as;
        if (c.expected == MCI_OK) {
            EXPECT_EQ(audiotest::openResultOf(engine, id), MCI_OK) << c.as;
            EXPECT_EQ(engine.close(id), MCI_OK);
        } else {
            // A refused open leaves the id at 0, which the engine accepts nowhere as a device, so
            // a caller that goes on with it gets an error and not someone else's device.
            EXPECT_EQ(id, 0);
        }
    }
}

// Each bad input is checked twice, by its code and by words of the text for that code, so that a
// right code with a wrong message fails too.
TEST(EngineOpen, BadInputGivesItsFrenchErrorAtOpen)
{
    ScratchDir dir;
    // A directory whose name passes the choice by extension: the failure has to come from reading
    // it, and it must be told as unreadable, not as missing or invalid.
    std::filesystem::create_directory(dir.file("folder.mp3"));
    struct Case {
        std::string path;
        MciError expected;
        const char *words; // part of the text the user reads
    } cases[] = {
        {fixture("empty.mp3"), MCIERR_INVALID_FILE, "n'est pas un fichier audio valide"},
        {fixture("text.mp3"), MCIERR_INVALID_FILE, "n'est pas un fichier audio valide"},
        {fixture("random.mp3"), MCIERR_INVALID_FILE, "n'est pas un fichier audio valide"},
        {fixture("text.mid"), MCIERR_INVALID_FILE, "n'est pas un fichier audio valide"},
        {dir.file("absent.mp3"), MCIERR_FILE_NOT_FOUND, "est introuvable"},
        {dir.file("absent.mid"), MCIERR_FILE_NOT_FOUND, "est introuvable"},
        {dir.file("no/such/folder/x.mp3"), MCIERR_FILE_NOT_FOUND, "est introuvable"},
        {dir.file("folder.mp3"), MCIERR_FILE_READ, "Impossible de lire le fichier"},
        {fixture("tone_cbr.wav"), MCIERR_NO_DEVICE_FOR_TYPE, "Aucun périphérique MCI"},
    };
    Engine engine(pulled());
    for (const Case &c : cases) {
        const MciError err = openError(engine, c.path);
        EXPECT_EQ(err, c.expected) << c.path;
        // Only a part of the text is looked for, so the rest of the sentence can be reworded
        // without touching the table.
        EXPECT_NE(engine.errorString(err).find(c.words), std::string::npos) << engine.errorString(err);
    }
}

TEST(EngineOpen, FileWithoutReadPermission)
{
    RUN_AS_UNPRIVILEGED_USER(fixture("tone_cbr.mp3")); // root reads any file whatever its permissions
    ScratchDir dir;
    const std::string path = dir.copy("tone_cbr.mp3", "locked.mp3");
    // The permissions are taken from the scratch copy, which leaves the shared fixture readable
    // for the other tests. It is an ASSERT because with the mode unchanged the open would succeed
    // and the failure below would mislead.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    Engine engine(pulled());
    const MciError err = openError(engine, path);
    EXPECT_EQ(err, MCIERR_FILE_READ);
    EXPECT_NE(engine.errorString(err).find("Impossible de lire le fichier"), std::string::npos);
}

// An SMPTE song of one note lasting `ticks` ticks, written to `path`.
void writeSmpteSong(const std::string &path, std::uint32_t ticks)
{
    const std::vector<std::uint8_t> file = audiotest::smpteSong(ticks);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the caller opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

// Lengths are held in milliseconds and must fit a signed 32-bit count; these songs lie on both
// sides of that limit, one tick apart for the two written here.
TEST(EngineOpen, SongsTooLongForTheMillisecondCountAreInvalidFiles)
{
    Engine engine(pulled());
    for (const char *name : {"tempo_overflow.mid", "smpte_long.mid"})
        EXPECT_EQ(openError(engine, fixture(name)), MCIERR_INVALID_FILE) << name;
    // The window counts in signed 32 bits: INT32_MAX ms is 51539607.5 ticks
    // at 24 a second. Just within opens with its length exact; just past is
    // refused rather than shown negative or clamped short of its end.
    ScratchDir dir;
    // At 24 ticks a second, 51539607 ticks are 2147483625 ms, 22 below INT32_MAX; one tick more is
    // about 2147483666 ms, 19 above it.
    writeSmpteSong(dir.file("within.mid"), 51539607);
    writeSmpteSong(dir.file("past.mid"), 51539608);
    const std::uint16_t id = openOk(engine, dir.file("within.mid"));
    const std::uint32_t length = status(engine, id).length;
    // The lower bound is the exact length of the song and the upper one INT32_MAX, which leaves
    // room for rounding but none for a length cut short.
    EXPECT_GE(length, 2147483625u);
    EXPECT_LE(length, 2147483647u);
    // Moving to the end makes the position as large as it can get, where an overflow on the way
    // would show as a mismatch with the length.
    EXPECT_EQ(engine.seekToEnd(id), MCI_OK);
    EXPECT_EQ(status(engine, id).position, length);
    EXPECT_EQ(openError(engine, dir.file("past.mid")), MCIERR_INVALID_FILE);
}

TEST(EngineOpen, EveryCodeHasItsOwnTextAndUnknownCodesNone)
{
    Engine engine(pulled());
    std::vector<std::string> texts;
    // The loop relies on the codes being consecutive from the first to MCIERR_NO_ELEMENT. A code
    // added after that one needs this bound and the check of the next code below moved along with
    // it.
    for (MciError code = MCIERR_FILE_NOT_FOUND; code <= MCIERR_NO_ELEMENT; ++code) {
        const std::string text = engine.errorString(code);
        EXPECT_FALSE(text.empty()) << code;
        // Counted before the text is added to the list; the other way round each text would find
        // itself.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_EQ(engine.errorString(MCI_OK), "");
    EXPECT_EQ(engine.errorString(MCIERR_NO_ELEMENT + 1), "");
    EXPECT_EQ(engine.errorString(0xFFFFFFFFu), "");
}

TEST(EngineOpen, DeviceIdsAreSmallPositiveAndDistinctAndDieWithClose)
{
    Engine engine(pulled());
    // A sequencer opened without an element takes an id from the same set as the devices that have
    // a file.
    const std::uint16_t a = openOk(engine, "", MciDeviceType::Sequencer);
    const std::uint16_t b = openOk(engine, fixture("tone_cbr.mp3"));
    const std::uint16_t c = openOk(engine, fixture("tempo.mid"));
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    EXPECT_LT(std::max({a, b, c}), 100);
    // b is the middle one of three, closed while the others stay open, so its id must become
    // invalid by itself and not because the engine is empty.
    EXPECT_EQ(engine.close(b), MCI_OK);
    std::uint32_t ms = 0;
    MciMode mode{};
    // The calls are all made before another open, which might hand out the number of b again.
    EXPECT_EQ(engine.close(b), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.play(b), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.position(b, ms), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.length(0, ms), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.mode(0, mode), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.seekToEnd(0), MCIERR_INVALID_DEVICE_ID);
}

// ---- Lengths and the end of an element --------------------------------------

TEST(EngineEnd, EveryElementStaysBelowItsLengthWhilePlayingAndStopsAtIt)
{
    for (const Playable &p : kPlayable) {
        // Two block sizes put the end at different places in a block: a second of sound is 10.77
        // blocks of 4096 but 44.2 of 997, so code that only ends right at one alignment is caught.
        for (int block : {4096, 997}) {
            SCOPED_TRACE(std::string(p.name) + " in blocks of " + std::to_string(block));
            Engine engine(pulled());
            const std::uint16_t id = openOk(engine, fixture(p.name));
            // Before playing the length only has to be above zero; it is an estimate for some of
            // these files, and the table's bounds apply once they are played through.
            const auto start = status(engine, id);
            EXPECT_EQ(start.mode, MciMode::Stopped);
            EXPECT_EQ(start.position, 0u);
            EXPECT_GT(start.length, 0u);
            const std::int64_t frames = playToEnd(engine, id, block);
            const auto end = status(engine, id);
            EXPECT_GE(end.length, p.minLength);
            EXPECT_LE(end.length, p.maxLength);
            // The end is noticed within a block of the last sound: an MP3's
            // last frame, a song's tail (what still sounds after its last
            // event, 3 s at most).
            const bool song = platform::mediaKindOf(p.name) == platform::MediaKind::Midi;
            // The +1 makes up for rounding down. For a 1000 ms file in blocks of 4096, an end
            // noticed in the 11th block gives 45056 frames: 1021 + 1 is not below 1000, and less
            // two blocks, 36864 frames or 835 ms, is not above it.
            EXPECT_LE(end.length, frames * 1000 / kRate + 1);
            EXPECT_GE(end.length + (song ? 3000 : 0), (frames - 2 * block) * 1000 / kRate);
        }
    }
}

// The frames are counted out one short of the end, then one by one, to pin down both the gapless
// length and the block in which the end is told.
TEST(EngineEnd, LengthFromTheXingHeaderIsExactAtOpen)
{
    for (const char *name : {"tone_cbr.mp3", "tone_vbr.mp3"}) {
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, fixture(name));
        EXPECT_EQ(status(engine, id).length, 1000u) << name;
        // Gapless: exactly the 44100 frames that were encoded.
        EXPECT_EQ(engine.play(id), MCI_OK);
        // One frame short of the second: had the encoder's delay or padding been left in, or a
        // frame been lost, the stop below would come at another count.
        const auto out = renderFrames(engine, kRate - 1);
        EXPECT_EQ(status(engine, id).mode, MciMode::Playing) << name;
        // This hands out the very last frame, and the block is still full. The device is stopped
        // by the next block, the first one that finds nothing left to give.
        renderFrames(engine, 1);
        EXPECT_EQ(status(engine, id).mode, MciMode::Playing) << name << ": the end shows at the next block";
        renderFrames(engine, 1);
        EXPECT_EQ(status(engine, id).mode, MciMode::Stopped) << name;
        EXPECT_EQ(status(engine, id).position, 1000u) << name;
        // Positions alone could be right over silence, so the loudness of what came out is checked
        // as well.
        EXPECT_GT(rms(out), 0.3) << name;
    }
}

TEST(EngineEnd, BackgroundScanCorrectsTheLengthOfAFileWithoutXingHeader)
{
    Engine engine(pulled());
    const std::uint16_t id = openOk(engine, fixture("tone_vbr_noxing.mp3"));
    // Without this wait the length read next could still be the first estimate, and the comparison
    // after playing would depend on how fast the scan ran.
    engine.waitForExactLength(id);
    const std::uint32_t scanned = status(engine, id).length;
    // Playing to the end may correct the length too; it must find nothing to correct.
    playToEnd(engine, id, 4096);
    EXPECT_EQ(status(engine, id).length, scanned) << "the scan counted what the decoder plays";
}

// The length is checked after the scan and again after playing, since either may set it and
// neither may bring back what the header claims.
TEST(EngineEnd, CutFileWithLyingHeaderEndsAtItsTrueEnd)
{
    Engine engine(pulled());
    const std::uint16_t id = openOk(engine, fixture("truncated.mp3"));
    engine.waitForExactLength(id);
    EXPECT_LT(status(engine, id).length, 3000u) << "the scan saw through the header's 10 s";
    playToEnd(engine, id, 4096);
    EXPECT_LT(status(engine, id).length, 3000u);
}

TEST(EngineEnd, RateChangeEndsTheElementAndARewindPlaysTheSameAgain)
{
    // 0.5 s at 44.1 kHz, then 22.05 kHz: the element is the first part.
    Engine engine(pulled());
    // The wait for the scan is left out here: the end has to come out right from the decoding
    // itself, and the status is read only after it.
    const std::uint16_t id = openOk(engine, fixture("ratechange.mp3"));
    std::vector<std::vector<float>> passes;
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(engine.play(id), MCI_OK);
        std::vector<float> sound;
        // 100 blocks of 1000 frames are about 2.3 s, well beyond the half second expected, so a
        // missed end leaves the loop and fails on the mode.
        for (int guard = 0; guard < 100 && status(engine, id).mode == MciMode::Playing; ++guard) {
            const auto block = renderFrames(engine, 1000);
            sound.insert(sound.end(), block.begin(), block.end());
        }
        const auto s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.position, 500u);
        EXPECT_EQ(s.length, 500u);
        passes.push_back(std::move(sound));
        // The rewind is what makes the next pass possible: a device played at its end has nothing
        // left and would stop without a sound.
        EXPECT_EQ(engine.seekToStart(id), MCI_OK);
    }
    // ASSERT, not EXPECT: the loop below indexes two passes by the size of the first and would
    // read out of range if one were shorter.
    ASSERT_EQ(passes[1].size(), passes[0].size());
    ASSERT_EQ(passes[2].size(), passes[0].size());
    EXPECT_GT(rms(passes[0]), 0.3);
    for (std::size_t i = 0; i < passes[0].size(); ++i)
        ASSERT_NEAR(passes[1][i], passes[0][i], 1e-5) << i;
}

// Three tempos add up to 5 s; a tempo change missed or placed wrongly would shift the length or
// the position checked one frame before the end.
TEST(EngineEnd, MidiLengthFollowsTheTempoMapToTheFrame)
{
    for (const char *name : {"tempo.mid", "tempo.rmi"}) {
        SCOPED_TRACE(name);
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, fixture(name));
        EXPECT_EQ(status(engine, id).length, 5000u);
        EXPECT_EQ(engine.play(id), MCI_OK);
        // 220499 frames are 4999.98 ms, so the position is 4999 while a single frame is missing.
        renderFrames(engine, 5 * kRate - 1); // 2 s + 2 s + 1 s at three tempos
        auto s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Playing);
        EXPECT_EQ(s.position, 4999u);
        // Its last notes' releases sound on past the last event, the
        // position held just short of the length until they have died away.
        int tail = 0;
        // The status is assigned in the condition, so after the loop s is the one that ended it,
        // with the mode and position checked below. The 4 s limit lies beyond the 3 s a tail may
        // last.
        while ((s = status(engine, id)).mode == MciMode::Playing && tail < 4 * kRate) {
            EXPECT_EQ(s.position, 4999u);
            renderFrames(engine, 441);
            tail += 441;
        }
        EXPECT_GT(tail, 0);
        // The tail is counted in steps of 441 frames, 10 ms each, so the count may pass the 3 s
        // limit by one step before the stop is seen.
        EXPECT_LE(tail, 3 * kRate + 441);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.position, 5000u);
    }
}

// Rendering goes on in every state here, but the count must move in Playing alone: neither play by
// itself nor blocks rendered before it or during a pause add to the position.
TEST(EngineEnd, PositionCountsOnlyWhatWasHandedOut)
{
    for (const char *name : {"tone_cbr.mp3", "tempo.mid"}) {
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, fixture(name));
        renderFrames(engine, 4410); // not playing yet: nothing is handed out
        EXPECT_EQ(status(engine, id).position, 0u) << name;
        EXPECT_EQ(engine.play(id), MCI_OK);
        EXPECT_EQ(status(engine, id).position, 0u) << name;
        // 13250 frames are 300.45 ms, told as 300. The 20 frames over keep the expected value away
        // from the edge between two milliseconds.
        renderFrames(engine, 4410 * 3 + 20);
        EXPECT_EQ(status(engine, id).position, 300u) << name;
        EXPECT_EQ(engine.pause(id), MCI_OK);
        renderFrames(engine, 4410);
        EXPECT_EQ(status(engine, id).position, 300u) << name;
        EXPECT_EQ(status(engine, id).mode, MciMode::Paused) << name;
    }
}

// ---- Joins: one element flowing into the next -----------------------------------

// The longest run of frames, between the first sound and the last, where
// both channels are below `floor`.
int longestHole(const std::vector<float> &v, float floor = 1e-3f)
{
    // Quiet frames at both ends are trimmed first, since a lead-in or the silence after the end is
    // no hole. Frames quiet, loud, quiet, quiet, loud, quiet give 2; a sound that is quiet
    // throughout gives 0, so a caller has to check elsewhere that something sounded.
    const std::size_t frames = v.size() / 2;
    // One channel at the floor or above is enough, so sound on a single side does not count as a
    // hole.
    const auto loud = [&](std::size_t f) { return std::fabs(v[2 * f]) >= floor || std::fabs(v[2 * f + 1]) >= floor; };
    std::size_t first = 0, last = frames;
    while (first < frames && !loud(first))
        ++first;
    while (last > first && !loud(last - 1))
        --last;
    int longest = 0, run = 0;
    for (std::size_t f = first; f < last; ++f) {
        // The run starts again at each loud frame; its largest value is kept and not its last,
        // which is 0 because the trimmed range ends on a loud frame.
        run = loud(f) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// b starts at the frame where a ends, in the same block, whatever their
// kinds and rates and whichever was opened first; nothing between them,
// nothing lost, and a stays stopped at its end.
TEST(EngineJoin, TheNextElementStartsAtTheFrameWhereTheFirstEnds)
{
    const struct {
        const char *a, *b;
        bool bFirst; // b opened before a (mixed before it)
        bool tones;  // two tones: no hole at all in the sound
    } pairs[] = {
        {"tone1k_44100.mp3", "tone1k_44100.mp3", false, true}, {"tone1k_44100.mp3", "tone1k_22050.mp3", true, true},
        {"tone1k_22050.mp3", "tone1k_48000.mp3", false, true}, {"tone1k_44100.mp3", "tempo.mid", false, false},
        {"tempo.mid", "tone1k_44100.mp3", true, false},        {"tempo.mid", "tempo.mid", false, false},
    };
    for (const auto &pair : pairs) {
        for (int block : {4096, 997}) {
            SCOPED_TRACE(std::string(pair.a) + " -> " + pair.b + (pair.bFirst ? " (b opened first)" : "")
                         + " in blocks of " + std::to_string(block));
            Engine engine(pulled());
            std::uint16_t a = 0, b = 0;
            if (pair.bFirst)
                b = openOk(engine, fixture(pair.b));
            a = openOk(engine, fixture(pair.a));
            if (!pair.bFirst)
                b = openOk(engine, fixture(pair.b));
            // The length of a is used below to work out how far b may have got, so it has to be
            // final before playing starts.
            engine.waitForExactLength(a);
            ASSERT_EQ(engine.playAfter(a, b), MCI_OK);
            ASSERT_EQ(engine.play(a), MCI_OK);
            std::vector<float> sound;
            std::vector<float> buf(std::size_t(block) * 2);
            std::int64_t rendered = 0;
            // Stops at the block in which a ends, so that b can be examined with only the rest of
            // that block played. The 20 s limit covers the song and its tail.
            while (status(engine, a).mode == MciMode::Playing && rendered < 20 * kRate) {
                engine.render(buf.data(), block);
                sound.insert(sound.end(), buf.begin(), buf.end());
                rendered += block;
            }
            const auto sa = status(engine, a), sb = status(engine, b);
            EXPECT_EQ(sa.mode, MciMode::Stopped);
            EXPECT_EQ(sa.position, sa.length);
            EXPECT_EQ(sb.mode, MciMode::Playing);
            // What b has played is what the block held past a's end (a's
            // sound may run past its length by its tail, a song's).
            EXPECT_LE(std::int64_t(sb.position), rendered * 1000 / kRate - sa.length + 1);
            // b cannot have had more than the one block in which a ended: at 4096 frames that is
            // 92 ms, so the position must be 92 or less.
            EXPECT_LT(std::int64_t(sb.position), block * 1000 / kRate + 1);
            // Both played out: one sound, with no hole where they meet.
            while (status(engine, b).mode == MciMode::Playing && rendered < 40 * kRate) {
                engine.render(buf.data(), block);
                sound.insert(sound.end(), buf.begin(), buf.end());
                rendered += block;
            }
            EXPECT_EQ(status(engine, b).position, status(engine, b).length);
            if (pair.tones) {
                // kRate / 1000 is 44 frames. The threshold of longestHole is far below a tone's
                // level, so the brief zero crossings of a 1 kHz tone make runs much shorter than
                // this.
                EXPECT_LT(longestHole(sound), kRate / 1000) << "a hole of 1 ms or more";
                // Checks the total as well as the holes: sound dropped at the join leaves no hole
                // but makes the whole shorter. The allowance is two blocks either way, as each end
                // is seen only after a whole block.
                EXPECT_NEAR(double(rendered - 2 * block), double(sa.length + status(engine, b).length) * kRate / 1000,
                            2.0 * block);
            }
        }
    }
}

// Only an end reached by playing starts the next element: not a move to the
// end, nor a join cancelled, nor one to a device told something since, nor
// one whose next device has gone.
TEST(EngineJoin, OnlyAnEndReachedByPlayingStartsTheNextAndAnyCommandCancels)
{
    // Each value is one thing done halfway through a; Nothing is the control, without which a join
    // that never works would pass all the others.
    enum Undo { Nothing, SeekToEnd, Cancel, CommandToNext, CloseNext };
    for (Undo undo : {Nothing, SeekToEnd, Cancel, CommandToNext, CloseNext}) {
        SCOPED_TRACE(int(undo));
        Engine engine(pulled());
        const std::uint16_t a = openOk(engine, fixture("tone_cbr.mp3"));
        const std::uint16_t b = openOk(engine, fixture("tone_22k.mp3"));
        ASSERT_EQ(engine.playAfter(a, b), MCI_OK);
        // Refused, and the join made just before must survive the refusal: in the Nothing case b
        // is still expected to start.
        EXPECT_EQ(engine.playAfter(a, a), MCIERR_UNSUPPORTED_FUNCTION);
        ASSERT_EQ(engine.play(a), MCI_OK);
        // Half of a's second is played, so the command lands while a sounds and the join is still
        // waiting.
        renderFrames(engine, kRate / 2);
        switch (undo) {
        case Nothing: break;
        case SeekToEnd: engine.seekToEnd(a); break;
        // A next device of 0 takes the join back and leaves a playing to its own end.
        case Cancel: engine.playAfter(a, 0); break;
        // b is stopped already, so this changes nothing in b itself; being given a command is
        // enough to cancel its wait.
        case CommandToNext: engine.stop(b); break;
        case CloseNext: engine.close(b); break;
        }
        // A full second, twice what is left of a, so that its end is passed by playing unless the
        // command stopped it before.
        renderFrames(engine, kRate);
        EXPECT_EQ(status(engine, a).mode, MciMode::Stopped);
        MciMode mode = MciMode::NotReady;
        // The id died with the close, so b has no mode to compare; that a still stopped properly
        // was checked above.
        if (undo == CloseNext) {
            EXPECT_EQ(engine.mode(b, mode), MCIERR_INVALID_DEVICE_ID);
            continue;
        }
        EXPECT_EQ(engine.mode(b, mode), MCI_OK);
        EXPECT_EQ(mode, undo == Nothing ? MciMode::Playing : MciMode::Stopped);
    }
    // A device still opening cannot wait yet.
    Engine engine(pulled());
    const std::uint16_t a = openOk(engine, fixture("tone_cbr.mp3"));
    EXPECT_EQ(engine.playAfter(a, 999), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.playAfter(999, a), MCIERR_INVALID_DEVICE_ID);
}

// One synthesiser: a song that a join started gives it up, as any song
// that sounds, to another song played after it, and stops where it is.
TEST(EngineJoin, ASongAJoinStartedStopsWhenAnotherIsPlayed)
{
    Engine engine(pulled());
    const std::uint16_t a = openOk(engine, fixture("tempo.mid"));
    const std::uint16_t b = openOk(engine, fixture("tempo.mid"));
    const std::uint16_t c = openOk(engine, fixture("tempo.mid"));
    ASSERT_EQ(engine.playAfter(a, b), MCI_OK);
    ASSERT_EQ(engine.play(a), MCI_OK);
    // At most 200 blocks of a tenth of a second, 20 s in all, against a song of 5 s and a tail of
    // 3 s at most.
    for (int i = 0; i < 200 && status(engine, a).mode == MciMode::Playing; ++i)
        renderFrames(engine, kRate / 10);
    // An ASSERT, since b standing still for lack of a join would make the check after the next
    // play pass for the wrong reason.
    ASSERT_EQ(status(engine, b).mode, MciMode::Playing) << "started by the join";
    ASSERT_EQ(engine.play(c), MCI_OK);
    // Nothing is rendered since play, so b must already be stopped when that call returns, not at
    // the next block.
    EXPECT_EQ(status(engine, b).mode, MciMode::Stopped);
    EXPECT_EQ(status(engine, c).mode, MciMode::Playing);
}

// ---- Transport ---------------------------------------------------------------

TEST(EngineTransport, SeekToEndAndToStart)
{
    for (const char *name : {"tone_vbr.mp3", "tempo.mid", "tone_vbr_noxing.mp3"}) {
        SCOPED_TRACE(name);
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, fixture(name));
        EXPECT_EQ(engine.play(id), MCI_OK);
        // Kept to be compared with the first block after the rewind, which must start from the
        // same first frame.
        const auto first = renderFrames(engine, 4096);
        // Given while the device plays: it stops it as well as moving it, so no separate stop is
        // needed.
        EXPECT_EQ(engine.seekToEnd(id), MCI_OK);
        auto s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.position, s.length);
        EXPECT_EQ(engine.play(id), MCI_OK); // nothing left: it stays at the end
        renderFrames(engine, 4096);
        s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.position, s.length);

        EXPECT_EQ(engine.seekToStart(id), MCI_OK);
        s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.position, 0u);
        EXPECT_EQ(engine.play(id), MCI_OK);
        const auto again = renderFrames(engine, 4096);
        // 92 ms, the one block since the rewind; had the frames of the first pass stayed in the
        // count it would be more.
        EXPECT_EQ(status(engine, id).position, 4096u * 1000 / kRate);
        if (std::string(name).ends_with(".mp3")) {
            // The same samples; only the synthesis filter's rounding residue differs.
            for (std::size_t i = 0; i < first.size(); ++i)
                ASSERT_NEAR(first[i], again[i], 1e-5) << i;
        } else {
            // A song is held to its loudness alone, not to the same samples: at least half the
            // level of the first pass shows that its notes start again after the rewind.
            EXPECT_GT(rms(again), 0.5 * rms(first));
        }
    }
}

TEST(EngineTransport, PauseResumeAndStop)
{
    Engine engine(pulled());
    const std::uint16_t id = openOk(engine, fixture("tone_cbr.mp3"));
    // The device is stopped here, and resume must not act as a play.
    EXPECT_EQ(engine.resume(id), MCIERR_UNSUPPORTED_FUNCTION) << "only a pause can be resumed";
    EXPECT_EQ(engine.play(id), MCI_OK);
    EXPECT_EQ(status(engine, id).mode, MciMode::Playing);
    EXPECT_EQ(engine.pause(id), MCI_OK);
    EXPECT_EQ(status(engine, id).mode, MciMode::Paused);
    // Exactly zero, not merely quiet: a paused MP3 adds nothing at all to the block.
    EXPECT_EQ(rms(renderFrames(engine, 1024)), 0.0) << "a paused device is silent";
    EXPECT_EQ(engine.resume(id), MCI_OK);
    EXPECT_EQ(status(engine, id).mode, MciMode::Playing);
    EXPECT_GT(rms(renderFrames(engine, 1024)), 0.1);
    EXPECT_EQ(engine.stop(id), MCI_OK);
    const auto s = status(engine, id);
    EXPECT_EQ(s.mode, MciMode::Stopped);
    // Two blocks of 1024 were rendered, but one fell in the pause: the position is 23 ms, not 46.
    EXPECT_EQ(s.position, 1024u * 1000 / kRate) << "stop keeps the position";
}

TEST(EngineTransport, NoNoteHangsAfterStopOrPause)
{
    // tempo.mid holds one note from 0 to 2 s; nothing else starts before 3 s.
    for (bool usePause : {false, true}) {
        SCOPED_TRACE(usePause ? "pause" : "stop");
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, fixture("tempo.mid"));
        EXPECT_EQ(engine.play(id), MCI_OK);
        const auto held = renderFrames(engine, kRate / 2);
        // Stop followed by play and pause followed by resume both go on from the same place, so
        // the two ways are held to the same result.
        EXPECT_EQ(usePause ? engine.pause(id) : engine.stop(id), MCI_OK);
        EXPECT_EQ(usePause ? engine.resume(id) : engine.play(id), MCI_OK);
        renderFrames(engine, kRate / 4); // let the reverberation die down
        // This covers 0.75 s to 1.25 s of the song, inside the long note but after its start, so
        // playing on does not strike it again. Sound here would be the old note left on in the
        // synthesiser.
        const auto after = renderFrames(engine, kRate / 2);
        // The reference is the second half of the held sound, from a quarter of a second on, which
        // leaves the note's attack out of the comparison.
        EXPECT_LT(rms(after), 0.05 * rms(held, held.size() / 2));
    }
}

TEST(EngineTransport, ElementRemovedBetweenOpenAndPlayStillPlaysThrough)
{
    for (const char *name : {"tone_cbr.mp3", "tempo.mid"}) {
        ScratchDir dir;
        const std::string path = dir.copy(name, std::string("gone ") + name);
        Engine engine(pulled());
        const std::uint16_t id = openOk(engine, path);
        // Only the name goes: on a POSIX system a file stays readable through a descriptor still
        // open, and data already read is not affected. A device that opened the file again by its
        // path when played would fail here.
        ASSERT_TRUE(std::filesystem::remove(path));
        playToEnd(engine, id, 4096);
        EXPECT_EQ(status(engine, id).length, std::string(name).ends_with(".mp3") ? 1000u : 5000u);
    }
}

// ---- The sequencer without element, missing SoundFont, missing output ---------

// The SoundFont is loaded only once a song may play: a list of MP3s never
// loads it, a MIDI element opened does, and so does asking for it ahead.
TEST(EngineSequencer, TheSoundFontLoadsOnlyOnceASongMayPlay)
{
    {
        // Has its own scope so that this engine is gone before the second one shows that asking
        // ahead works without any element open.
        Engine engine(pulled());
        const std::uint16_t mp3 = openOk(engine, fixture("tone_cbr.mp3"));
        ASSERT_EQ(engine.play(mp3), MCI_OK);
        renderFrames(engine, kRate / 2);
        EXPECT_FALSE(engine.stats().soundFontAsked) << "MP3s only";
        const std::uint16_t song = openOk(engine, fixture("tempo.mid"));
        // Read straight after the open, without a wait: the load must have been asked for by then,
        // whether or not it has finished.
        EXPECT_TRUE(engine.stats().soundFontAsked);
        ASSERT_EQ(engine.play(song), MCI_OK);
        renderFrames(engine, kRate / 2);
        EXPECT_GT(status(engine, song).position, 0u);
    }
    Engine engine(pulled());
    engine.prepareSequencer();
    // Polled, unlike the check after an open, because prepareSequencer need not have raised the
    // flag by the time it returns.
    EXPECT_TRUE(waitFor([&] { return engine.stats().soundFontAsked; }));
}

// SoundFonts that FluidSynth refuses: each song's open fails with its
// report as soon as the load has ended (nobody waits for it to its
// deadline, the next song neither), and the list goes on: an MP3 opened
// next plays. The names are tried in order: one that loads after refused
// ones serves.
TEST(EngineSequencer, ASoundFontThatDoesNotLoadFailsTheSongsAndTheListGoesOn)
{
    ScratchDir dir;
    const std::string empty = dir.file("empty.sf2");
    // Opening the stream for writing is what creates the file; nothing is written, so it stays at
    // zero bytes.
    std::ofstream(empty, std::ios::binary).flush();
    const std::string notOne = dir.copy("tone_cbr.mp3", "tone.sf2");
    // A SoundFont's RIFF header whose chunks run far past the file's end.
    const std::string cut = dir.file("cut.sf2");
    // The length has to be given: built from the literal alone, the string would end at its first
    // zero byte and the file would hold only six of the 28 bytes.
    std::ofstream(cut, std::ios::binary) << std::string("RIFF\xF0\xFF\x00\x00sfbkLIST\x00\x10\x00\x00INFOifil", 28);
    const std::string folder = dir.file("folder.sf2");
    std::filesystem::create_directory(folder);
    const std::string system = "/usr/share/sounds/sf2/default-GM.sf2";
    struct Case {
        const char *what;
        std::vector<std::string> fonts;
        MciError song;
    };
    // The first case goes through every kind of refusal, a missing file and a folder included, and
    // must end in one error; the second puts the good font last, so stopping at the first refusal
    // would fail it.
    const Case cases[] = {
        {"none loads", {empty, notOne, cut, folder, dir.file("missing.sf2")}, MCIERR_NO_SOUNDFONT},
        {"a real one after refused ones", {notOne, cut, system}, MCI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A machine without the system font fails the test openly instead of skipping the case,
        // while the other case still runs.
        if (c.song == MCI_OK && !std::filesystem::exists(system)) {
            ADD_FAILURE() << "no General MIDI SoundFont at " << system << " (Debian: timgm6mb-soundfont)";
            continue;
        }
        EngineOptions options = pulled();
        options.soundFonts = c.fonts;
        options.openTimeout = std::chrono::seconds(60); // beyond openResultOf's wait: a load left hanging fails
        Engine engine(options);
        // The second song asks after the outcome is known: it must get the same answer, not wait
        // for a load that has already ended.
        for (const char *song : {"tempo.mid", "dense.mid"}) {
            std::uint16_t id = 0;
            // The open itself succeeds even with no font to be had; the failure comes with its
            // result, and the device still holds an id that has to be closed.
            ASSERT_EQ(engine.open(MciDeviceType::AutoSelect, fixture(song), id), MCI_OK);
            EXPECT_EQ(audiotest::openResultOf(engine, id), c.song) << song;
            EXPECT_EQ(engine.close(id), MCI_OK);
        }
        const std::uint16_t mp3 = openOk(engine, fixture("tone_cbr.mp3"));
        ASSERT_EQ(engine.play(mp3), MCI_OK);
        renderFrames(engine, kRate / 2);
        EXPECT_GT(status(engine, mp3).position, 0u);
    }
}

TEST(EngineSequencer, WithoutElementOpensWithNeitherSoundFontNorOutput)
{
    // Set before the engine is built, so that its very first look for an output already fails.
    ScopedEnv noOutput("SDL_AUDIODRIVER", "no-such-driver");
    EngineOptions options;
    options.soundFonts = {"/nonexistent/none.sf2"};
    Engine engine(options);
    const std::uint16_t id = openOk(engine, "", MciDeviceType::Sequencer);
    const auto s = status(engine, id);
    EXPECT_EQ(s.mode, MciMode::Stopped);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.length, 0u);
    // Only play needs an element. The two moves succeed, with start and end both at 0 in a length
    // of 0.
    EXPECT_EQ(engine.play(id), MCIERR_NO_ELEMENT);
    EXPECT_EQ(engine.seekToStart(id), MCI_OK);
    EXPECT_EQ(engine.seekToEnd(id), MCI_OK);
    EXPECT_EQ(status(engine, id).position, 0u);

    const MciError err = openError(engine, fixture("tempo.mid"));
    EXPECT_EQ(err, MCIERR_NO_SOUNDFONT);
    EXPECT_NE(engine.errorString(err).find("SoundFont"), std::string::npos);
    // Without an output an MP3 still opens and plays: its sound waits for
    // an output, which the engine keeps looking for.
    const std::uint16_t mp3 = openOk(engine, fixture("tone_cbr.mp3"));
    EXPECT_TRUE(engine.outputMissing());
    EXPECT_EQ(engine.play(mp3), MCI_OK);
    EXPECT_EQ(engine.close(id), MCI_OK) << "the engine goes on";
    // Time enough for a device running on the clock to show a position; it must stay at 0, since
    // no output has taken any sound.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status(engine, mp3).position, 0u) << "nothing was heard";

    ::setenv("SDL_AUDIODRIVER", "dummy", 1); // an output appears: it is found by itself
    // The wait covers both the engine's next look for an output and the second of sound itself. No
    // command is given in between: the play made earlier is still in force.
    EXPECT_TRUE(waitFor([&] { return status(engine, mp3).mode == MciMode::Stopped; }, std::chrono::seconds(10)));
    EXPECT_FALSE(engine.outputMissing());
    EXPECT_EQ(status(engine, mp3).position, 1000u);
}

// ---- Volumes -----------------------------------------------------------------

TEST(EngineVolume, CurveIsMonotonicFromQuietToUnity)
{
    // Exact equality is meant: at full volume samples pass through unchanged, which the
    // comparisons with a reference engine rely on.
    EXPECT_EQ(audio::volumeToGain(1000), 1.0f);
    EXPECT_GT(audio::volumeToGain(1), 0.0f);
    EXPECT_LT(audio::volumeToGain(1), 0.01f);
    // -30 dB is a gain of about 0.032, so half the scale is far below half the amplitude.
    EXPECT_NEAR(20 * std::log10(audio::volumeToGain(500)), -30.0, 0.1) << "even steps in decibels";
    // Strictly rising over all 1000 values: no two settings may give the same gain, not even among
    // the quietest, where the steps are smallest.
    for (std::uint32_t v = 2; v <= 1000; ++v)
        EXPECT_GT(audio::volumeToGain(v), audio::volumeToGain(v - 1)) << v;
}

TEST(EngineVolume, GainReachesTheSoundWithinOneBufferAndNewDevicesStartAtUnity)
{
    // A second engine plays the same file at unity and is rendered in step with the first, so
    // dividing out the gain compares the same frames. A block rendered on one alone would put the
    // two out of step.
    Engine reference(pulled());
    Engine engine(pulled());
    const std::uint16_t ref = openOk(reference, fixture("tone_cbr.mp3"));
    const std::uint16_t id = openOk(engine, fixture("tone_cbr.mp3"));
    reference.play(ref);
    engine.play(id);
    EXPECT_EQ(renderFrames(engine, 4096), renderFrames(reference, 4096)) << "unity at open";

    const float g = audio::volumeToGain(300);
    EXPECT_EQ(engine.setAudioVolume(id, 300), MCI_OK);
    const auto ramp = renderFrames(engine, 4096);
    const auto refRamp = renderFrames(reference, 4096);
    // Index size - 2 is the left sample of the block's last frame. The samples before it are on
    // the ramp, so the gain is not checked there.
    EXPECT_NEAR(ramp[ramp.size() - 2], refRamp[refRamp.size() - 2] * g, 1e-5) << "at the new gain by the block's end";
    // The first block after the ramp has to be at the new gain from its first sample to its last.
    const auto quiet = renderFrames(engine, 4096);
    const auto loud = renderFrames(reference, 4096);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        ASSERT_NEAR(quiet[i], loud[i] * g, 1e-6) << i;

    EXPECT_EQ(engine.close(id), MCI_OK);
    const std::uint16_t fresh = openOk(engine, fixture("tone_cbr.mp3"));
    const std::uint16_t ref2 = openOk(reference, fixture("tone_cbr.mp3"));
    // Closed before the next block is rendered, or its sound would be mixed with that of the new
    // device and the comparison would fail.
    reference.close(ref);
    engine.play(fresh);
    reference.play(ref2);
    EXPECT_EQ(renderFrames(engine, 4096), renderFrames(reference, 4096)) << "a new device starts at unity";

    // Set while stopped, the volume holds from the first sample on.
    EXPECT_EQ(engine.seekToStart(fresh), MCI_OK);
    EXPECT_EQ(reference.seekToStart(ref2), MCI_OK);
    // Set between the rewind and the play: with nothing sounding there is nothing to ramp from, so
    // the loop below allows for no ramp.
    EXPECT_EQ(engine.setAudioVolume(fresh, 300), MCI_OK);
    engine.play(fresh);
    reference.play(ref2);
    const auto soft = renderFrames(engine, 4096);
    const auto full = renderFrames(reference, 4096);
    for (std::size_t i = 0; i < soft.size(); ++i)
        ASSERT_NEAR(soft[i], full[i] * g, 1e-6) << i;
}

// An element makes no difference to the refusal: a song's loudness is set by the MIDI volume word
// instead. Ids that belong to no device give the other error.
TEST(EngineVolume, RefusedForTheSequencerDeviceZeroAndUnknownIds)
{
    Engine engine(pulled());
    const std::uint16_t bare = openOk(engine, "", MciDeviceType::Sequencer);
    const std::uint16_t midi = openOk(engine, fixture("tempo.mid"));
    EXPECT_EQ(engine.setAudioVolume(bare, 500), MCIERR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(engine.setAudioVolume(midi, 500), MCIERR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(engine.setAudioVolume(0, 500), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(engine.setAudioVolume(999, 500), MCIERR_INVALID_DEVICE_ID);
}

TEST(EngineVolume, MidiVolumeWordSetsEachChannel)
{
    Engine full(pulled());
    Engine engine(pulled());
    // Starts at 0 so that the full word read back must have been written by the call.
    std::uint32_t word = 0;
    EXPECT_EQ(engine.midiOutGetVolume(0, &word), 0u);
    EXPECT_EQ(word, 0xFFFFFFFFu) << "full on both channels at start";

    // The low 16 bits are the left channel and the high 16 the right. The word is set before any
    // song is open and must hold for the one opened afterwards.
    EXPECT_EQ(engine.midiOutSetVolume(0, 0x0000FFFFu), 0u); // left full, right silent
    EXPECT_EQ(engine.midiOutGetVolume(0, &word), 0u);
    EXPECT_EQ(word, 0x0000FFFFu);
    const std::uint16_t id = openOk(engine, fixture("tempo.mid"));
    const std::uint16_t ref = openOk(full, fixture("tempo.mid"));
    engine.play(id);
    full.play(ref);
    auto out = renderFrames(engine, 8192);
    auto fullOut = renderFrames(full, 8192);
    EXPECT_GT(rms(out, 0, 2), 0.01);
    // Exactly zero: a channel at 0 is cut off, not just turned far down.
    EXPECT_EQ(rms(out, 1, 2), 0.0);
    for (std::size_t i = 0; i < out.size(); i += 2)
        ASSERT_FLOAT_EQ(out[i], fullOut[i]) << "the synthesiser itself is untouched";

    // 0x4000 is 16384 of 65535, and the gain is that fraction itself, about 0.25, not the decibel
    // curve used for MP3s. The check starts at the first sample, so the right channel goes from
    // silence to its new level without a ramp.
    EXPECT_EQ(engine.midiOutSetVolume(0, 0x40004000u), 0u); // a quarter on both
    out = renderFrames(engine, 8192);
    fullOut = renderFrames(full, 8192);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], fullOut[i] * (16384.0f / 65535.0f), 1e-6) << i;
}

// ---- Through SDL's dummy output, in real time ---------------------------------

TEST(EngineOutput, PlaysToTheEndThroughTheDummyOutput)
{
    for (const char *name : {"tone_vbr.mp3", "truncated.mid"}) {
        SCOPED_TRACE(name);
        // Built with the default options, so the engine's own output pulls the sound while the
        // test only watches.
        Engine engine;
        const std::uint16_t id = openOk(engine, fixture(name));
        ASSERT_EQ(engine.play(id), MCI_OK);
        std::uint32_t last = 0;
        bool ordered = true;
        // The condition also keeps the record: each poll compares the position with the last one
        // seen, and once `ordered` is false it stays so.
        ASSERT_TRUE(waitFor([&] {
            const auto s = status(engine, id);
            if (s.mode == MciMode::Playing) {
                ordered = ordered && s.position >= last && s.position < s.length;
                last = s.position;
            }
            return s.mode == MciMode::Stopped;
        }));
        EXPECT_TRUE(ordered) << "positions rise and stay below the length while playing";
        const auto s = status(engine, id);
        EXPECT_EQ(s.position, s.length);
        // Shows that at least one poll caught the device partway; otherwise `ordered` would be
        // true without having compared anything of use.
        EXPECT_GT(last, 0u);
    }
}

TEST(EngineOutput, CloseAndDestructionWhilePlaying)
{
    Engine engine;
    const std::uint16_t mp3 = openOk(engine, fixture("tone_cbr.mp3"));
    const std::uint16_t midi = openOk(engine, fixture("tempo.mid"));
    ASSERT_EQ(engine.play(mp3), MCI_OK);
    ASSERT_EQ(engine.play(midi), MCI_OK);
    // Waits until sound is really being taken, so that the close below falls in the middle of
    // playing and not before it began.
    ASSERT_TRUE(waitFor([&] { return status(engine, mp3).position > 0; }));
    EXPECT_EQ(engine.close(mp3), MCI_OK);
    // The song has to go on after the other device was closed; this also makes sure that it is
    // sounding when the engine is destroyed at the end of the scope.
    ASSERT_TRUE(waitFor([&] { return status(engine, midi).position > 200; }));
    // The engine goes away with the sequencer still playing.
}

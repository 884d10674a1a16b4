// An MP3 on a FUSE share of our own whose reads over a byte range fail with
// EIO from the kernel, as a disk's bad sectors or a share that drops do: for
// 6 s (the entry holds and resumes where it stopped), or for good (the entry
// ends at the last frame read, one error box says so, the list goes on).
#include "WindowFixture.h"

#include "SpeechLikeMp3.h"
#include "audio/Engine.h"
#include "audio/TestSupport.h"
#include "support/FuseShare.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace windowtest {
namespace {

using platform::MCI_OK;
using platform::MCIERR_FILE_READ;
using platform::MciMode;

class ReadErrorOnAShare : public ::testing::Test {
protected:
    // `file` made by lame in the source folder: a speech-like recording of
    // `seconds` at 128 kbit/s. Its size in bytes, or 0.
    std::int64_t make(const std::string &file, int seconds)
    {
        std::filesystem::create_directories(source);
        if (!encodeSpeechLikeMp3(source + "/" + file, seconds, 44100, 128))
            return 0;
        return std::int64_t(std::filesystem::file_size(source + "/" + file));
    }
    // The source served at `point` with reads of `suffix` failing over
    // bytes `from` to `to` for `seconds` (0: for ever); false when no share
    // can be mounted here (why() says why).
    bool mount(const std::string &suffix, std::int64_t from, std::int64_t to, int seconds)
    {
        std::filesystem::create_directories(point);
        const std::string bad = suffix + ":" + std::to_string(from) + "-" + std::to_string(to) + ":"
            + std::to_string(seconds);
        share = std::make_unique<testsupport::FuseShare>(
            ONDRIVEL_STALLFS, source, point, std::vector<std::string>{"--eio", bad}, dir.file("stallfs.log"));
        return share->mounted();
    }
    std::string why() const { return share->why(); }

    audiotest::ScratchDir dir;
    const std::string source = dir.file("source"), point = dir.file("share");
    std::unique_ptr<testsupport::FuseShare> share;
};

// What a device sounds from its start to its end, pulled as fast as it
// comes (a held read gives silence, left out with the decoder's own exact
// zeros); its status at the end.
std::vector<float> soundOf(audio::Engine &engine, std::uint16_t id, audiotest::Status &end)
{
    std::vector<float> sound, block(2 * 4096);
    EXPECT_EQ(engine.play(id), MCI_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (audiotest::status(engine, id).mode == MciMode::Playing && std::chrono::steady_clock::now() < until) {
        engine.render(block.data(), 4096);
        bool silent = true;
        for (std::size_t f = 0; f < block.size(); f += 2)
            if (block[f] != 0.0f || block[f + 1] != 0.0f) {
                sound.insert(sound.end(), {block[f], block[f + 1]});
                silent = false;
            }
        if (silent)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    end = audiotest::status(engine, id);
    EXPECT_EQ(end.mode, MciMode::Stopped);
    return sound;
}

// The samples that differ from the local file's by more than the
// resampler's rounding, and where the first of them is.
struct Difference {
    std::size_t samples = 0, first = 0;
};
Difference differences(const std::vector<float> &a, const std::vector<float> &b)
{
    Difference d;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-4f && d.samples++ == 0)
            d.first = i;
    return d;
}

// 6 s of errors over 16 KB in the middle of a 24 s entry: the engine tries
// the file again meanwhile and the entry plays on from the very frame after
// the last one read, to its end, nothing lost, repeated or cut.
TEST_F(ReadErrorOnAShare, ASixSecondErrorMidEntryResumesWhereItStopped)
{
    const std::int64_t size = make("long.mp3", 24);
    ASSERT_GT(size, 0) << "lame could not make the entry (bash scripts/setup installs it)";
    if (!mount("long.mp3", size / 2, size / 2 + 16 * 1024, 6))
        GTEST_SKIP() << why();
    audio::EngineOptions options;
    options.sdlOutput = false;
    audio::Engine engine(options);
    audiotest::Status local, shared;
    const std::uint16_t whole = audiotest::openOk(engine, source + "/long.mp3");
    engine.waitForExactLength(whole);
    const std::vector<float> expected = soundOf(engine, whole, local);
    engine.close(whole);

    QElapsedTimer clock;
    clock.start();
    const std::uint16_t id = audiotest::openOk(engine, point + "/long.mp3");
    engine.waitForExactLength(id);
    const std::vector<float> sound = soundOf(engine, id, shared);
    std::printf("[ share ] 24 s entry, 6 s of read errors midway: played to its end in %.1f s (pulled)\n",
                clock.elapsed() / 1000.0);
    EXPECT_EQ(engine.readError(id), MCI_OK);
    EXPECT_EQ(shared.length, local.length) << "not cut";
    EXPECT_EQ(shared.position, shared.length) << "played past the bad bytes to its end";
    EXPECT_EQ(sound.size(), expected.size());
    const Difference d = differences(sound, expected);
    EXPECT_EQ(d.samples, 0u) << "from sample " << d.first << " of " << expected.size();
}

// The window on the real engine (SDL's dummy output, in real time): an entry
// whose file stops reading a few seconds in, for good, ends there after the
// retries, one error box tells it with the entry's track text as caption,
// and the next entry plays.
class ReadErrorInTheWindow : public ReadErrorOnAShare {
protected:
    audio::Engine engine;
    RecordingDialogs dialogs;
    std::unique_ptr<TFormReadAudio> w;

    void SetUp() override
    {
        app()->setDialogs(&dialogs);
        app()->setIdleHintTracking(false);
        w = std::make_unique<TFormReadAudio>(Services{engine, engine, dialogs});
        settleFiles();
        dialogs.boxes.clear(); // the default folder is not beside the test program
    }
    void TearDown() override
    {
        w.reset();
        app()->setDialogs(nullptr);
    }
};

TEST_F(ReadErrorInTheWindow, AnErrorThatLastsIsReportedOnceAndTheListGoesOn)
{
    const std::int64_t size = make("cut.mp3", 20);
    ASSERT_GT(size, 0) << "lame could not make the entry (bash scripts/setup installs it)";
    // From 96 KB, 6 s in, past what the open reads (its first 64 KB), to
    // three quarters of the file.
    if (!mount("cut.mp3", 96 * 1024, size * 3 / 4, 0))
        GTEST_SKIP() << why();
    for (const std::string &path : {point + "/cut.mp3", std::string(ONDRIVEL_FIXTURES_DIR "/tone_cbr.mp3")})
        w->playList().append({QByteArray::fromStdString(path)});
    QElapsedTimer clock;
    clock.start();
    ui(w)->Button2->click();
    EXPECT_EQ(app()->Title(), QStringLiteral("(1/2) CUT.MP3"));
    platform::MediaDevice &device = ui(w)->MediaPlayer1->device();
    std::int32_t reached = 0, length = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (app()->Title() == QStringLiteral("(1/2) CUT.MP3") && device.DeviceID() != 0) {
                reached = std::max(reached, device.Position());
                length = device.Length();
            }
            return app()->Title() == QStringLiteral("(2/2) TONE_CBR.MP3");
        },
        120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes.empty(); }, 10000));
    std::printf("[ share ] 20 s entry failing for good from 6 s in: cut at %.1f s of %.1f s, the next one "
                "after %.1f s\n",
                reached / 1000.0, length / 1000.0, clock.elapsed() / 1000.0);
    // Cut where the reads fail (the block that holds the bad bytes is lost
    // whole), not at the start, and played to that end.
    EXPECT_GT(reached, 3000);
    EXPECT_LT(reached, 8000);
    EXPECT_GE(reached + 500, length);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Impossible de lire le fichier")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/2) CUT.MP3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.DeviceID() != 0 && device.Position() > 0; }, 10000));
    EXPECT_EQ(device.Mode(), platform::MediaPlayer::mpPlaying);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

} // namespace
} // namespace windowtest

// A file that fails to read midway: the device holds while the file is tried
// again, and plays on from the very frame after the last one read; an error
// that lasts ends the element at that frame and says so.
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace platform;
using audio::Engine;
using audio::EngineOptions;
using audiotest::fixture;
using audiotest::openOk;
using audiotest::status;

namespace {

using Clock = std::chrono::steady_clock;

// Bad sectors: every read of the file from `from` on fails, for `lasts`
// from the first one failed (for ever when zero).
struct BadSectors {
    std::int64_t from = 0;
    std::chrono::milliseconds lasts{0};
    std::atomic<bool> on{true};
    std::atomic<int> failed{0};
    std::atomic<Clock::rep> since{0};

    int read(std::int64_t offset)
    {
        if (!on || offset < from)
            return 0;
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep first = 0;
        since.compare_exchange_strong(first, now);
        if (lasts.count() && Clock::duration(now - since.load()) >= lasts)
            return 0;
        ++failed;
        return EIO;
    }
};

// What the device sounds from its start to its end, pulled; the frames of
// exact silence left out (render gives them for a device it stops waiting for).
std::vector<float> soundOf(Engine &engine, std::uint16_t id)
{
    std::vector<float> sound, block(2 * 4096);
    EXPECT_EQ(engine.play(id), MCI_OK);
    for (int guard = 0; guard < 2000 && status(engine, id).mode == MciMode::Playing; ++guard) {
        engine.render(block.data(), 4096);
        for (std::size_t f = 0; f < block.size(); f += 2)
            if (block[f] != 0.0f || block[f + 1] != 0.0f)
                sound.insert(sound.end(), {block[f], block[f + 1]});
    }
    EXPECT_EQ(status(engine, id).mode, MciMode::Stopped);
    return sound;
}

std::vector<float> wholeSoundOf(const std::string &path)
{
    EngineOptions options;
    options.sdlOutput = false;
    Engine engine(options);
    return soundOf(engine, openOk(engine, path));
}

// The same frames (the first `count` samples of both, all of them unless
// told), each sample within the resampler's rounding, which depends on how
// its input came in: one frame lost or given twice moves a sample of the
// sweep by some 0.05.
bool alike(const std::vector<float> &a, const std::vector<float> &b, std::size_t count = SIZE_MAX)
{
    if (count == SIZE_MAX && a.size() != b.size())
        return false;
    count = std::min({count, a.size(), b.size()});
    for (std::size_t i = 0; i < count; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-5f)
            return false;
    return true;
}

EngineOptions failing(const std::shared_ptr<BadSectors> &bad)
{
    EngineOptions options;
    options.sdlOutput = false;
    options.readFault = [bad](const std::string &, std::int64_t offset) { return bad->read(offset); };
    return options;
}

// The first 64 KB are read by the open; the producer's first read of the
// file is the next block.
constexpr std::int64_t kAfterOpen = 64 * 1024;

} // namespace

// At the output's rate and resampled: a second of errors halfway holds the
// device, and its sound goes on from the frame after the last one read.
TEST(EngineReadError, AShortErrorMidwayLosesAndRepeatsNothing)
{
    for (const char *name : {"sweep_44100.mp3", "sweep_22050.mp3"}) {
        SCOPED_TRACE(name);
        const std::vector<float> whole = wholeSoundOf(fixture(name));
        auto bad = std::make_shared<BadSectors>();
        bad->from = kAfterOpen;
        bad->lasts = std::chrono::milliseconds(1000);
        Engine engine(failing(bad));
        const std::uint16_t id = openOk(engine, fixture(name));
        const std::uint32_t length = status(engine, id).length;
        const std::vector<float> sound = soundOf(engine, id);
        EXPECT_GT(bad->failed, 1) << "the file was tried again while it failed";
        EXPECT_EQ(sound.size(), whole.size());
        EXPECT_TRUE(alike(sound, whole)) << "the same frames, in the same order";
        const auto s = status(engine, id);
        EXPECT_EQ(s.length, length);
        EXPECT_EQ(s.position, s.length);
        EXPECT_EQ(engine.readError(id), MCI_OK);
    }
}

// Errors that go on: the element ends at the last frame read, its length
// cut there, and the device says why; read again from its start once the
// file reads, it plays whole and the error is gone.
TEST(EngineReadError, AnErrorThatLastsEndsTheElementAtTheLastFrameRead)
{
    for (const char *name : {"sweep_44100.mp3", "sweep_22050.mp3"}) {
        SCOPED_TRACE(name);
        const bool resampled = std::string(name) == "sweep_22050.mp3";
        const std::vector<float> whole = wholeSoundOf(fixture(name));
        auto bad = std::make_shared<BadSectors>();
        bad->from = kAfterOpen;
        EngineOptions options = failing(bad);
        options.readRetryFor = std::chrono::milliseconds(1200);
        Engine engine(options);
        const std::uint16_t id = openOk(engine, fixture(name));
        engine.waitForExactLength(id);
        const std::uint32_t length = status(engine, id).length;
        const std::vector<float> sound = soundOf(engine, id);
        EXPECT_EQ(engine.readError(id), MCIERR_FILE_READ);
        EXPECT_FALSE(engine.errorString(MCIERR_FILE_READ).empty());
        const auto s = status(engine, id);
        EXPECT_EQ(s.position, s.length);
        // What the first 64 KB hold of the file's 130 KB or so.
        EXPECT_GT(sound.size(), whole.size() * 4 / 10);
        EXPECT_LT(sound.size(), whole.size() * 6 / 10);
        EXPECT_NEAR(double(s.length), double(length) * double(sound.size()) / double(whole.size()), 2.0);
        // Resampled, the filter's last few frames are made without what
        // would have followed.
        const std::size_t same = sound.size() - (resampled ? 2 * 256 : 0);
        EXPECT_TRUE(alike(sound, whole, same)) << "the frames up to there, none lost";

        bad->on = false;
        ASSERT_EQ(engine.seekToStart(id), MCI_OK);
        EXPECT_EQ(engine.readError(id), MCI_OK) << "read anew";
        EXPECT_TRUE(alike(soundOf(engine, id), whole));
        EXPECT_EQ(status(engine, id).length, length);
    }
}

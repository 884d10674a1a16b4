// The ring between a producer and the mixer, on its own: content across
// the wrap, the end of an epoch to the frame, and restarts racing reads.
#include "audio/FrameRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using audio::FrameRing;

namespace {

// Frames numbered from `first`: left = n, right = -n.
std::vector<float> numbered(int first, int frames)
{
    std::vector<float> v(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[std::size_t(2 * i)] = float(first + i);
        v[std::size_t(2 * i + 1)] = -float(first + i);
    }
    return v;
}

} // namespace

TEST(FrameRing, ContentSurvivesTheWrapInAnySplitOfWritesAndReads)
{
    // A ring of 8 frames, filled and drained in steps that cross its end at
    // every offset.
    for (int writeStep : {1, 3, 5, 8}) {
        for (int readStep : {1, 2, 7, 8}) {
            SCOPED_TRACE(testing::Message() << "writes of " << writeStep << ", reads of " << readStep);
            FrameRing ring(8);
            int written = 0, read = 0;
            std::vector<float> out(16);
            while (read < 100) {
                while (ring.space() >= std::size_t(writeStep)) {
                    ring.write(numbered(written, writeStep).data(), std::size_t(writeStep));
                    written += writeStep;
                }
                bool drained = true;
                const std::size_t got = ring.read(0, out.data(), std::size_t(readStep), drained);
                ASSERT_GT(got, 0u);
                EXPECT_FALSE(drained);
                for (std::size_t i = 0; i < got; ++i) {
                    ASSERT_EQ(out[2 * i], float(read)) << "frame " << read;
                    ASSERT_EQ(out[2 * i + 1], -float(read));
                    ++read;
                }
            }
        }
    }
}

TEST(FrameRing, DrainedOnlyByTheReadThatReachesTheEnd)
{
    struct Case {
        int frames;                // written before the end is marked
        std::vector<int> reads;    // frames asked for, in turn
        std::vector<int> got;      // frames given by each
        std::vector<bool> drained; // whether each reached the end
    } cases[] = {
        {10, {10}, {10}, {true}},
        {10, {9, 1}, {9, 1}, {false, true}},
        {10, {4, 4, 4}, {4, 4, 2}, {false, false, true}},
        {10, {20, 5}, {10, 0}, {true, true}}, // past the end: nothing, still at it
        {0, {4}, {0}, {true}},                // an empty element ends at once
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames");
        FrameRing ring(16);
        ring.write(numbered(0, c.frames).data(), std::size_t(c.frames));
        EXPECT_EQ(ring.ready(0, std::size_t(c.frames) + 1), false) << "the end is not known yet";
        ring.markEnd();
        EXPECT_TRUE(ring.ready(0, std::size_t(c.frames) + 1)) << "the end stands for the missing frames";
        std::vector<float> out(64);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            bool drained = false;
            EXPECT_EQ(ring.read(0, out.data(), std::size_t(c.reads[i]), drained), std::size_t(c.got[i])) << i;
            EXPECT_EQ(drained, c.drained[i]) << i;
        }
    }
}

TEST(FrameRing, RestartDropsTheOldEpochAndItsEnd)
{
    FrameRing ring(16);
    ring.write(numbered(0, 6).data(), 6);
    ring.markEnd();
    ring.restart(1);
    std::vector<float> out(32);
    bool drained = true;
    EXPECT_EQ(ring.read(0, out.data(), 4, drained), 0u) << "the old epoch is gone";
    EXPECT_EQ(ring.read(1, out.data(), 4, drained), 0u);
    EXPECT_FALSE(drained) << "the old end does not end the new epoch";
    ring.write(numbered(100, 3).data(), 3);
    EXPECT_EQ(ring.read(1, out.data(), 8, drained), 3u);
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_FALSE(drained);
}

// The producer restarts while the consumer copies: every read gives the
// epoch it asked for and, of it, the very next frames in order, never a torn
// mix of two epochs nor frames read before. The producer moves on only once
// a read of the epoch has given frames (or, should none ever give any, after
// a while, so that such a ring fails rather than hangs), and keeps writing
// meanwhile, so that its restart lands while the consumer is copying.
TEST(FrameRing, ARestartDuringAReadNeverGivesAnotherEpochsFrames)
{
    constexpr int kEpochs = 20000, kBlock = 16, kRead = 48;
    FrameRing ring(4 * kBlock);
    std::atomic<int> current{-1}; // the epoch the producer writes, once it has frames
    std::atomic<int> gotten{-1};  // the last epoch a read gave frames of
    std::vector<int> written(kEpochs), read(kEpochs);
    std::atomic<std::chrono::steady_clock::time_point> giveUp{std::chrono::steady_clock::now()
                                                              + std::chrono::seconds(20)};
    std::thread producer([&] {
        std::vector<float> block(2 * kBlock);
        for (int epoch = 0; epoch < kEpochs; ++epoch) {
            ring.restart(std::uint16_t(epoch));
            int &n = written[std::size_t(epoch)];
            do {
                // Left names the epoch, right the frame's place in it.
                for (int i = 0; i < kBlock; ++i) {
                    block[std::size_t(2 * i)] = float(epoch);
                    block[std::size_t(2 * i + 1)] = float(n + i);
                }
                if (ring.space() >= std::size_t(kBlock)) {
                    ring.write(block.data(), std::size_t(kBlock));
                    n += kBlock;
                }
                current = epoch;
                std::this_thread::yield();
            } while (gotten != epoch && std::chrono::steady_clock::now() < giveUp.load());
        }
        current = kEpochs;
    });
    std::vector<float> out(2 * kRead);
    bool torn = false;
    for (int epoch; !torn && (epoch = current) < kEpochs;) {
        if (epoch < 0)
            continue;
        bool drained = false;
        const std::size_t got = ring.read(std::uint16_t(epoch), out.data(), kRead, drained);
        EXPECT_FALSE(drained);
        int &next = read[std::size_t(epoch)];
        for (std::size_t i = 0; !torn && i < got; ++i, ++next) {
            torn = out[2 * i] != float(epoch) || out[2 * i + 1] != float(next);
            EXPECT_FALSE(torn) << "frame " << i << " of a read of epoch " << epoch << " is frame " << out[2 * i + 1]
                               << " of epoch " << out[2 * i] << ", not frame " << next;
        }
        if (got > 0)
            gotten = epoch;
    }
    giveUp = std::chrono::steady_clock::time_point(); // after a torn read, the producer waits no more
    producer.join();
    for (int epoch = 0; !torn && epoch < kEpochs; ++epoch) {
        ASSERT_GT(read[std::size_t(epoch)], 0) << "epoch " << epoch;
        ASSERT_LE(read[std::size_t(epoch)], written[std::size_t(epoch)]) << "epoch " << epoch;
    }
}

// What a ring with a history lets the reader step back over: only frames of
// the epoch it reads that the writer has not been allowed to overwrite, and
// read again they are the same frames.
TEST(FrameRing, RewindStepsBackOverTheKeptFramesOfTheEpochOnly)
{
    struct Case {
        const char *what;
        int read;           // frames read before the step back
        int back;           // frames stepped back over
        bool restartBefore; // the epoch started again before the frames were read
        bool ok;
    };
    const Case cases[] = {
        {"within the history", 6, 4, false, true},
        {"the whole history", 8, 8, false, true},
        {"more than the history", 12, 9, false, false},
        {"more than was read", 3, 4, false, false},
        {"back to the epoch's start", 3, 3, true, true},
        {"past the epoch's start", 3, 4, true, false},
        {"nothing", 5, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameRing ring(16, 8); // 8 ahead, 8 kept behind
        EXPECT_EQ(ring.space(), 8u);
        int first = 0;
        if (c.restartBefore) {
            ring.write(numbered(0, 5).data(), 5);
            ring.restart(1);
            first = 5;
        }
        const std::uint16_t epoch = c.restartBefore ? 1 : 0;
        int written = first;
        std::vector<float> out(32);
        bool drained = false;
        for (int read = 0; read < c.read;) {
            // The writer keeps the ring as full as it may.
            const int room = int(ring.space());
            ring.write(numbered(written, room).data(), std::size_t(room));
            written += room;
            read += int(ring.read(epoch, out.data(), 1, drained));
        }
        EXPECT_EQ(ring.rewind(epoch, std::size_t(c.back)), c.ok);
        EXPECT_FALSE(ring.rewind(epoch + 1, 1)) << "another epoch's frames are never stepped back over";
        const int next = first + c.read - (c.ok ? c.back : 0);
        ASSERT_EQ(ring.read(epoch, out.data(), 1, drained), 1u);
        EXPECT_EQ(out[0], float(next)) << "read again from where the step back ended";
    }
}

// One MP3 stream on its own: its length scan never holds up whoever closes
// the element, and a file whose frames all fail to decode is an element of
// length 0.
#include "TestSupport.h"

#include "audio/Mp3Stream.h"

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>

using namespace platform;
using audio::Mp3Stream;
using audiotest::fixture;
using audiotest::waitFor;

namespace {

std::unique_ptr<Mp3Stream> openStream(const std::string &name, int outputRate, std::function<void()> scanHook = {})
{
    std::unique_ptr<Mp3Stream> stream;
    const int fd = ::open(fixture(name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(Mp3Stream::open(fd, outputRate, stream, std::move(scanHook)), MCI_OK) << name;
    return stream;
}

std::size_t openDescriptors()
{
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Holds every reader that reaches it until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool reached = false;
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        opened.wait(lock, [this] { return open; });
    }
    bool wasReached()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

} // namespace

TEST(Mp3Stream, StalledScanNeitherHoldsTheCloseNorOutlivesItsRead)
{
    const std::size_t before = openDescriptors();
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> held = gate;
    // The scan's copy of the hook is the only owner of the gate left.
    auto stream = openStream("tone_vbr_noxing.mp3", 48000, [owner = gate] { owner->pass(); });
    Gate *stall = gate.get();
    gate.reset();
    ASSERT_TRUE(waitFor([&] { return stall->wasReached(); }));
    std::vector<float> sound(2 * 1024);
    EXPECT_EQ(stream->read(sound.data(), 1024), 1024) << "decoding does not wait for the scan";

    auto closed = std::async(std::launch::async, [&] { stream.reset(); });
    const bool returned = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    stall->release(); // the share answers at last
    EXPECT_TRUE(returned) << "the close waited for the stalled scan";
    closed.wait();

    // The scan stops after the read it was in and lets go of all it held.
    EXPECT_TRUE(waitFor([&] { return held.expired(); }));
    EXPECT_TRUE(waitFor([&] { return openDescriptors() == before; }));
}

TEST(Mp3Stream, FileWhoseFramesAllFailIsExactlyZeroLong)
{
    // A LAME Info frame (its format readable) followed by frames that do
    // not decode; found by the fuzzer.
    for (const int rate : {44100, 48000}) {
        auto stream = openStream("zero_frames.mp3", rate);
        ASSERT_TRUE(stream);
        std::vector<float> sound(2 * 1024);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(stream->read(sound.data(), 1024), 0);
            EXPECT_TRUE(stream->lengthExact());
            EXPECT_EQ(stream->lengthFrames(), 0);
            stream->rewind();
        }
        stream->waitForScan();
        EXPECT_EQ(stream->lengthFrames(), 0);
    }
}

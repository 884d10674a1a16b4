// The engine's threads seen from outside: commands never wait for a decoder
// held up in a read, the SoundFont is loaded with the engine, and an output
// that stops or goes away is replaced without losing the place.
#include "TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace platform;
using audio::AudioOutput;
using audio::Engine;
using audio::EngineOptions;
using audiotest::fixture;
using audiotest::openOk;
using audiotest::ScratchDir;
using audiotest::status;
using audiotest::waitFor;

namespace {

// Holds whoever passes it while it is closed.
class Gate {
public:
    void close() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool someoneWaits() {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_ > 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
};

// An output that asks for 1024 frames about every 23 ms from a thread of its
// own, until told to stall (it stops asking) or to be lost (it says so).
class FakeOutput final : public AudioOutput {
public:
    FakeOutput(Pull pull, void *user) : thread_([this, pull, user] {
        std::vector<float> buffer(2 * 1024);
        while (!quit_) {
            if (running_ && !stalled)
                pull(user, buffer.data(), 1024);
            std::this_thread::sleep_for(std::chrono::milliseconds(23));
        }
    }) {}
    ~FakeOutput() override {
        quit_ = true;
        thread_.join();
    }
    void setRunning(bool running) override { running_ = running; }
    bool lost() override { return gone; }

    std::atomic<bool> stalled{false};
    std::atomic<bool> gone{false};

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Makes FakeOutputs, refusing the attempts it is told to refuse; keeps a
// pointer to each one made.
struct FakeOutputs {
    std::mutex m;
    std::vector<FakeOutput *> made;
    int attempts = 0;
    int refuseFrom = -1, refuseUntil = -1; // attempts in [from, until) fail

    audio::OutputFactory factory() {
        return [this](AudioOutput::Pull pull, void *user) -> std::unique_ptr<AudioOutput> {
            std::lock_guard<std::mutex> lock(m);
            const int attempt = attempts++;
            if (attempt >= refuseFrom && attempt < refuseUntil)
                return nullptr;
            auto output = std::make_unique<FakeOutput>(pull, user);
            made.push_back(output.get());
            return output;
        };
    }
    FakeOutput *first() {
        std::lock_guard<std::mutex> lock(m);
        return made.empty() ? nullptr : made.front();
    }
};

} // namespace

TEST(EngineDecoder, CommandsReturnWhileTheDecoderIsHeldInARead) {
    Gate gate;
    EngineOptions options;
    options.sdlOutput = false;
    options.beforeRead = [&] { gate.pass(); };
    Engine engine(options);
    const std::uint16_t held = openOk(engine, fixture("tone_cbr.mp3"));
    // A rewind makes the decoder read the file again from its start: it
    // stops there, as on a disk that has spun down.
    gate.close();
    ASSERT_EQ(engine.seekToStart(held), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return gate.someoneWaits(); }));

    // Every command of the UI thread goes through meanwhile.
    std::uint32_t ms = 0;
    MciMode mode{};
    EXPECT_EQ(engine.play(held), MCI_OK);
    EXPECT_EQ(engine.position(held, ms), MCI_OK);
    EXPECT_EQ(ms, 0u) << "nothing was heard";
    EXPECT_EQ(engine.length(held, ms), MCI_OK);
    EXPECT_EQ(engine.mode(held, mode), MCI_OK);
    EXPECT_EQ(engine.setAudioVolume(held, 500), MCI_OK);
    EXPECT_EQ(engine.pause(held), MCI_OK);
    EXPECT_EQ(engine.resume(held), MCI_OK);
    EXPECT_EQ(engine.stop(held), MCI_OK);
    EXPECT_EQ(engine.seekToEnd(held), MCI_OK);
    EXPECT_EQ(engine.seekToStart(held), MCI_OK);
    const std::uint16_t other = openOk(engine, fixture("tone_vbr.mp3"));
    const std::uint16_t song = openOk(engine, fixture("tempo.mid"));
    EXPECT_EQ(engine.play(song), MCI_OK);
    EXPECT_EQ(engine.close(held), MCI_OK);
    EXPECT_EQ(engine.close(song), MCI_OK);
    EXPECT_TRUE(gate.someoneWaits()) << "all of it while the read was held";

    gate.open();
    EXPECT_EQ(engine.play(other), MCI_OK);
    std::vector<float> out(2 * 4096);
    for (int guard = 0; guard < 100 && status(engine, other).mode == MciMode::Playing; ++guard)
        engine.render(out.data(), 4096);
    const auto s = status(engine, other);
    EXPECT_EQ(s.mode, MciMode::Stopped);
    EXPECT_EQ(s.position, 1000u);
}

// The SoundFont is read when the engine is first used, in the background:
// not at the engine's construction (a window that has not played carries no
// synthesiser), and not by the MIDI open that follows an MP3.
TEST(EngineDecoder, SoundFontIsLoadedAtTheFirstUseOfTheEngine) {
    ScratchDir dir;
    const std::string font = dir.file("font.sf2");
    EngineOptions options;
    options.sdlOutput = false;
    options.soundFonts = {font};
    {
        Engine engine(options); // no font yet: were it read now, MIDI would never play
        std::filesystem::copy_file("/usr/share/sounds/sf2/default-GM.sf2", font);
        const std::uint16_t mp3 = openOk(engine, fixture("tone_cbr.mp3"));
        engine.waitForSoundFont();
        ASSERT_TRUE(std::filesystem::remove(font)); // read with the MP3's open
        const std::uint16_t id = openOk(engine, fixture("tempo.mid"));
        EXPECT_EQ(engine.close(mp3), MCI_OK);
        EXPECT_EQ(engine.play(id), MCI_OK);
        std::vector<float> out(2 * 8192);
        engine.render(out.data(), 8192);
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
    }
    // The window's own device has no element: it starts nothing, and the
    // engine ends without its threads ever having run.
    Engine unused(options);
    std::uint16_t id = 0;
    ASSERT_EQ(unused.open(MciDeviceType::Sequencer, "", id), MCI_OK);
    EXPECT_EQ(unused.close(id), MCI_OK);
}

// An output that stops asking for sound is replaced after 2 s; one that says
// it is lost is replaced at once, and while no output opens the engine tries
// again every few seconds. Meanwhile the position holds, and playing goes on
// from it to the end.
TEST(EngineOutputLoss, StalledOrLostOutputIsReplacedAndPlayingGoesOn) {
    for (bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "stalled" : "lost, and the next attempt refused");
        FakeOutputs outputs;
        if (!stall)
            outputs.refuseFrom = 1, outputs.refuseUntil = 2;
        EngineOptions options;
        options.output = outputs.factory();
        Engine engine(options);
        const std::uint16_t id = openOk(engine, fixture("tone_vbr.mp3"));
        ASSERT_EQ(engine.play(id), MCI_OK);
        ASSERT_TRUE(waitFor([&] { return status(engine, id).position >= 200; }));

        FakeOutput *first = outputs.first();
        ASSERT_NE(first, nullptr);
        (stall ? first->stalled : first->gone) = true;
        // Well inside the 2 s before a stall is noticed, and the 3 s before
        // the refused attempt is made again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto held = status(engine, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto later = status(engine, id);
        EXPECT_EQ(later.position, held.position) << "no output: nothing is heard";
        EXPECT_EQ(later.mode, MciMode::Playing);
        EXPECT_LT(later.position, later.length);

        ASSERT_TRUE(waitFor([&] { return status(engine, id).mode == MciMode::Stopped; }));
        const auto end = status(engine, id);
        EXPECT_EQ(end.position, end.length);
        EXPECT_EQ(end.length, 1000u);
        EXPECT_EQ(engine.stats().outputsOpened, 2u);
        EXPECT_EQ(outputs.attempts, stall ? 2 : 3);
    }
}

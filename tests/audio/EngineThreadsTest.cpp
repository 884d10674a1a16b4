// The engine's threads seen from outside: commands never wait for a producer
// held up in a read, the SoundFont is loaded with the engine, and an output
// that stops or goes away is replaced without losing the place.
#include "MidiBytes.h"
#include "TestSupport.h"
#include "support/PrivatePulse.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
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
    void close()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool someoneWaits()
    {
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
// Given a gate, its close waits there first, as one whose device hangs.
class FakeOutput final : public AudioOutput {
public:
    FakeOutput(Pull pull, void *user, int rate, std::shared_ptr<Gate> closeGate = nullptr)
        : rate_(rate > 0 ? rate : 44100)
        , closeGate_(std::move(closeGate))
        , thread_([this, pull, user] {
            std::vector<float> buffer(2 * 1024);
            while (!quit_) {
                if (running_ && !stalled)
                    pull(user, buffer.data(), 1024);
                std::this_thread::sleep_for(std::chrono::milliseconds(23));
            }
        })
    {
    }
    ~FakeOutput() override
    {
        if (closeGate_)
            closeGate_->pass();
        quit_ = true;
        thread_.join();
    }
    void setRunning(bool running) override { running_ = running; }
    bool lost() override { return gone; }
    int rate() const override { return rate_; }
    bool suspended() const override { return asleep; }
    // With `held` set it stands for a server that holds that many frames.
    bool buffers() const override { return held > 0; }
    std::int64_t bufferedFrames() override { return gone ? 0 : held.load(); }

    std::atomic<bool> stalled{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> asleep{false};
    std::atomic<std::int64_t> held{0};

private:
    const int rate_;
    const std::shared_ptr<Gate> closeGate_;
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
    std::shared_ptr<Gate> closeGate;       // given to every output made

    audio::OutputFactory factory()
    {
        return [this](AudioOutput::Pull pull, void *user, int rate) -> std::unique_ptr<AudioOutput> {
            std::lock_guard<std::mutex> lock(m);
            const int attempt = attempts++;
            if (attempt >= refuseFrom && attempt < refuseUntil)
                return nullptr;
            auto output = std::make_unique<FakeOutput>(pull, user, rate, closeGate);
            made.push_back(output.get());
            return output;
        };
    }
    FakeOutput *first()
    {
        std::lock_guard<std::mutex> lock(m);
        return made.empty() ? nullptr : made.front();
    }
};

} // namespace

TEST(EngineProducer, CommandsReturnWhileTheProducerIsHeldInARead)
{
    Gate gate;
    EngineOptions options;
    options.sdlOutput = false;
    options.beforeRead = [&](const std::string &) { gate.pass(); };
    Engine engine(options);
    const std::uint16_t held = openOk(engine, fixture("tone_cbr.mp3"));
    // A rewind makes the producer read the file again from its start: it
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
    // Opens read off this thread too: they return at once and finish later.
    std::uint16_t other = 0, song = 0;
    EXPECT_EQ(engine.open(MciDeviceType::AutoSelect, fixture("tone_vbr.mp3"), other), MCI_OK);
    EXPECT_EQ(engine.open(MciDeviceType::AutoSelect, fixture("tempo.mid"), song), MCI_OK);
    EXPECT_EQ(engine.play(song), MCI_OK);
    EXPECT_EQ(engine.close(held), MCI_OK);
    EXPECT_EQ(engine.close(song), MCI_OK);
    EXPECT_TRUE(gate.someoneWaits()) << "all of it while the read was held";

    gate.open();
    EXPECT_EQ(audiotest::openResultOf(engine, other), MCI_OK);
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
TEST(EngineProducer, SoundFontIsLoadedAtTheFirstUseOfTheEngine)
{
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

// An output that stops asking for sound is replaced after 2 s, even when its
// close hangs; one that says it is lost is replaced at once, and while no
// output opens the engine tries again every few seconds. Meanwhile the
// position holds, and playing goes on from it to the end.
TEST(EngineOutputLoss, StalledOrLostOutputIsReplacedAndPlayingGoesOn)
{
    for (bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "stalled" : "lost, and the next attempt refused");
        FakeOutputs outputs;
        auto hung = std::make_shared<Gate>(); // outlives the engine: a closer may wait in it
        if (stall) {
            hung->close();
            outputs.closeGate = hung;
        } else {
            outputs.refuseFrom = 1, outputs.refuseUntil = 2;
        }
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
        if (stall) {
            EXPECT_TRUE(hung->someoneWaits()) << "all of it while the stalled output's close hung";
        }
        hung->open();
    }
}

// A server that suspends its device asks for nothing for as long as that
// lasts and keeps what it holds: the output is kept, however long, and the
// sound goes on when the device resumes. One that is lost takes what it held
// with it: the next output plays that again, and the place shown never
// jumps ahead over it.
TEST(EngineOutputLoss, ASuspendedOutputIsKeptAndWhatALostOneHeldIsPlayedAgain)
{
    FakeOutputs outputs;
    EngineOptions options;
    options.output = outputs.factory();
    Engine engine(options);
    const std::uint16_t id = openOk(engine, fixture("tone_8s.mp3"));
    ASSERT_EQ(engine.play(id), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return status(engine, id).position >= 200; }));
    FakeOutput *first = outputs.first();
    ASSERT_NE(first, nullptr);

    first->asleep = first->stalled = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(6000)); // past every stall limit
    EXPECT_EQ(engine.stats().outputsOpened, 1u);
    EXPECT_EQ(outputs.attempts, 1);
    first->asleep = first->stalled = false;

    const int rate = engine.outputRate();
    first->held = rate / 2; // it holds 500 ms
    ASSERT_TRUE(waitFor([&] { return status(engine, id).position >= 2500; }));
    const std::uint32_t before = status(engine, id).position;
    const auto lostAt = std::chrono::steady_clock::now();
    first->gone = true;
    std::int64_t ahead = 0; // of what the time since the loss allows
    for (;;) {
        const auto s = status(engine, id);
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                 - lostAt);
        ahead = std::max<std::int64_t>(ahead, std::int64_t(s.position) - before - since.count());
        if (s.mode == MciMode::Stopped || since > std::chrono::seconds(20))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(engine.stats().outputsOpened, 2u);
    EXPECT_EQ(status(engine, id).mode, MciMode::Stopped);
    EXPECT_LT(ahead, 200) << "the place jumped over what the lost output held";
}

// The same through a real sound server: a sink suspended for longer than
// the stall limit while an entry plays keeps the output it has, and the
// entry plays on to its end once the sink resumes.
TEST(EngineOutputLoss, ASinkSuspendedUnderTheOutputKeepsIt)
{
    PrivatePulse pulse;
    if (!pulse.running())
        GTEST_SKIP() << pulse.why();
    pulse.useAsDefault();
    Engine engine;
    const std::uint16_t id = openOk(engine, fixture("tone_8s.mp3"));
    ASSERT_EQ(engine.play(id), MCI_OK);
    // Past the first 5 s after a start, when the stall limit is its own 2 s.
    ASSERT_TRUE(waitFor([&] { return status(engine, id).position >= 5200; }, std::chrono::seconds(30)));
    const std::string sink = PrivatePulse::kSink;
    ASSERT_EQ(pulse.run("pactl suspend-sink " + sink + " 1 && echo ok"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(pulse.run("pactl suspend-sink " + sink + " 0 && echo ok"), "ok");
    ASSERT_TRUE(waitFor([&] { return status(engine, id).mode == MciMode::Stopped; }, std::chrono::seconds(30)));
    EXPECT_EQ(status(engine, id).position, status(engine, id).length);
    EXPECT_EQ(engine.stats().outputsOpened, 1u);
}

// No output at start: elements open and play all the same, the engine says
// the output is missing and keeps trying; once one opens, sound starts by
// itself from where the device stood, at the rate fixed without it.
TEST(EngineOutputLoss, OutputAbsentAtStartIsFoundLaterAndPlayingStarts)
{
    FakeOutputs outputs;
    outputs.refuseFrom = 0, outputs.refuseUntil = 2; // the first two attempts, some 2 s apart
    EngineOptions options;
    options.output = outputs.factory();
    Engine engine(options);
    EXPECT_FALSE(engine.outputMissing()) << "nothing was asked of the output yet";
    const std::uint16_t id = openOk(engine, fixture("tone_vbr.mp3"));
    const std::uint16_t song = openOk(engine, fixture("tempo.mid"));
    EXPECT_TRUE(engine.outputMissing());
    EXPECT_EQ(engine.outputRate(), 48000) << "no output to ask: the rate most devices run at";
    ASSERT_EQ(engine.play(id), MCI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto s = status(engine, id);
    EXPECT_EQ(s.mode, MciMode::Playing);
    EXPECT_EQ(s.position, 0u) << "nothing was heard";

    ASSERT_TRUE(waitFor([&] { return status(engine, id).mode == MciMode::Stopped; }));
    s = status(engine, id);
    EXPECT_EQ(s.position, s.length);
    EXPECT_EQ(s.length, 1000u);
    EXPECT_FALSE(engine.outputMissing());
    EXPECT_EQ(outputs.attempts, 3);
    ASSERT_NE(outputs.first(), nullptr);
    EXPECT_EQ(outputs.first()->rate(), 48000) << "the output found later is asked for the rate fixed";
    EXPECT_EQ(status(engine, song).length, 5000u) << "a song is timed at that rate too";
}

// An output whose open hangs holds no open: after 2 s the rate is fixed
// without it, elements open and wait to be heard; once the open comes back
// at another rate the output is replaced by one at the rate fixed, and
// playing goes on. An engine whose output open hangs still goes.
TEST(EngineOutputLoss, AHungOutputOpenHoldsNoOpen)
{
    auto gate = std::make_shared<Gate>(); // outlive the engines: a hung open may
    auto outputs = std::make_shared<FakeOutputs>();
    auto hang = std::make_shared<std::atomic<bool>>(true);
    EngineOptions options;
    options.output = [gate, outputs, hang](AudioOutput::Pull pull, void *user, int rate) {
        if (hang->exchange(false))
            gate->pass();
        return outputs->factory()(pull, user, rate);
    };
    gate->close();
    {
        Engine engine(options);
        const std::uint16_t id = openOk(engine, fixture("tone_vbr.mp3"));
        EXPECT_EQ(engine.outputRate(), 48000);
        EXPECT_TRUE(engine.outputMissing());
        ASSERT_EQ(engine.play(id), MCI_OK);
        EXPECT_TRUE(gate->someoneWaits()) << "all of it while the output's open hung";
        gate->open();
        ASSERT_TRUE(waitFor([&] { return status(engine, id).mode == MciMode::Stopped; }));
        EXPECT_EQ(status(engine, id).position, 1000u);
        std::lock_guard<std::mutex> lock(outputs->m);
        ASSERT_EQ(outputs->made.size(), 2u);
        EXPECT_EQ(outputs->made[1]->rate(), 48000);
    }
    gate->close();
    *hang = true;
    auto engine = std::make_unique<Engine>(options);
    engine->prepareSequencer();
    ASSERT_TRUE(waitFor([&] { return gate->someoneWaits(); }));
    const auto t0 = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    gate->open();
}

// The first output's own rate is the mix's: the synthesiser and every MP3
// run at it, and lengths and ends stay exact.
TEST(EngineOutputLoss, TheMixRunsAtTheFirstOutputsOwnRate)
{
    FakeOutputs outputs;
    EngineOptions options;
    options.output = [&](AudioOutput::Pull pull, void *user, int rate) -> std::unique_ptr<AudioOutput> {
        EXPECT_EQ(rate, 0) << "the first output is asked for its own rate";
        return std::make_unique<FakeOutput>(pull, user, 32000);
    };
    Engine engine(options);
    EXPECT_EQ(engine.outputRate(), 32000);
    for (const char *name : {"tone_cbr.mp3", "truncated.mid"}) {
        SCOPED_TRACE(name);
        const std::uint16_t id = openOk(engine, fixture(name));
        ASSERT_EQ(engine.play(id), MCI_OK);
        ASSERT_TRUE(waitFor([&] { return status(engine, id).mode == MciMode::Stopped; }));
        const auto s = status(engine, id);
        EXPECT_EQ(s.position, s.length);
        EXPECT_GT(s.length, 0u);
        EXPECT_EQ(engine.close(id), MCI_OK);
    }
}

namespace {

// Holds the first read after it is armed (and only that one) until opened.
struct OneStall {
    Gate gate;
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    void pass()
    {
        if (!armed.exchange(false))
            return;
        holding = true;
        gate.close();
        gate.pass();
        holding = false;
    }
};

} // namespace

// An element whose file does not answer: every call of the UI thread
// returns at once, the open stays pending and then fails with its own
// error, and when the read comes back at last nothing of it is used.
TEST(EngineOpenAsync, AStalledOpenFailsAfterTheTimeoutAndTheRestGoesOn)
{
    auto stall = std::make_shared<OneStall>(); // outlives the engine: its opener may
    EngineOptions options;
    options.sdlOutput = false;
    options.openTimeout = std::chrono::milliseconds(300);
    options.beforeRead = [stall](const std::string &) { stall->pass(); };
    Engine engine(options);
    stall->armed = true;
    std::uint16_t held = 0;
    ASSERT_EQ(engine.open(MciDeviceType::AutoSelect, fixture("tone_cbr.mp3"), held), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return stall->holding.load(); }));
    EXPECT_EQ(engine.openResult(held), MCIERR_OPEN_PENDING);
    const auto opening = status(engine, held);
    EXPECT_EQ(opening.position, 0u);
    EXPECT_EQ(opening.length, 0u);
    EXPECT_EQ(engine.play(held), MCI_OK) << "recorded, to take effect once open";
    EXPECT_EQ(status(engine, held).mode, MciMode::Playing);

    ASSERT_TRUE(waitFor([&] { return engine.openResult(held) != MCIERR_OPEN_PENDING; }));
    EXPECT_EQ(engine.openResult(held), MCIERR_OPEN_TIMEOUT);
    EXPECT_NE(engine.errorString(MCIERR_OPEN_TIMEOUT).find("5 secondes"), std::string::npos);
    EXPECT_EQ(engine.play(held), MCIERR_OPEN_TIMEOUT);
    EXPECT_TRUE(stall->holding) << "all of it while the read was held";

    const std::uint16_t next = openOk(engine, fixture("tone_vbr.mp3")); // the list goes on
    stall->gate.open();
    ASSERT_TRUE(waitFor([&] { return !stall->holding; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the late result arrives
    EXPECT_EQ(engine.openResult(held), MCIERR_OPEN_TIMEOUT) << "a late result is dropped";
    EXPECT_EQ(status(engine, held).length, 0u);
    EXPECT_EQ(engine.close(held), MCI_OK);
    EXPECT_EQ(engine.play(next), MCI_OK);
    std::vector<float> out(2 * 4096);
    for (int guard = 0; guard < 100 && status(engine, next).mode == MciMode::Playing; ++guard)
        engine.render(out.data(), 4096);
    EXPECT_EQ(status(engine, next).position, 1000u);
}

// Commands given while the element opens change only its state: a play is
// heard once it is open, a move to the end leaves it at the end.
TEST(EngineOpenAsync, CommandsWhileOpeningTakeEffectOnceOpen)
{
    for (bool toEnd : {false, true}) {
        SCOPED_TRACE(toEnd ? "seekToEnd" : "play");
        auto stall = std::make_shared<OneStall>();
        EngineOptions options;
        options.sdlOutput = false;
        options.beforeRead = [stall](const std::string &) { stall->pass(); };
        Engine engine(options);
        stall->armed = true;
        std::uint16_t id = 0;
        ASSERT_EQ(engine.open(MciDeviceType::AutoSelect, fixture("tempo.mid"), id), MCI_OK);
        ASSERT_TRUE(waitFor([&] { return stall->holding.load(); }));
        EXPECT_EQ(toEnd ? engine.seekToEnd(id) : engine.play(id), MCI_OK);
        stall->gate.open();
        ASSERT_EQ(audiotest::openResultOf(engine, id), MCI_OK);
        std::vector<float> out(2 * 4096);
        for (int guard = 0; guard < 200 && status(engine, id).mode == MciMode::Playing; ++guard)
            engine.render(out.data(), 4096);
        const auto s = status(engine, id);
        EXPECT_EQ(s.mode, MciMode::Stopped);
        EXPECT_EQ(s.length, 5000u);
        EXPECT_EQ(s.position, 5000u);
    }
}

// The engine goes while a read is held (an opener's, or a producer's): its
// destructor does not wait for the read, and the threads end by themselves
// once it returns.
TEST(EngineOpenAsync, DestroyedWhileAReadIsStalledReturnsWithoutIt)
{
    for (bool producer : {false, true}) {
        SCOPED_TRACE(producer ? "a producer's read" : "an opener's read");
        auto stall = std::make_shared<OneStall>();
        auto outputs = std::make_shared<FakeOutputs>(); // a producer left running may still use it
        auto engine = std::make_unique<Engine>([&] {
            EngineOptions options;
            options.output = [outputs](AudioOutput::Pull pull, void *user, int rate) {
                return outputs->factory()(pull, user, rate);
            };
            options.beforeRead = [stall](const std::string &) { stall->pass(); };
            return options;
        }());
        std::uint16_t id = 0;
        if (producer) {
            id = openOk(*engine, fixture("tone_cbr.mp3"));
            ASSERT_EQ(engine->play(id), MCI_OK);
            stall->armed = true;
            ASSERT_EQ(engine->seekToStart(id), MCI_OK); // its producer reads the file again
            ASSERT_EQ(engine->play(id), MCI_OK);
        } else {
            stall->armed = true;
            ASSERT_EQ(engine->open(MciDeviceType::AutoSelect, fixture("tempo.mid"), id), MCI_OK);
        }
        ASSERT_TRUE(waitFor([&] { return stall->holding.load(); }));
        auto gone = std::async(std::launch::async, [&] { engine.reset(); });
        // The read stays held all this time: a destructor waiting for it
        // would not return before the gate opens below.
        EXPECT_EQ(gone.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        stall->gate.open();
        gone.wait();
        ASSERT_TRUE(waitFor([&] { return !stall->holding; }));
    }
}

namespace {

// The reset flood as a file of the scratch folder.
std::string writeResetFlood(const ScratchDir &dir, std::size_t resets)
{
    const std::string path = dir.file("flood.mid");
    audiotest::writeBytes(path, audiotest::resetFloodSong(resets));
    return path;
}

} // namespace

// One device's file stops answering while it plays: only that device
// holds (Playing, its position still) while another plays to its end
// through the output, and it plays on once the file answers. Held again,
// closing it returns at once, the next entry sounds, and the engine goes
// without waiting for the read.
TEST(EngineStall, AStalledReadHoldsOnlyItsOwnDevice)
{
    const std::string stalled = fixture("tone_cbr.mp3");
    auto gate = std::make_shared<Gate>(); // outlives the engine: the held read may
    auto outputs = std::make_shared<FakeOutputs>();
    EngineOptions options;
    options.output = [outputs](AudioOutput::Pull pull, void *user, int rate) {
        return outputs->factory()(pull, user, rate);
    };
    options.beforeRead = [gate, stalled](const std::string &path) {
        if (path == stalled)
            gate->pass();
    };
    auto engine = std::make_unique<Engine>(options);
    const std::uint16_t held = openOk(*engine, stalled);
    const std::uint16_t other = openOk(*engine, fixture("tone_vbr.mp3"));
    gate->close();
    ASSERT_EQ(engine->seekToStart(held), MCI_OK); // its producer reads the file again, and stops there
    ASSERT_TRUE(waitFor([&] { return gate->someoneWaits(); }));
    ASSERT_EQ(engine->play(held), MCI_OK);
    ASSERT_EQ(engine->play(other), MCI_OK);

    ASSERT_TRUE(waitFor([&] { return status(*engine, other).mode == MciMode::Stopped; }));
    EXPECT_EQ(status(*engine, other).position, 1000u) << "played to its end";
    const auto h = status(*engine, held);
    EXPECT_EQ(h.mode, MciMode::Playing) << "a held entry holds the list, it does not fail";
    EXPECT_EQ(h.position, 0u);
    // Its sound comes back when the file answers.
    gate->open();
    ASSERT_TRUE(waitFor([&] { return status(*engine, held).mode == MciMode::Stopped; }));
    EXPECT_EQ(status(*engine, held).position, 1000u);

    gate->close();
    ASSERT_EQ(engine->seekToStart(held), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return gate->someoneWaits(); }));
    ASSERT_EQ(engine->play(held), MCI_OK);
    EXPECT_EQ(engine->close(held), MCI_OK);
    // The list moves on at once: the next entry sounds.
    const std::uint16_t next = openOk(*engine, fixture("tone_vbr.mp3"));
    ASSERT_EQ(engine->play(next), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return status(*engine, next).position >= 200; }));
    EXPECT_TRUE(gate->someoneWaits()) << "all of it while the read was held";

    const auto t0 = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(gate->someoneWaits());
    gate->open();
}

// Half a million resets due at one instant: the song that holds them
// stays silent while they go to the synthesiser a batch at a time, an MP3
// plays on meanwhile, and a song that takes the synthesiser over sounds
// at once.
TEST(EngineStall, ASongWhoseEventsCannotKeepUpHoldsOnlyItself)
{
    ScratchDir dir;
    const std::string flood = writeResetFlood(dir, 500000);
    FakeOutputs outputs;
    EngineOptions options;
    options.output = outputs.factory();
    Engine engine(options);
    const std::uint16_t song = openOk(engine, flood);
    const std::uint16_t mp3 = openOk(engine, fixture("tone_vbr.mp3"));
    const std::uint16_t next = openOk(engine, fixture("tempo.mid"));
    ASSERT_EQ(engine.play(song), MCI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // its producer is in the resets
    ASSERT_EQ(engine.play(mp3), MCI_OK);
    ASSERT_TRUE(waitFor([&] { return status(engine, mp3).mode == MciMode::Stopped; }));
    EXPECT_EQ(status(engine, mp3).position, 1000u);
    EXPECT_EQ(status(engine, song).position, 0u) << "the resets were still being sent";

    ASSERT_EQ(engine.play(next), MCI_OK); // takes the synthesiser, and stops the song that had it
    ASSERT_TRUE(waitFor([&] { return status(engine, next).position >= 300; }));
    EXPECT_EQ(status(engine, song).mode, MciMode::Stopped);
}

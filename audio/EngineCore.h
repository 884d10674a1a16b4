#pragma once
// What the engine's threads share: a device, the open of its element, and
// the core that every thread of the engine keeps alive while it runs. Each
// member says which thread owns it and under which lock others may touch
// it; the threads and their rules are in Engine.h. "UI thread" is the
// thread that makes the engine's calls; "mixer" is whoever holds the mix
// token (an output's callback) or render when pulled.

#include "audio/DeviceState.h"
#include "audio/Engine.h"
#include "audio/FrameRing.h"
#include "audio/Limiter.h"
#include "audio/Mp3Stream.h"
#include "audio/OutputKeeper.h"
#include "audio/OutputPolicy.h"
#include "audio/SongSynth.h"
#include "audio/ThreadRole.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <semaphore>

namespace audio {

using EngineClock = std::chrono::steady_clock;

// What more than one of the engine's threads counts by.
inline constexpr std::chrono::milliseconds kPulledPlaying{100},
    kPulledIdle{250};                                  // pulled: render wakes the threads too
inline constexpr int kRateWithoutOutput = 48000;       // what sound servers and most hardware run at
inline constexpr std::chrono::seconds kRenderWait{30}; // render's wait for the sound of one block, at most

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(EngineClock::now().time_since_epoch()).count();
}

inline std::int64_t framesIn(std::chrono::milliseconds ms, int rate)
{
    return std::int64_t(ms.count()) * rate / 1000;
}

// One element's open, shared by the UI thread and its opener thread.
struct Engine::Opening {
    // Set by the UI thread before the opener starts; read-only after.
    const std::string path;
    const bool sequencer;
    const EngineClock::time_point deadline; // the open's one limit, counted from the open call

    // Protected by mutex (held for the hand-over alone): the opener writes
    // them once, then sets done; the UI thread takes them once done.
    std::mutex mutex;
    bool done = false;
    platform::MciError error = platform::MCI_OK;
    int rate = 0;
    std::unique_ptr<Mp3Stream> mp3;
    std::unique_ptr<MidiSong> song;

    Opening(std::string p, bool seq, EngineClock::time_point until)
        : path(std::move(p))
        , sequencer(seq)
        , deadline(until)
    {
    }
};

struct Engine::Device {
    // ---- UI thread only.
    std::shared_ptr<Opening> opening;                // while its element is being opened
    platform::MciError openError = platform::MCI_OK; // how its open failed
    Device *pausedWith = nullptr; // paused with that device, whose end was still to be heard: resumed with it
    Device *after = nullptr;      // the device whose end starts this one (playAfter)

    // ---- UI thread: written before the device is published to the mixer
    // and its producer starts, never changed after; others only read them
    // (what of an Mp3Stream its producer and scan change under the UI
    // thread's reads of its length, the true end and the count, are atomics).
    std::uint16_t id = 0;
    bool sequencer = false;
    int rate = 0;                    // of the mix, once open
    std::string path;                // of its element, for the read gate
    std::unique_ptr<Mp3Stream> mp3;  // an MPEG audio element (decoded by the producer)
    std::unique_ptr<MidiSong> song;  // a sequencer element
    std::unique_ptr<FrameRing> ring; // with an element: its sound, made ahead
    Mp3Stream::ReadHook readHook;    // the read gate, bound to this element's path

    // ---- Any thread, atomics. state: commands (UI thread) and the mixer's
    // count, by compare-and-swap (DeviceState.h).
    std::atomic<std::uint64_t> state{Play{}.word()};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> snapGain{false}; // set while not playing: no ramp to the new gain
    std::atomic<bool> closed{false};   // set by the UI thread; its producer ends at its next look
    // The device to start at the frame where this one ends (playAfter):
    // stored by the UI thread, which clears it before that device is
    // closed; loaded by the mixer, for which a device it points to stays
    // valid for the pass (closed devices are freed once no pass can see them).
    std::atomic<Device *> chain{nullptr};
    // Set by the UI thread while this device waits for another's end: its
    // producer makes its first frames ahead, whatever its mode (a song too).
    std::atomic<bool> primed{false};
    // Set by its producer once the ring holds the element's end (the
    // synthesiser then has nothing more to make for it); read by the
    // producer of a song that follows it.
    std::atomic<bool> madeAll{false};
    // Stored by its producer when a read error of its MP3 lasted, or
    // memory ran out making its sound (the element ends at the last frame
    // made): the epoch of the pass it cut in
    // the high 16 bits, the error in the low ones (0: none); read by the UI
    // thread (Engine::readError), which takes it for the pass heard only.
    std::atomic<std::uint32_t> readError{0};

    // ---- Mixer (the one pass holding the mix token, or render).
    float appliedGain = 1.0f;  // the gain the last block ended at
    bool flowing = false;      // sound has come since it last started playing
    std::uint64_t mixedIn = 0; // the pass that last mixed it (a join mixes it early in the pass)

    // ---- Its producer thread.
    std::uint16_t epoch = 0;    // of the ring's content
    bool ended = false;         // the ring holds the element's end
    std::int64_t tail = 0;      // song: frames made past its last event
    int quietFrames = 0;        // song, in its tail: frames in a row below the floor, up to the newest
    SongCursor cursor;          // song: where its replay stands
    std::vector<float> scratch; // one step's frames
    std::int64_t failedAt = 0;  // MP3: steady-clock ns of the read error being mended (0: none)
    std::int64_t mendAt = 0;    // MP3, while failedAt: when to try the file again
    // Steady-clock nanoseconds since the producer began a step it has not
    // yet written a frame of (0: none): render tells a held producer by it.
    std::atomic<std::int64_t> busySince{0};

    // ---- UI thread and mixer -> its producer: a semaphore, whose post
    // neither waits nor takes a lock (the mixer posts it when the ring runs
    // low or its step back moved a song, the UI thread after a command, a
    // close, or in render).
    std::counting_semaphore<> wake{0};
    void wakeProducer() { wake.release(); }
    // ---- UI thread -> its producer, protected by wakeMutex.
    std::mutex wakeMutex;
    std::shared_ptr<Device> follows; // song: the song whose end starts it, while primed

    // ---- Where its frames went in the output's count of frames handed
    // out (Core::mixed). lastOut and endOut: stored by the mixer, read by
    // the UI and output threads (endOut also cleared by the UI thread, by a
    // command that leaves the end). The rest: the mixer's alone.
    std::atomic<std::int64_t> lastOut{0}; // just past its newest frame handed out
    std::atomic<std::int64_t> endOut{-1}; // just past its last frame, once its end was mixed; -1: none to hear
    std::int64_t runOut = 0;              // where its newest unbroken run of frames began
    std::int64_t keptFrom = 0;            // a rewrite steps back no further while it has frames after this
    std::uint16_t mixedEpoch = 0;         // of its frames handed out
    bool asked = false;                   // its producer was woken for a low ring, not refilled since

    bool hasElement() const { return mp3 || song; }

    std::int64_t lengthMs() const
    {
        if (mp3)
            return ceilMs(mp3->lengthFrames(), mp3->sourceRate());
        if (song)
            return ceilMs(song->endFrame, rate);
        return 0;
    }

    // `p`: its state as heard (Engine::heardState).
    std::int64_t positionMs(const Play &p) const
    {
        const std::int64_t length = lengthMs();
        if (p.atEnd)
            return length;
        if (!rate)
            return 0;
        // While sound remains the position stays below the length, even when
        // the length is only an estimate that the sound has outrun.
        const std::int64_t pos = floorMs(p.heard, rate);
        return pos < length ? pos : std::max<std::int64_t>(length - 1, 0);
    }
};

// How far the listener has heard the output, in its count of frames
// handed out: published by the output thread (a sequence lock of atomics),
// read by any thread. Between two publications it runs on at the mix's
// rate while the output plays, never past what was handed out.
struct HeardClock {
    std::atomic<std::uint32_t> seq{0};
    std::atomic<std::int64_t> heard{0};   // at `since`
    std::atomic<std::int64_t> sinceNs{0}; // steady clock
    std::atomic<bool> moving{false};      // the output plays
    std::atomic<bool> exact{true};        // no buffer at the output: what is handed out is heard
    void publish(std::int64_t heardNow, bool playing, bool unbuffered);
    std::int64_t now(std::int64_t mixed, int rate) const;
};

// What the threads share. Every thread of the engine (output thread,
// producers, openers, output callbacks for their pass) holds it by shared
// ownership, so it lives until the last of them lets it go.
struct Engine::Core : std::enable_shared_from_this<Engine::Core> {
    static constexpr int kBlock = 4096; // frames mixed per pass
    static constexpr int kChunk = 4096; // frames decoded or synthesised per step

    // What the mixer walks: published whole by the UI thread, never changed.
    struct MixList {
        std::vector<Device *> devices;
    };
    // A device closed, or a list replaced, waiting until no mixer pass that
    // began before can still be looking at it.
    struct Retired {
        std::shared_ptr<Device> device;
        std::unique_ptr<const MixList> list;
        std::uint64_t mixing = 0; // mixing when it was retired
    };

    explicit Core(EngineOptions o)
        : options(std::move(o))
        , pulled(!options.sdlOutput)
        , synth(options.soundFonts)
        , keeper(options.output, &Core::pull, &Core::stepBack, this, options.outputRate, callbacks)
    {
        mixScratch.resize(kBlock * 2);
        mixList.store(new MixList());
    }
    ~Core() { delete mixList.load(); }

    // ---- Read-only after construction: any thread.
    const EngineOptions options;
    const bool pulled;

    // ---- Thread accounting, protected by queueMutex: the output thread,
    // producers and openers count themselves in (on the thread that starts
    // them) and out, and count themselves as reading while in a read of an
    // element's file. The engine's destructor waits, within its limits,
    // for every thread that is not reading to be gone.
    int threads = 0;
    int reading = 0; // of those, the ones in a read of an element's file
    void threadBegins();
    void threadEnds();
    struct Reading { // counts its thread as reading while it lives
        explicit Reading(Core &c);
        ~Reading();
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;
        Core &core;
    };

    // ---- The mix's rate, protected by rateMutex: fixed once, by the
    // output thread from the first output, or at 48000 by whoever waits
    // for it past rateDeadline (an output that does not answer). The
    // SoundFont loads once the rate is fixed and a song may play
    // (songsWanted, under the same lock): a list of MP3s never loads it.
    std::mutex rateMutex;
    std::condition_variable rateFixed;
    std::atomic<int> rate{0};
    bool songsWanted = false; // a song may play (prepareSequencer, a MIDI element opened): the SoundFont loads
    void wantSongs();         // any thread: the SoundFont loads once the rate is fixed, at once if it is
    EngineClock::time_point rateDeadline; // set by the UI thread before the output thread starts
    int fixRate(int proposed);
    int waitRate(EngineClock::time_point until); // 0 when `until` passed first

    // ---- The synthesiser: load() by whoever fixes the rate or wants songs, ready(),
    // loading() and waitLoaded() by any thread (the loader's own state, see
    // SongSynth); every other call by a producer under synthMutex, held for
    // one batch at a time and never by the mixer or the UI thread.
    SongSynth synth;
    std::mutex synthMutex;

    // ---- UI thread -> output thread, protected by queueMutex.
    std::mutex queueMutex; // never held by the mixer, never across I/O
    std::condition_variable wake, ended;
    bool woken = false, quit = false;
    std::vector<Retired> retired;
    std::atomic<bool> quitting{false}; // quit, for the producers' loops
    void wakeOutput();

    // ---- Atomics between the UI thread, the mixer and the output thread.
    // mixList: stored by the UI thread (publish), loaded by the mixer and
    // the output thread; the list it points to is freed by the output
    // thread alone (reap), the last one with the core. mixing: counted by
    // the mixer, read by the UI thread (publish) and the output thread
    // (reap). midiVolume: stored by the UI thread, read by the mixer.
    std::atomic<const MixList *> mixList;
    std::atomic<std::uint64_t> mixing{0}; // odd while the mixer runs
    // Counts its holder as a mixer pass while it lives: every reader of the
    // mix list off the output thread (the mixer, its step back) holds one,
    // so that reap frees nothing such a reader can still see. One pass at
    // a time (the mix token, or render on the UI thread).
    struct MixPass {
        explicit MixPass(Core &c)
            : core(c)
            , pass(c.mixing.fetch_add(1, std::memory_order_acq_rel) + 1)
        {
        }
        ~MixPass() { core.mixing.fetch_add(1, std::memory_order_release); }
        MixPass(const MixPass &) = delete;
        MixPass &operator=(const MixPass &) = delete;
        Core &core;
        const std::uint64_t pass; // odd
        const role::As mixer{role::Mixer};
    };
    // The mix list, to a reader that cannot see it freed: a pass, or the
    // output thread (which alone frees old lists).
    const MixList &listSeen() const
    {
        role::expect(role::Mixer | role::Output, "the mix list");
        return *mixList.load(std::memory_order_acquire);
    }
    std::atomic<std::uint32_t> midiVolume{0xFFFFFFFFu};
    // mixed: the frames handed to the output since the start (stored by the
    // mixer, stepped back by a rewrite), read by every thread. heard: see
    // HeardClock. changes: what the UI thread asks of the output's buffer,
    // taken by the output thread.
    std::atomic<std::int64_t> mixed{0};
    HeardClock heard;
    static constexpr int kRewrite = policy::kRewrite; // render again what the output holds (a volume, a pause)
    static constexpr int kDrop = policy::kDrop;       // drop what it holds (a stop, a seek, a close)
    std::atomic<int> changes{0};
    std::int64_t heardNow() const { return heard.now(mixed.load(std::memory_order_acquire), rate.load()); }
    // A device's state as the listener hears it: its position less what the
    // output still holds of it, and its natural end once heard (until then
    // it plays, or stays paused).
    Play heardState(const Device &d) const;
    // The output holds frames of `d` not yet heard.
    bool holdsUnheard(const Device &d) const { return d.lastOut.load() > heardNow(); }
    void askOutput(int change); // UI thread: the output thread follows at its next look

    // ---- Mixer: the output's callback holding the mix token, or render;
    // for the step back over what a retired output held, the output thread
    // holding the token.
    std::vector<float> mixScratch;
    Limiter mixLimiter;
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> underrunFrames{0};
    static void pull(void *self, float *out, int frames) { static_cast<Core *>(self)->mix(out, frames); }
    void mix(float *out, int frames);
    void mixDevice(Device &d, float *out, int frames, std::uint64_t pass, std::int64_t at);
    void join(Device &d, std::uint64_t ended, float *out, int frames, std::uint64_t pass, std::int64_t at);
    void noteMixed(Device &d, std::int64_t at, int got, std::uint16_t epoch, bool ended);
    // A rewrite's step back: every device takes back its frames among the
    // newest `frames` handed out (as far as it can), and the mix goes on
    // from there; gives back how many were taken back.
    static int stepBack(void *self, int frames) { return static_cast<Core *>(self)->rewind(frames); }
    int rewind(int frames);
    std::int64_t keptFrom = 0; // no step back before a device's natural end
    struct LimiterMark {
        std::int64_t at = 0; // the block's first frame
        float level = 0.0f;  // the limiter's level before it
    };
    std::array<LimiterMark, 256> limiterMarks{};
    std::size_t limiterMark = 0; // the next to write

    // ---- Output thread. keeper: every call but missing() and opened()
    // (atomics, any thread); its callbacks go through its own shims.
    OutputKeeper keeper;
    std::vector<Retired> dying;                         // closed, freed once the mixer cannot see them
    std::uint64_t openedSeen = 0;                       // outputs opened as of the last look
    std::chrono::steady_clock::time_point startAsked{}; // since when a start waits for the rings (zero: none waits)
    void runOutput();
    std::chrono::milliseconds keepOutput(bool playing, bool &grown);
    void reap(bool all);
    bool anyPlaying() const;
    std::int64_t unheardEnd() const; // frames of a natural end still to be heard
    bool keptForResume() const;      // the output holds frames of a paused device
    bool ringsHold(std::chrono::milliseconds length) const;
    std::chrono::milliseconds leastLeft() const; // of the playing devices' time left to mix

    // ---- Producer threads, one per open device: each touches its own
    // device's producer members (see Device) and the synthesiser under its lock.
    static void produce(const std::shared_ptr<Core> &core, const std::shared_ptr<Device> &d);
    bool step(Device &d);
    void restartDevice(Device &d, std::uint64_t state);
    bool fillMp3(Device &d);
    bool mendMp3(Device &d);
    bool fillSong(Device &d);
    bool songMayMake(Device &d, const Play &p);
    // Producers -> render, protected by progressMutex: a step wrote frames.
    std::mutex progressMutex;
    std::condition_variable progress;
    void madeProgress();

    // ---- Opener threads, one per element opened: each touches its own
    // Opening (under its lock), the rate (waitRate) and the synthesiser's wait.
    static void open(const std::shared_ptr<Core> &core, const std::shared_ptr<Opening> &job);
};

} // namespace audio

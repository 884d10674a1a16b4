#pragma once
// What the engine's threads share: a device, the open of its element, and
// the core the decoder, the mixer and the openers keep alive while they
// run. The thread contract is in Engine.h.

#include "audio/DeviceState.h"
#include "audio/Engine.h"
#include "audio/FrameRing.h"
#include "audio/Limiter.h"
#include "audio/Mp3Stream.h"
#include "audio/OutputKeeper.h"
#include "audio/SongSynth.h"

#include <condition_variable>
#include <mutex>

namespace audio {

struct Engine::Opening {
    const std::string path;
    const bool sequencer;
    std::mutex mutex; // held for the hand-over alone
    bool done = false;
    bool reading = false; // in the file's reads, since readingSince
    std::chrono::steady_clock::time_point readingSince;
    platform::MciError error = platform::MCI_OK;
    int rate = 0;
    std::unique_ptr<Mp3Stream> mp3;
    std::unique_ptr<MidiSong> song;
    Opening(std::string p, bool seq)
        : path(std::move(p))
        , sequencer(seq)
    {
    }
};

struct Engine::Device {
    std::uint16_t id = 0;
    bool sequencer = false;
    std::shared_ptr<Opening> opening;                // while its element is being opened
    platform::MciError openError = platform::MCI_OK; // how its open failed
    int rate = 0;                                    // of the mix, once open
    std::unique_ptr<Mp3Stream> mp3;                  // an MPEG audio element
    std::unique_ptr<MidiSong> song;                  // a sequencer element
    std::unique_ptr<FrameRing> ring;                 // with an element: its sound, decoded ahead
    std::atomic<std::uint64_t> state{Play{}.word()};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> snapGain{false}; // set while not playing: no ramp to the new gain

    // The mixer's.
    float appliedGain = 1.0f; // the gain the last block ended at
    bool flowing = false;     // sound has come since it last started playing

    // The decoder's.
    std::uint16_t epoch = 0; // of the ring's content
    bool ended = false;      // the ring holds the element's end
    SongCursor cursor;       // song: where its replay stands

    bool hasElement() const { return mp3 || song; }

    std::int64_t lengthMs() const
    {
        if (mp3)
            return ceilMs(mp3->lengthFrames(), mp3->sourceRate());
        if (song)
            return ceilMs(song->endFrame, rate);
        return 0;
    }

    std::int64_t positionMs() const
    {
        const Play p = Play::of(state.load(std::memory_order_acquire));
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

// What the threads share: the decoder, the mixer and the openers each keep
// it alive while they run.
struct Engine::Core {
    static constexpr int kBlock = 4096; // frames mixed per pass
    static constexpr int kChunk = 4096; // frames decoded or synthesised per step

    // What the mixer walks: published whole by the UI thread, never changed.
    struct MixList {
        std::vector<Device *> devices;
    };
    // A device closed, or a list replaced, waiting until no mixer pass that
    // began before can still be looking at it.
    struct Retired {
        std::unique_ptr<Device> device;
        std::unique_ptr<const MixList> list;
        std::uint64_t mixing = 0; // mixing when it was retired
    };

    explicit Core(EngineOptions o)
        : options(std::move(o))
        , pulled(!options.sdlOutput)
        , synth(options.soundFonts)
        , keeper(options.output, &Core::pull, this, options.outputRate, callbacks)
    {
        mixScratch.resize(kBlock * 2);
        decodeScratch.resize(kChunk * 2);
        mixList.store(new MixList());
    }
    ~Core() { delete mixList.load(); }

    const EngineOptions options;
    const bool pulled;

    // Fixed once by the decoder; openers wait for it.
    std::mutex rateMutex;
    std::condition_variable rateFixed;
    std::atomic<int> rate{0};
    int waitRate()
    {
        std::unique_lock<std::mutex> lock(rateMutex);
        rateFixed.wait(lock, [&] { return rate.load() != 0; });
        return rate;
    }

    SongSynth synth;

    // UI -> decoder.
    std::mutex queueMutex; // never held by the mixer, never across I/O
    std::condition_variable wake, ended;
    bool woken = false, quit = false, done = false;
    std::vector<Device *> added;
    std::vector<Retired> retired;
    void wakeDecoder()
    {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            woken = true;
        }
        wake.notify_one();
    }

    // UI -> mixer.
    std::atomic<const MixList *> mixList;
    std::atomic<std::uint64_t> mixing{0}; // odd while the mixer runs
    std::atomic<std::uint32_t> midiVolume{0xFFFFFFFFu};

    // Mixer.
    std::vector<float> mixScratch;
    Limiter mixLimiter;
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> underrunFrames{0};
    static void pull(void *self, float *out, int frames) { static_cast<Core *>(self)->mix(out, frames); }
    void mix(float *out, int frames);
    void mixDevice(Device &d, float *out, int frames);

    // Decoder thread.
    OutputKeeper keeper;
    std::vector<Device *> working; // the devices it fills
    std::vector<Retired> dying;    // closed, freed once the mixer cannot see them
    std::vector<float> decodeScratch;
    void run();
    void reap(bool all);
    bool produce(Device &d, bool &playing);
    void restartDevice(Device &d, std::uint64_t state);
    bool fillMp3(Device &d);
    bool fillSong(Device &d);

    // Pulled render <- decoder.
    std::mutex progressMutex;
    std::condition_variable progress;

    // Opener thread.
    static void open(const std::shared_ptr<Core> &core, const std::shared_ptr<Opening> &job);
};

} // namespace audio

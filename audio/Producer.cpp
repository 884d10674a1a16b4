// One producer thread per device whose element is open, started once the UI
// thread has taken the open's result, keeps the device's ring (FrameRing,
// about 2.7 s ahead, and as much again kept behind the mixer for a rewrite)
// filled ahead in batches: it fills the ring and sleeps until woken, by the
// mixer once the ring is half empty or its step back moved a song, or by the
// UI thread after a command or a close; 4 s at most, 100 ms while a song
// told to play waits for the synthesiser, or while a song waiting for
// another's end (primed) waits for the synthesiser or for that one to have
// made all its sound, and until its next try while an MP3's file is tried
// again after a read error; when pulled, at most 100 ms while playing and
// 250 ms otherwise, as render wakes it too.
//
// An MP3 is decoded whatever its mode; a song is synthesised only while it
// plays, or while it waits for another element's end (playAfter) once that
// one, if a song, has made all of its own sound, on the one shared
// synthesiser, under the synthesiser's lock held for one batch at a time (at
// most 2048 events or 5 ms of them, and 4096 frames). It follows every epoch
// change (a rewind; a song's pause, stop, or loss of the synthesiser to
// another song; a join taken back) by dropping the ring and starting again
// from the heard position. It holds its device and the core by shared
// ownership and ends at its next look once the device is closed or the
// engine goes: nothing waits for it.
//
// A read held by a stalled share holds this thread alone: its device's ring
// runs dry, the mixer gives silence for it, its position holds and it stays
// Playing with nothing reported, while every other device plays on and a
// close of it returns at once. A song whose events due at one instant take
// longer to send than the sound they stand for holds the same way, and gives
// the synthesiser up between batches. A read of an MP3 that fails holds
// its device the same way, nothing reported while its file is tried again:
// every 500 ms for 8 s from the error (EngineOptions::readRetryFor) the
// file is opened afresh and decoding taken up at the frame after the last
// one made (Mp3Stream::mend), and the sound goes on from there, nothing
// left out but what could not be read; each try, a read itself, may be held
// as any read. An error that lasts ends the element at the last frame made
// and sets the device's read error, which the UI thread reads
// (Engine::readError); a move to the start reads the file anew and clears it.
// Memory that runs out while it makes an element's sound (std::bad_alloc)
// ends the element the same way, with MCIERR_OUT_OF_MEMORY as its error.
//
// A song's end is its last event plus what the synthesiser still sounds: at
// the last event every note is let go, and the song goes on until it first
// stays below -54 dBFS for 5 ms, 3 s at most; its position holds one short of
// its length meanwhile. An MP3's end is its last decoded frame, its encoder's
// delay and padding trimmed.
#include "audio/EngineCore.h"

#include <cmath>
#include <new>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kProducerRest = 4s; // a producer with nothing to do, unless woken (the mixer wakes it when low)
constexpr auto kSynthWait = 100ms; // a song told to play or primed, while it cannot make sound yet
// An MP3 whose file failed to read is tried again this often, for
// EngineOptions::readRetryFor from the failure (8 s unless told).
constexpr auto kMendEvery = 500ms;
// A song sounds on past its last event while the synthesiser still makes
// something above -54 dBFS at its peaks (-57 dBFS RMS for a sine: its
// releases and reverb, until they fade under what a room lets one hear), for
// 3 s at most.
constexpr float kTailFloor = 0.002f;
constexpr int kTailLimitMs = 3000;

} // namespace

// One per open device: keeps its ring filled ahead, follows its epochs, and
// ends when the device is closed or the engine goes. Held in a read, it
// holds only its own device; it keeps the device and the core alive
// meanwhile and lets them go when the read returns.
void Engine::Core::produce(const std::shared_ptr<Core> &core, const std::shared_ptr<Device> &d)
{
    const role::As producer(role::Producer);
    while (!d->closed && !core->quitting) {
        bool made = false;
        try {
            made = core->step(*d);
        } catch (const std::bad_alloc &) {
            // Memory ran out making its sound (a file opened anew, a
            // decoder's buffer): the element ends where its sound stops,
            // reported as a read cut short is.
            d->readError = std::uint32_t(d->epoch) << 16 | MCIERR_OUT_OF_MEMORY;
            d->ring->markEnd();
            d->ended = true;
            d->madeAll = true;
            made = true;
        }
        if (core->pulled)
            core->madeProgress();
        if (made)
            continue; // go round again at once: the ring may still have room
        const bool playing = Play::of(d->state.load()).mode == MciMode::Playing;
        // The ring is full (or its end made): rest until woken, by the mixer
        // once it runs low or by a command; a song told to play looks for
        // the synthesiser meanwhile, and one waiting for another's end for
        // the synthesiser to be free of that one.
        std::chrono::milliseconds rest = kProducerRest;
        if (core->pulled)
            rest = playing ? kPulledPlaying : kPulledIdle;
        else if (d->song && !core->synth.ready() && (playing || d->primed))
            rest = kSynthWait;
        else if (d->song && !playing && d->primed && !core->songMayMake(*d, Play::of(d->state.load())))
            rest = kSynthWait;
        if (d->failedAt) {
            const std::chrono::nanoseconds untilTry(std::max<std::int64_t>(d->mendAt - nowNs(), 0));
            rest = std::min(rest, std::chrono::ceil<std::chrono::milliseconds>(untilTry));
        }
        if (d->wake.try_acquire_for(rest))
            while (d->wake.try_acquire()) {} // one look answers every wake so far
    }
    if (d->song) {
        std::lock_guard<std::mutex> lock(core->synthMutex);
        core->synth.forget(d.get());
    }
    core->threadEnds();
}

void Engine::Core::madeProgress()
{
    {
        std::lock_guard<std::mutex> lock(progressMutex);
    }
    progress.notify_all();
}

bool Engine::Core::step(Device &d)
{
    role::expect(role::Producer, "a device's producer members");
    const Play p = Play::of(d.state.load(std::memory_order_acquire));
    if (p.epoch != d.epoch)
        restartDevice(d, d.state.load(std::memory_order_acquire));
    bool made = false;
    if (d.ended) {
    } else if (d.mp3) {
        made = fillMp3(d);
    } else if (songMayMake(d, p) && synth.ready()) {
        // The one synthesiser serves the song that plays, only while it
        // plays, and the song that follows it once it has made all it had.
        made = fillSong(d);
    }
    if (!made && !d.failedAt)
        d.busySince = 0; // nothing to do: not held (a file being tried again holds it)
    return made;
}

// A song makes sound while it plays, and ahead of its start while it waits
// for another's end (primed): once that one, a song, has made all of its
// own (the one synthesiser plays one song at a time).
bool Engine::Core::songMayMake(Device &d, const Play &p)
{
    if (p.mode == MciMode::Playing)
        return true;
    if (!d.primed.load() || p.mode != MciMode::Stopped || p.atEnd)
        return false;
    std::shared_ptr<Device> before;
    {
        std::lock_guard<std::mutex> lock(d.wakeMutex);
        before = d.follows;
    }
    return !before || before->closed.load() || before->madeAll.load();
}

// A new epoch: what the ring holds is not what comes next any more. The
// mixer consumes nothing of the new epoch until the ring starts it, so the
// heard position read here stays put meanwhile.
void Engine::Core::restartDevice(Device &d, std::uint64_t state)
{
    role::expect(role::Producer, "a device's ring and element");
    const Play p = Play::of(state);
    d.ring->restart(p.epoch);
    d.epoch = p.epoch;
    d.ended = false;
    d.madeAll = false;
    d.tail = 0;
    d.quietFrames = 0;
    if (d.mp3) {
        d.mp3->rewind(); // only a move to the start changes an MP3's epoch
        d.failedAt = 0;  // the file is read anew: a failure is met afresh
        d.busySince = 0;
    }
    if (d.song) {
        SongSynth::seek(*d.song, d.cursor, p.heard);
        std::lock_guard<std::mutex> lock(synthMutex);
        synth.forget(&d); // its state is rebuilt at the heard position
    }
}

bool Engine::Core::fillMp3(Device &d)
{
    // A file that opens again but fails at the same place before giving a
    // frame (its reopen and seek read only the good bytes before the bad
    // ones) is the same error going on: it counts from its first failure,
    // or bad sectors would hold the entry for ever.
    const std::int64_t failingSince = d.failedAt;
    if (d.failedAt && !mendMp3(d))
        return false;
    bool made = false;
    while (!d.ended && !d.closed && d.ring->space() >= std::size_t(Core::kChunk)) {
        if (!d.busySince.load(std::memory_order_relaxed))
            d.busySince = nowNs();
        float *buf = d.scratch.data();
        int got = 0;
        {
            const Reading reading(*this);
            got = d.mp3->read(buf, Core::kChunk); // may wait on a stalled disk: this device alone waits
        }
        d.ring->write(buf, std::size_t(got));
        if (got < Core::kChunk && d.mp3->readFailed()) {
            // Held as in a stalled read (busySince stays) until mended.
            const std::int64_t now = nowNs();
            d.failedAt = got == 0 && failingSince ? failingSince : now;
            d.mendAt = now + std::chrono::nanoseconds(kMendEvery).count();
            if (now - d.failedAt < std::chrono::nanoseconds(options.readRetryFor).count())
                break;
            // Lasted: ends at the last frame made, as an unmended file does
            // (the next read gives the end).
            d.mp3->giveUp();
            d.readError = std::uint32_t(d.epoch) << 16 | MCIERR_FILE_READ;
            d.failedAt = 0;
            continue;
        }
        d.busySince = 0;
        if (got < Core::kChunk) {
            d.ring->markEnd();
            d.ended = true;
            d.madeAll = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break; // a command came: follow it first
    }
    return made;
}

// The file of an MP3 whose read failed, tried again once its time has come:
// true once the stream can be read on, mended or, the error having lasted,
// ended at the last frame made.
bool Engine::Core::mendMp3(Device &d)
{
    if (nowNs() < d.mendAt)
        return false;
    bool mended = false;
    {
        const Reading reading(*this);
        mended = d.mp3->mend(d.path); // a read too: may wait on a stalled disk
    }
    const std::int64_t now = nowNs();
    if (!mended && now - d.failedAt < std::chrono::nanoseconds(options.readRetryFor).count()) {
        d.mendAt = now + std::chrono::nanoseconds(kMendEvery).count();
        return false;
    }
    if (!mended) {
        d.mp3->giveUp();
        d.readError = std::uint32_t(d.epoch) << 16 | MCIERR_FILE_READ;
    }
    d.failedAt = 0;
    return true;
}

// A batch at a time under the synthesiser's lock, so a song whose events
// come faster than they can be sent holds only itself: its ring stays
// empty (as with a stalled read) and the lock goes between batches.
bool Engine::Core::fillSong(Device &d)
{
    bool made = false;
    while (!d.ended && !d.closed && d.ring->space() >= std::size_t(Core::kChunk)) {
        if (!d.busySince.load(std::memory_order_relaxed))
            d.busySince = nowNs();
        float *buf = d.scratch.data();
        int got = 0;
        const bool inTail = d.cursor.made >= d.song->endFrame;
        {
            std::lock_guard<std::mutex> lock(synthMutex);
            got = inTail ? synth.synthesiseTail(&d, d.cursor, buf, Core::kChunk)
                         : synth.synthesise(&d, *d.song, d.cursor, buf, Core::kChunk);
        }
        bool end = false;
        if (inTail) {
            // What the synthesiser still sounds once the song is over: up to
            // where it first stays below the floor for 5 ms (a wave crossing
            // zero is not its end), and never longer than the limit.
            const int run = d.rate / 200;
            int keep = got;
            bool quiet = false;
            for (int f = 0; f < got && !quiet; ++f) {
                const bool loud = std::fabs(buf[2 * f]) >= kTailFloor || std::fabs(buf[2 * f + 1]) >= kTailFloor;
                d.quietFrames = loud ? 0 : d.quietFrames + 1;
                if (d.quietFrames >= run) {
                    quiet = true;
                    keep = std::max(0, f + 1 - run); // a run begun in the step before: that step's few ms stay
                }
            }
            d.tail += got;
            end = got == 0 || quiet || d.tail >= std::int64_t(kTailLimitMs) * d.rate / 1000;
            if (end)
                got = keep;
        }
        if (got > 0) {
            d.ring->write(buf, std::size_t(got));
            d.busySince = 0;
        }
        if (end) {
            d.ring->markEnd();
            d.ended = true;
            d.madeAll = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break;
    }
    return made;
}

} // namespace audio

#pragma once
// The audio engine behind the media-control service: MP3 elements decoded
// with libmpg123, MIDI elements played on a FluidSynth synthesiser, both
// mixed into one output: by default the desktop's sound server over libpulse
// (PulseAudio, or PipeWire through pipewire-pulse), SDL2 only where no server
// answers (audio/AudioOutput.h, openDefaultOutput).
//
// Threads, and what each may touch (each member of the shared core, in
// EngineCore.h, says which of them owns it and under which lock):
//  - The UI thread makes every Mci and MidiOut call, and render, stats and the
//    waits below. It alone adds and removes devices and owns the device table.
//    A transport command changes a device's state word (position, mode, end,
//    epoch: one atomic, changed by compare-and-swap), wakes the device's
//    producer and the output thread and returns. No Mci or MidiOut call
//    waits for a file, a producer, an opener or the output (render and the
//    waits below wait, each as it says); the locks they take (a device's
//    wake lock, the output thread's queue lock, an open's result lock) are
//    held for a few stores, never across I/O, and the mixer takes none of
//    them. An open
//    returns at once; the opener's result is taken by the next call that looks
//    at the device (openResult, any command, render). Each open has one
//    deadline, EngineOptions::openTimeout counted from the open call, for
//    everything it waits on: the mix's rate, the file's reads and, for a song,
//    the SoundFont's load. An open not done by then fails with
//    MCIERR_OPEN_TIMEOUT and a later result is dropped with the opener's share
//    of it.
//  - One opener thread per element opened waits for the mix's rate, opens the
//    file, checks it is a regular file, reads the MP3's header
//    (Mp3Stream::open) or the whole song (MIDI, bounded by MidiFile's limits)
//    and, for a song, waits for the SoundFont's load. Its waits end at the
//    open's deadline; a read still held then is left to it, and its result
//    dropped. It shares its result with the UI thread under the open's lock
//    and keeps the core alive: nobody joins it.
//  - The output thread, one per engine from its first use (an element opened,
//    prepareSequencer, render, outputRate, waitForSoundFont), never reads a
//    file. It fixes the mix's rate: the first output's own (48000 when the
//    first attempt finds none), or EngineOptions::outputRate, or kOutputRate
//    when pulled. An output that has not answered 2 s after the start does not
//    hold anyone: whoever waits for the rate then (an opener, outputRate)
//    fixes it at 48000, and an output opened at another rate is replaced by
//    one opened at it. Whoever fixes the rate starts the SoundFont's load. The
//    thread then runs OutputKeeper, the output's one owner: it opens the
//    output, runs it while something sounds (a device plays, or a device's
//    end is mixed and not yet heard) and pauses it otherwise, retires one
//    that is lost or, while it runs, has asked for nothing for 2 s (5 s in
//    the first 5 s after a start, when a server may take its first buffer
//    and wait as long as that lasts; either limit counted from when half of
//    a long buffer has played, as a server holding it asks only then) and,
//    while none is open, tries again every 2 s; a server with no device
//    gives no output, so the same retry finds one that appears. The sound
//    server's buffer is short (200 ms) at every start; a start from silence
//    waits (250 ms at most, looking every 5 ms) until every playing ring
//    holds that much or all it has left, as the server takes it at once and
//    a pull cannot wait. The buffer grows to 2 s once
//    every playing device's ring holds that much and has more than 3.5 s
//    left to mix, so that the server and the player wake about once a
//    second; it is short again once a playing device has less than 2.5 s
//    left, so that what follows an end (a join, the window's next entry)
//    comes in step with what is heard; the thread then looks at the
//    output once a second (ten times a second while it is short, and with
//    an output that keeps no buffer). It follows what the UI thread asks of
//    what the output holds: a stop, a seek, a close of a device still heard,
//    or a play after what is held is only silence, drop it (flush, the
//    buffer short again); a volume change, or a pause while another device
//    plays on, render it again (rewrite, through the mixer's step back),
//    once the output runs. Every look it publishes how far the output has
//    been heard (the frames handed out less what the output holds), from
//    which the positions are told; where nothing is wanted of what it holds
//    (only the silence after the last end), it pauses and flushes it. A
//    retired output is closed on a closer thread of its own that nobody
//    waits for, so a close that hangs stops nothing else. An output's open
//    that hangs holds this thread (no sound, and devices closed meanwhile
//    are freed once it returns), never an open or a command. The thread
//    also frees closed devices and old mix lists once no mixer pass can
//    still see them, and last closes the output itself.
//  - One producer thread per device whose element is open, started once the UI
//    thread has taken the open's result, keeps the device's ring (FrameRing,
//    about 2.7 s ahead, and as much again kept behind the mixer for a
//    rewrite) filled ahead in batches: it fills the ring and sleeps until
//    woken, by the mixer once the ring is half empty, by a command or a
//    close (4 s at most; 100 ms while a song told to play waits for the
//    synthesiser; when pulled, 100 ms while playing and 250 ms otherwise,
//    as render wakes it too). An MP3 is decoded whatever its mode; a song
//    is synthesised only while it plays, or while it waits for another
//    element's end (playAfter) once that one, if a song, has made all of its
//    own sound, on the one shared synthesiser, under
//    the synthesiser's lock held for one batch at a time (at most 2048 events
//    or 5 ms of them, and 4096 frames). It follows every epoch change (a
//    rewind; a song's pause, stop, or loss of the synthesiser to another song)
//    by dropping the ring and starting again from the heard position. It holds
//    its device and the core by shared ownership and ends at its next look
//    once the device is closed or the engine goes: nothing waits for it. A
//    read held by a stalled share holds this thread alone: its device's ring
//    runs dry, the mixer gives silence for it, its position holds and it stays
//    Playing with nothing reported, while every other device plays on and a
//    close of it returns at once. A song whose events due at one instant take
//    longer to send than the sound they stand for holds the same way, and
//    gives the synthesiser up between batches.
//  - The mixer (Engine::Core::mix) runs on the output's callback (on the
//    libpulse output's mainloop thread, called with libpulse's own lock held;
//    on SDL's audio thread) or, when pulled, inside render. It takes no lock, allocates nothing, does no I/O
//    and never waits: it reads rings (lock-free), atomics and an immutable
//    list of devices published by the UI thread, counts the frames it hands
//    out into each device's position and marks a device stopped at its end;
//    a device chained to that one (playAfter) it marks playing there, by
//    compare-and-swap, and mixes from the next frame of the same block. The
//    UI thread clears a chain before it closes the device the chain names,
//    and a pass that read the chain before sees that device alive until it
//    ends (closed devices are freed once no pass can see them). It notes
//    where each device's frames went in its count of frames handed out, and
//    wakes a producer whose ring runs low (a semaphore's post, which neither
//    waits nor locks). Called by a rewrite before it pulls again, its step
//    back (on the same thread, under the same token) hands each device's
//    newest frames back to its ring and takes them off its position, never
//    behind a device's natural end (a join is never rewritten), nor further
//    than a device's ring keeps or its unbroken run of frames reaches (a
//    song paused meanwhile is synthesised again from the position so moved
//    back), and puts the limiter back to its level at that frame.
//    The callback reaches it through OutputKeeper's shim, which keeps the core
//    alive for the pass (a weak reference locked per pass, never a bare
//    pointer), gives silence once its output is retired, and takes the mix
//    token without waiting (test-and-set): a retired output's pass still
//    running as its replacement starts makes the replacement give silence for
//    that block. One pass at a time thus owns the mixer's members. Should a
//    retired output's callback hold the last share of the core (the engine
//    gone and its closer still hung), the core is freed on that callback.
//  - render is not the mixer: it is a UI-thread call standing for the output.
//    It takes the result of every open, waits (at most the open's deadline)
//    for a device told to play while opening, waits for every playing device's
//    producer to have the block ready (under the producers' progress lock, at
//    most 30 s, giving silence for a producer that has made nothing for 2 s),
//    then calls the mixer.
//  - The SoundFont loader, started once the rate is fixed, makes the
//    synthesiser and loads the SoundFont, then ends. It owns its state with
//    the synthesiser's owner (shared), so nobody joins it: an engine gone
//    meanwhile leaves the loader to free what it made. Two engines' loads
//    never overlap (FluidSynth's globals). A program that has not used the
//    engine yet (see the output thread) carries none of its threads, nor the
//    synthesiser.
//  - One scan thread per MP3 element counts its frames on a descriptor and a
//    reader of its own and publishes the count (an atomic). Closing the
//    element cancels it between two reads without waiting for it.
// No lock of the engine's is held across an output's open or close; the
// libpulse output's run, pause, flush, rewrite, buffer length and latency
// take libpulse's lock for a few calls, on the output thread. SDL's
// output holds sdlAudioLock over its own open and close (SDL's audio globals),
// and so does the SoundFont loader while FluidSynth makes its settings, which
// list SDL's devices: an SDL open that hangs can hold a song's open, until the
// open's deadline.
// The engine's destructor closes nothing itself: it marks every device closed,
// hands them to the output thread and asks every thread to end. It waits 100
// ms for all of them, and then at most 1 s in all for those that are not in a
// read of a file. The output thread, ending, closes the output (no callback
// mixes after it) and lets every device go; one whose producer is still held
// goes with that producer. A thread held in a read of a stalled file, or in an
// output's open or close that hangs, is left behind: it keeps the core (and
// what it holds) alive until it returns, or until the process ends.
// A pause or stop keeps different things for the two kinds of element. An
// MP3's keeps its epoch: the ring and the decoder stay, play or resume goes on
// with the very next frame, and frames the mixer counted while the command
// landed are not lost. What the output holds of a paused device is kept:
// paused with it when nothing else plays (the sound server keeps it), or
// handed back to its ring when another device plays on; a stop drops it
// (the position then stands where the mixer stopped counting). A pause of a
// device whose end is mixed and not yet heard pauses with it the device a
// join started after it, and play or resume of it resumes both. A song's
// pause or stop moves the epoch on: its ring is dropped and play or resume
// starts the synthesiser again at the heard position, with the song's
// programs and controllers as they stand there and no note carried
// over, as a MIDI sequencer releases its notes at a pause (the synthesiser had
// also run ahead of the heard position by the ring's length). A song whose
// synthesiser another song takes over is stopped where it stands.
// A song's end is its last event plus what the synthesiser still sounds: at
// the last event every note is let go, and the song goes on until it first
// stays below -54 dBFS for 5 ms, 3 s at most; its position holds one short
// of its length meanwhile. An MP3's end is its last decoded frame, its encoder's delay and
// padding trimmed.
// Position counts the frames handed to the output less what the output still
// holds of the device, as the output thread last told it and run on since
// at the mix's rate (never past what was handed out): it follows what is
// heard within the output thread's look (with the sound server's output;
// with SDL, which keeps no count, it may lead by SDL's 93 ms). A device
// whose end is mixed stays Playing (or Paused, by a pause meanwhile) until
// that end is heard; then it is stopped and its position equals the length
// exactly; a command that leaves the end (a stop, a seek) ends that at once.
// A command is heard at once (rewinds and a song's pauses drop the ring; what
// the output holds is dropped or rendered again as above), at worst one short
// output buffer later. At a join (playAfter) what the output holds is the
// first element's last frames, then the second's first ones: the first
// stays Playing until its end is heard, the second's position stays 0 until
// then, and both meet the sound from there. Lengths and positions never
// exceed INT32_MAX
// ms: longer songs are invalid files, and an MP3's estimated length is never
// taken for its end (the end is where decoding stops).

#include "audio/AudioOutput.h"
#include "platform/mci/Mci.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace audio {

// MCI audio volume (1..1000) to linear gain: 1000 is unity, 1 is -60 dB,
// evenly spaced in decibels between; 0 is silence.
float volumeToGain(std::uint32_t volume);

struct EngineOptions {
    // False: no output is ever opened; elements that must sound open
    // without one and the owner pulls the sound with Engine::render()
    // (tests, benchmarks).
    bool sdlOutput = true;
    // SoundFonts tried in order; empty means the system's General MIDI
    // SoundFont and then any other installed one.
    std::vector<std::string> soundFonts;
    // The rate the engine mixes at. 0: the first output's own rate (48000
    // when none is there at first); pulled, kOutputRate.
    int outputRate = 0;
    // Test seam: opens the output in place of the default one (when
    // sdlOutput, which says whether any output is opened).
    OutputFactory output;
    // Test seam: runs before each read of an element's file, given its path
    // (to stand for a slow or stalled disk): on the opener before it opens
    // the file, on the element's producer before each read of an MP3.
    std::function<void(const std::string &path)> beforeRead;
    // How long an open may take, from the open call to the element ready to
    // play (its reads, the wait for the mix's rate and, for a song, for the
    // SoundFont), before it fails.
    std::chrono::milliseconds openTimeout{5000};
};

// What the engine has counted since it started.
struct EngineStats {
    std::uint64_t callbacks = 0;      // mixer passes
    std::uint64_t underrunFrames = 0; // frames a playing device had not ready in time
    std::uint64_t outputsOpened = 0;  // outputs opened, replacements included
};

class Engine final : public platform::Mci, public platform::MidiOut {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine() override;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    platform::MciError open(platform::MciDeviceType type, const std::string &element, std::uint16_t &id) override;
    platform::MciError openResult(std::uint16_t id) override;
    platform::MciError close(std::uint16_t id) override;
    void prepareSequencer() override;
    platform::MciError play(std::uint16_t id) override;
    platform::MciError pause(std::uint16_t id) override;
    platform::MciError resume(std::uint16_t id) override;
    platform::MciError stop(std::uint16_t id) override;
    platform::MciError seekToStart(std::uint16_t id) override;
    platform::MciError seekToEnd(std::uint16_t id) override;
    platform::MciError position(std::uint16_t id, std::uint32_t &ms) override;
    platform::MciError length(std::uint16_t id, std::uint32_t &ms) override;
    platform::MciError mode(std::uint16_t id, platform::MciMode &mode) override;
    platform::MciError setAudioVolume(std::uint16_t id, std::uint32_t volume) override;
    std::string errorString(platform::MciError code) override;
    bool chains() const override { return true; }
    platform::MciError playAfter(std::uint16_t current, std::uint16_t next) override;

    // Every device number addresses the one synthesiser output.
    std::uint32_t midiOutGetVolume(std::uint32_t device, std::uint32_t *word) override;
    std::uint32_t midiOutSetVolume(std::uint32_t device, std::uint32_t word) override;

    // Without an output: mixes every playing device into `out` (interleaved
    // stereo, `frames` frames at outputRate()), overwriting it, after waiting
    // for the producers to have the sound ready (and for the open of a device
    // told to play while opening). Called on the UI thread: it stands for
    // the output and reads the device table.
    void render(float *out, int frames);

    // Blocks until the length of an MP3 element is exact (its scan is done),
    // with no limit: for tests and benchmarks, never called by the program.
    void waitForExactLength(std::uint16_t id);
    // Blocks until the SoundFont's load has ended (at most 30 s past the
    // rate being fixed).
    void waitForSoundFont();

    EngineStats stats() const;
    // The rate of the mix, of render()'s frames and of the output (waits for
    // it to be fixed: at most until 2 s after the engine's start).
    int outputRate();
    // True once the engine has started while no output is open (none found
    // at start, the last one lost and none found since, or one still
    // opening). The engine keeps trying; devices keep their place meanwhile.
    bool outputMissing() const;

private:
    struct Device;
    struct Opening;
    struct Core;

    Device *find(std::uint16_t id);
    void settle(const std::shared_ptr<Device> &d);
    void publish(std::shared_ptr<Device> closed);
    void start();
    template <class Change> platform::MciError transport(std::uint16_t id, bool needsElement, Change &&change);
    void takeSynth(Device &d);
    void leave(Device &d);
    void takeBack(Device &a, bool renew);
    void pauseWith(Device &d);
    void resumeWith(Device &d);
    void resumeAt(Device &d);
    void unchain(Device &d);
    void waitForSound(int frames);

    // ---- UI thread.
    std::shared_ptr<Core> core_; // what the other threads share, kept alive by them
    std::map<std::uint16_t, std::shared_ptr<Device>> devices_;
    std::uint16_t lastId_ = 0;
    bool started_ = false;         // the output thread runs
    Device *synthOwner_ = nullptr; // the sequencer element that last took the synthesiser
};

} // namespace audio

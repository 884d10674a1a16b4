// The engine's life and its devices', on the UI thread: the table of
// devices, opens and their results, closes, and what the window reads
// (position, length, mode, a read error that cut the element).
//
// The output thread begins with the first use of the engine (an element
// opened, prepareSequencer, render), not with the program, and the
// SoundFont's load once a song may play (prepareSequencer, a MIDI element
// opened): a window that has not played yet, or plays only MP3s, keeps
// neither the synthesiser (some 15 MB) nor the CPU its load takes. The
// SoundFont loader, started once the rate is fixed, makes the synthesiser
// and loads the SoundFont, then ends. It owns its state with the
// synthesiser's owner (shared), so nobody joins it: an engine gone meanwhile
// leaves the loader to free what it made. Two engines' loads never overlap
// (FluidSynth's globals), and the loader holds sdlAudioLock while FluidSynth
// makes its settings, which list SDL's devices: an SDL open that hangs can
// hold a song's open, until the open's deadline. One scan thread per MP3
// element counts its frames on a descriptor and a reader of its own and
// publishes the count (an atomic); closing the element cancels it between
// two reads without waiting for it.
//
// The engine's destructor closes nothing itself: it marks every device
// closed, hands them to the output thread and asks every thread to end. It
// waits 100 ms for all of them, and then at most 1 s in all for those that
// are not in a read of a file. The output thread, ending, closes the output
// (no callback mixes after it) and lets every device go; one whose producer
// is still held goes with that producer. A thread held in a read of a
// stalled file, or in an output's open or close that hangs, is left behind:
// it keeps the core (and what it holds) alive until it returns, or until the
// process ends.
//
// Position counts the frames handed to the output less what the output
// still holds of the device, as the output thread last told it and run on
// since at the mix's rate (never past what was handed out): it follows what
// is heard within the output thread's look (with the sound server's output;
// with SDL, which keeps no count, it may lead by SDL's 93 ms). A device whose
// end is mixed stays Playing (or Paused, by a pause meanwhile) until that end
// is heard; then it is stopped and its position equals the length exactly; a
// command that leaves the end (a stop, a seek) ends that at once.
#include "audio/EngineCore.h"

#include "audio/OutputPolicy.h"
#include "platform/DetachedThread.h"
#include "platform/mci/MediaKind.h"

#include <bit>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kQuitWait = 1s;     // the destructor's wait, in all, for the engine's threads
constexpr auto kReadGrace = 100ms; // and for those in a read of a file (a healthy read ends well within it)
constexpr auto kRateLimit = 2s;    // after the engine starts, the mix's rate is fixed without the output

std::size_t aheadFrames(int rate)
{
    return std::bit_ceil(std::size_t(std::int64_t(rate) * policy::kRingAhead.count() / 1000));
}

} // namespace

Engine::Engine(EngineOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

// The output thread begins with the first use of the engine (an element
// opened, prepareSequencer, render), not with the program. False when the
// system gives no thread for it: the next use tries again.
bool Engine::start()
{
    if (started_)
        return true;
    core_->rateDeadline = Clock::now() + kRateLimit;
    core_->threadBegins();
    if (!platform::startDetached([core = core_] { core->runOutput(); })) {
        core_->threadEnds();
        return false;
    }
    started_ = true;
    return true;
}

Engine::~Engine()
{
    std::vector<Core::Retired> all;
    for (auto &entry : devices_) {
        entry.second->closed = true;
        entry.second->wakeProducer();
        all.push_back(Core::Retired{std::move(entry.second), nullptr, 0});
    }
    devices_.clear();
    if (!started_)
        return; // no thread ever saw a device
    std::unique_lock<std::mutex> lock(core_->queueMutex);
    for (Core::Retired &r : all)
        core_->retired.push_back(std::move(r));
    core_->quit = true;
    core_->quitting = true;
    core_->wake.notify_all();
    // A read that has not come back within the grace is stalled: its thread
    // is not waited for any more. Nor, past the limit, an output's open or
    // close that hangs. Either finishes on its own (or is ended with the
    // process): it keeps the core, and what it holds goes when it returns.
    const auto since = Clock::now();
    Core &core = *core_;
    if (!core.ended.wait_until(lock, since + kReadGrace, [&] { return core.threads == 0; }))
        core.ended.wait_until(lock, since + kQuitWait, [&] { return core.threads == core.reading; });
}

Engine::Device *Engine::find(std::uint16_t id)
{
    role::expect(role::Ui, "the device table");
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return nullptr;
    settle(it->second);
    return it->second.get();
}

// Takes the opener's result once it is there, or fails the open once its
// deadline has passed (a later result is dropped with the opener's share).
// An element now open is published to the mixer and gets its producer.
void Engine::settle(const std::shared_ptr<Device> &dp)
{
    role::expect(role::Ui, "an open's result");
    Device &d = *dp;
    if (!d.opening)
        return;
    {
        std::lock_guard<std::mutex> lock(d.opening->mutex);
        if (d.opening->done) {
            d.openError = d.opening->error;
            d.rate = d.opening->rate;
            d.mp3 = std::move(d.opening->mp3);
            d.song = std::move(d.opening->song);
        } else if (Clock::now() >= d.opening->deadline) {
            d.openError = MCIERR_OPEN_TIMEOUT;
        } else {
            return;
        }
    }
    d.opening.reset();
    if (d.openError)
        return;
    if (d.mp3 && (core_->options.beforeRead || core_->options.readFault)) {
        d.readHook = [options = &core_->options, path = d.path](std::int64_t offset) {
            if (options->beforeRead)
                options->beforeRead(path);
            return options->readFault ? options->readFault(path, offset) : 0;
        };
        d.mp3->setReadHook(&d.readHook); // the producer alone reads: the device outlives it
    }
    d.scratch.resize(std::size_t(Core::kChunk) * 2);
    d.ring = std::make_unique<FrameRing>(2 * aheadFrames(d.rate), aheadFrames(d.rate));
    // Its producer first: an element the system gives no thread for fails
    // its open, before the mixer could see it.
    core_->threadBegins();
    if (!platform::startDetached([core = core_, dp] { Core::produce(core, dp); })) {
        core_->threadEnds();
        d.openError = MCIERR_OUT_OF_MEMORY;
        d.ring.reset();
        d.mp3.reset();
        d.song.reset();
        return;
    }
    publish(nullptr);
}

// Publishes a mix list of the devices now in the table, and hands the
// output thread the device just closed (to let go once the mixer cannot
// see it, with the old list).
void Engine::publish(std::shared_ptr<Device> closed)
{
    role::expect(role::Ui, "the mix list published");
    auto list = std::make_unique<Core::MixList>();
    for (const auto &entry : devices_)
        if (entry.second->ring)
            list->devices.push_back(entry.second.get());
    Core::Retired old{std::move(closed), std::unique_ptr<const Core::MixList>(core_->mixList.exchange(list.release()))};
    old.mixing = core_->mixing.load();
    {
        std::lock_guard<std::mutex> lock(core_->queueMutex);
        core_->retired.push_back(std::move(old));
        core_->woken = true;
    }
    core_->wake.notify_one();
}

MciError Engine::open(MciDeviceType type, const std::string &element, std::uint16_t &id)
{
    id = 0;
    auto d = std::make_shared<Device>();
    if (type == MciDeviceType::AutoSelect) {
        if (element.empty())
            return MCIERR_NO_ELEMENT;
        switch (mediaKindOf(element)) {
        case MediaKind::Mpeg: d->sequencer = false; break;
        case MediaKind::Midi: d->sequencer = true; break;
        case MediaKind::None: return MCIERR_NO_DEVICE_FOR_TYPE;
        }
    } else {
        d->sequencer = true;
    }
    if (!element.empty()) {
        d->path = element;
        // An element to sound: the first use (the window's own device at
        // start has none). Without a thread for the output or for the open,
        // the open fails as any other (openResult).
        if (start()) {
            d->opening = std::make_shared<Opening>(element, d->sequencer, Clock::now() + core_->options.openTimeout);
            core_->threadBegins();
            if (!platform::startDetached([core = core_, job = d->opening] { Core::open(core, job); })) {
                core_->threadEnds();
                d->opening.reset();
            }
        }
        if (!d->opening)
            d->openError = MCIERR_OUT_OF_MEMORY;
    }
    do {
        ++lastId_;
    } while (lastId_ == 0 || devices_.count(lastId_));
    d->id = lastId_;
    devices_.emplace(d->id, std::move(d));
    id = lastId_;
    return MCI_OK;
}

MciError Engine::openResult(std::uint16_t id)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    return d->opening ? MCIERR_OPEN_PENDING : d->openError;
}

void Engine::prepareSequencer()
{
    start();
    core_->wantSongs();
}

MciError Engine::close(std::uint16_t id)
{
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return MCIERR_INVALID_DEVICE_ID;
    std::shared_ptr<Device> doomed = std::move(it->second);
    devices_.erase(it);
    // Started by a join whose first element's end is still to be heard:
    // only its own frames go from what the output holds (a rewrite from
    // that end on), and the first element ends at its own last frame.
    const bool joinedUnheard = doomed->after && doomed->after->endOut.load() > core_->heardNow();
    doomed->closed.store(true); // from here no mixer pass joins it, nor anything after it
    unchain(*doomed);
    takeBack(*doomed, false);
    for (auto &entry : devices_)
        if (entry.second->after == doomed.get())
            unchain(*entry.second);
    if (synthOwner_ == doomed.get())
        synthOwner_ = nullptr;
    for (auto &entry : devices_)
        if (entry.second->pausedWith == doomed.get())
            entry.second->pausedWith = nullptr;
    doomed->opening.reset(); // an opener still reading frees its result itself
    doomed->wakeProducer();  // its producer ends at its next look, never waited for
    if (doomed->ring && core_->holdsUnheard(*doomed))
        core_->askOutput(joinedUnheard ? Core::kRewrite : Core::kDrop); // a close while it sounds is heard at once
    if (doomed->ring)
        publish(std::move(doomed)); // let go once the mixer cannot see it (its scan is told to stop)
    return MCI_OK;                  // one no other thread saw goes at once
}

MciError Engine::position(std::uint16_t id, std::uint32_t &ms)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->positionMs(core_->heardState(*d)));
    return MCI_OK;
}

MciError Engine::length(std::uint16_t id, std::uint32_t &ms)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->lengthMs());
    return MCI_OK;
}

MciError Engine::readError(std::uint16_t id)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    // An error of an earlier pass is gone with it (a move to the start
    // reads the file anew).
    const std::uint32_t error = d->readError.load();
    return (error >> 16) == Play::of(d->state.load()).epoch ? error & 0xFFFF : MCI_OK;
}

MciError Engine::mode(std::uint16_t id, MciMode &mode)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    mode = core_->heardState(*d).mode;
    return MCI_OK;
}

void Engine::waitForExactLength(std::uint16_t id)
{
    if (Device *d = find(id); d && d->mp3)
        d->mp3->waitForScan();
}

void Engine::waitForSoundFont()
{
    start();
    core_->wantSongs();
    core_->waitRate(Clock::time_point::max()); // the load starts once the rate is fixed
    core_->synth.waitLoaded(Clock::now() + kRenderWait);
}

int Engine::outputRate()
{
    start();
    return core_->waitRate(Clock::time_point::max()); // bounded by the rate's own limit
}

bool Engine::outputMissing() const
{
    return started_ && core_->keeper.missing();
}

EngineStats Engine::stats() const
{
    EngineStats s;
    s.callbacks = core_->callbacks.load();
    s.underrunFrames = core_->underrunFrames.load();
    s.outputsOpened = core_->keeper.opened();
    s.soundFontAsked = core_->synth.asked();
    return s;
}

} // namespace audio

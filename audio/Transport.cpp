// The transport commands and joins, on the UI thread. A command changes a
// device's state word (position, mode, end, epoch: one atomic, changed by
// compare-and-swap), wakes the device's producer and the output thread and
// returns; it is heard at once (rewinds and a song's pauses drop the ring;
// what the output holds is dropped or rendered again as below), at worst one
// short output buffer later.
//
// A pause or stop keeps different things for the two kinds of element. An
// MP3's keeps its epoch: the ring and the decoder stay, play or resume goes on
// with the very next frame, and frames the mixer counted while the command
// landed are not lost. What the output holds of a paused device is kept:
// paused with it when nothing else plays (the sound server keeps it), or
// handed back to its ring when another device plays on; a stop drops it (the
// position then stands where the mixer stopped counting). A song's pause or
// stop moves the epoch on: its ring is dropped and play or resume starts the
// synthesiser again at the heard position, with the song's programs and
// controllers as they stand there and no note carried over, as a MIDI
// sequencer releases its notes at a pause (the synthesiser had also run
// ahead of the heard position by the ring's length). A song that plays takes
// the one synthesiser from every other song that sounds, which is stopped
// where it stands.
//
// At a join (playAfter) what the output holds is the first element's last
// frames, then the second's first ones: the first stays Playing until its
// end is heard, the second's position stays 0 until then, and both meet the
// sound from there. A command given meanwhile acts on what is heard, the
// first: a pause pauses it and the device its join started (resumed with
// it, so the resume goes on with the same frames); a stop, a seek or a close
// of it takes the join back (takeBack): the second goes back to its first
// frame, stopped, waiting for the first's end again unless the first is
// closed, and what the output holds is dropped; a close of the second
// rewrites only its own frames, so the first ends at its own last frame.
#include "audio/EngineCore.h"

#include <algorithm>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The frame of every transport command: find the device, check that it has
// (or is opening) an element where the command needs one, change its state,
// then let its producer and the output thread follow.
template <class Change> MciError Engine::transport(std::uint16_t id, bool needsElement, Change &&change)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (needsElement && d->openError)
        return d->openError;
    if (needsElement && !d->hasElement() && !d->opening)
        return MCIERR_NO_ELEMENT;
    unchain(*d); // a command to a device waiting for another's end cancels the wait
    const MciError result = change(*d);
    d->wakeProducer();
    if (started_)
        core_->wakeOutput();
    return result;
}

// No device starts `d` at its end any more, and it makes nothing ahead.
void Engine::unchain(Device &d)
{
    role::expect(role::Ui, "a device's wait for another's end");
    if (!d.after)
        return;
    Device *expected = &d;
    d.after->chain.compare_exchange_strong(expected, nullptr);
    d.after = nullptr;
    d.primed = false;
    std::lock_guard<std::mutex> lock(d.wakeMutex);
    d.follows.reset();
}

MciError Engine::playAfter(std::uint16_t current, std::uint16_t next)
{
    Device *c = find(current);
    if (!c)
        return MCIERR_INVALID_DEVICE_ID;
    if (next == 0) {
        if (Device *old = c->chain.load())
            unchain(*old);
        return MCI_OK;
    }
    const auto it = devices_.find(next);
    if (it == devices_.end())
        return MCIERR_INVALID_DEVICE_ID;
    settle(it->second);
    Device &n = *it->second;
    if (&n == c)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (n.opening)
        return MCIERR_OPEN_PENDING;
    if (n.openError)
        return n.openError;
    if (!n.hasElement())
        return MCIERR_NO_ELEMENT;
    const Play p = Play::of(n.state.load());
    if (p.mode != MciMode::Stopped || p.atEnd || p.heard != 0)
        return MCIERR_UNSUPPORTED_FUNCTION; // only a device at its start waits
    if (Device *old = c->chain.load())
        unchain(*old);
    unchain(n);
    n.after = c;
    {
        std::lock_guard<std::mutex> lock(n.wakeMutex);
        n.follows = c->song ? devices_.at(current) : nullptr;
    }
    n.primed = true;
    c->chain.store(&n, std::memory_order_release);
    n.wakeProducer();
    return MCI_OK;
}

MciError Engine::play(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.atEnd && now.mode == MciMode::Paused) {
            resumeAt(d); // paused before its end was heard: the end goes on
            return MCI_OK;
        }
        if (now.atEnd || now.mode == MciMode::Playing)
            return MCI_OK; // at the end nothing is left to play: it stays stopped there
        if (d.sequencer)
            takeSynth(d);
        update(d.state, [](Play &p) {
            if (!p.atEnd)
                p.mode = MciMode::Playing;
        });
        // What the output holds past the last end heard is the silence
        // mixed since: dropped, so that this device is heard at once.
        if (started_ && std::none_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
                const Device &other = *entry.second;
                return other.ring && (core_->holdsUnheard(other) || other.endOut.load() > core_->heardNow());
            }))
            core_->askOutput(Core::kDrop);
        return MCI_OK;
    });
}

MciError Engine::pause(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        // Its end mixed but not yet heard: it still plays as far as anyone
        // can tell, and pauses there (the output keeps its last frames).
        bool atUnheardEnd = false;
        update(d.state, [&](Play &p) {
            atUnheardEnd = p.mode == MciMode::Stopped && p.atEnd && d.endOut.load() > core_->heardNow();
            if (atUnheardEnd)
                p.mode = MciMode::Paused;
            if (p.mode != MciMode::Playing)
                return;
            p.mode = MciMode::Paused;
            if (d.sequencer)
                ++p.epoch; // the synthesiser ran ahead: resume from what was heard
        });
        if (atUnheardEnd)
            pauseWith(d);
        // Alone, it is paused with the output, which keeps what it holds;
        // while another plays on, its frames there are taken back.
        if (core_->holdsUnheard(d) && std::any_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
                return entry.second.get() != &d && Play::of(entry.second->state.load()).mode == MciMode::Playing;
            }))
            core_->askOutput(Core::kRewrite);
        return MCI_OK;
    });
}

MciError Engine::resume(std::uint16_t id)
{
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.mode == MciMode::Stopped)
            return MCIERR_UNSUPPORTED_FUNCTION; // only a pause can be resumed
        if (now.mode == MciMode::Paused)
            resumeAt(d);
        return MCI_OK;
    });
}

void Engine::resumeAt(Device &d)
{
    if (d.sequencer)
        takeSynth(d);
    update(d.state, [](Play &p) {
        if (p.mode == MciMode::Paused)
            p.mode = MciMode::Playing;
    });
    resumeWith(d);
}

// A device paused while its end was still to be heard takes with it the
// device a join started after it (what is heard next): paused with it, and
// resumed with it, so that the pause is heard at once and the resume goes
// on with the same frames.
void Engine::pauseWith(Device &d)
{
    std::atomic_thread_fence(std::memory_order_seq_cst); // see Core::join
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (o.after != &d || Play::of(o.state.load()).mode != MciMode::Playing)
            continue;
        update(o.state, [&](Play &p) {
            if (p.mode != MciMode::Playing)
                return;
            p.mode = MciMode::Paused;
            if (o.sequencer)
                ++p.epoch;
        });
        o.pausedWith = &d;
        o.wakeProducer();
    }
}

void Engine::resumeWith(Device &d)
{
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (o.pausedWith != &d)
            continue;
        o.pausedWith = nullptr;
        if (o.sequencer)
            takeSynth(o);
        update(o.state, [](Play &p) {
            if (p.mode == MciMode::Paused)
                p.mode = MciMode::Playing;
        });
        o.wakeProducer();
    }
}

// A command that leaves what the output holds of a device behind: its
// natural end is not to be heard any more, and the held frames are dropped.
void Engine::leave(Device &d)
{
    d.endOut = -1;
    if (d.ring && core_->holdsUnheard(d))
        core_->askOutput(Core::kDrop);
}

// A command has moved `a` (a stop, a seek, a close) while its end may be
// mixed and not yet heard: the device a join started after it is then not
// heard yet either, though the mixer has counted its first frames. It goes
// back to its first frame, stopped, and waits for a's end again when
// `renew` (what the command left of a, played on to its end, starts it as
// before); what the output holds of it is dropped. One whose start has
// been heard is what plays now: it is left as it is. Called once the
// command has changed a's word, after a fence: the mixer's join writes the
// other word, fences and reads a's, so one of the two always sees the other.
void Engine::takeBack(Device &a, bool renew)
{
    role::expect(role::Ui, "a device's join");
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (auto &entry : devices_) {
        Device &b = *entry.second;
        if (b.after != &a || !b.ring)
            continue;
        const Play now = Play::of(b.state.load());
        if (now.mode != MciMode::Stopped || now.atEnd || now.heard != 0) {
            if (core_->heardState(b).heard > 0)
                continue; // its start has been heard
            update(b.state, [](Play &p) {
                p.mode = MciMode::Stopped;
                p.heard = 0;
                p.atEnd = false;
                ++p.epoch; // made again from its first frame
            });
            b.endOut = -1;
            b.pausedWith = nullptr;
            b.snapGain = true;
            if (core_->holdsUnheard(b))
                core_->askOutput(Core::kDrop);
            b.wakeProducer();
        }
        if (renew)
            a.chain.store(&b, std::memory_order_release);
    }
}

// A command that leaves what the output holds of a device behind (a stop, a
// seek): its word changes as `change` says, and a join started after it and
// not yet heard is taken back before the output is asked to drop what it
// holds (once dropped, all of it would count as heard).
template <class Change> MciError Engine::leaveWith(std::uint16_t id, Change &&change)
{
    return transport(id, false, [&](Device &d) -> MciError {
        update(d.state, [&](Play &p) { change(d, p); });
        takeBack(d, true);
        leave(d);
        return MCI_OK;
    });
}

MciError Engine::stop(std::uint16_t id)
{
    return leaveWith(id, [](const Device &d, Play &p) {
        if (d.sequencer && p.mode != MciMode::Stopped)
            ++p.epoch;
        p.mode = MciMode::Stopped;
    });
}

MciError Engine::seekToStart(std::uint16_t id)
{
    return leaveWith(id, [this](const Device &d, Play &p) {
        p.mode = MciMode::Stopped;
        p.heard = 0;
        p.atEnd = false;
        ++p.epoch; // its producer starts the element again
        if (synthOwner_ == &d)
            synthOwner_ = nullptr;
    });
}

MciError Engine::seekToEnd(std::uint16_t id)
{
    return leaveWith(id, [](const Device &d, Play &p) {
        if (d.sequencer && p.mode != MciMode::Stopped)
            ++p.epoch;
        p.mode = MciMode::Stopped;
        p.atEnd = true;
    });
}

void Engine::takeSynth(Device &d)
{
    role::expect(role::Ui, "the synthesiser's owner");
    // One synthesiser: the sequencer element that plays takes it over from
    // every other one that sounds (the one that took it last, or one a join
    // started), which stops where it is.
    for (auto &entry : devices_) {
        Device &o = *entry.second;
        if (&o == &d || !o.sequencer)
            continue;
        const Play p = Play::of(o.state.load());
        if (&o != synthOwner_ && p.mode == MciMode::Stopped)
            continue;
        if (!p.atEnd)
            leave(o); // what the output holds of it is not heard any more (an end is)
        update(o.state, [](Play &q) {
            if (q.mode != MciMode::Stopped) {
                q.mode = MciMode::Stopped;
                ++q.epoch;
            }
        });
        o.wakeProducer();
    }
    synthOwner_ = &d;
}

MciError Engine::setAudioVolume(std::uint16_t id, std::uint32_t volume)
{
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (d->sequencer)
        return MCIERR_UNSUPPORTED_FUNCTION;
    d->gain = volumeToGain(volume); // a playing device ramps to it over its next block
    if (Play::of(d->state.load()).mode != MciMode::Playing)
        d->snapGain = true; // one that is not starts at it, without a ramp
    if (d->ring && core_->holdsUnheard(*d))
        core_->askOutput(Core::kRewrite); // heard at once, not after what the output holds
    return MCI_OK;
}

std::uint32_t Engine::midiOutGetVolume(std::uint32_t, std::uint32_t *word)
{
    if (!word)
        return 1;
    *word = core_->midiVolume;
    return 0;
}

std::uint32_t Engine::midiOutSetVolume(std::uint32_t, std::uint32_t word)
{
    core_->midiVolume = word; // read by the mixer at its next block
    if (started_ && std::any_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
            return entry.second->song && core_->holdsUnheard(*entry.second);
        }))
        core_->askOutput(Core::kRewrite);
    return 0;
}

} // namespace audio

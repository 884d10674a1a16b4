// The list's intent and the transport: the desktop's play, pause, stop, next
// and previous, and what a press of the bar means.
#include "playback/Sequencer.h"

namespace playback {

using platform::MediaDevice;

void Sequencer::intend(State state)
{
    if (state == intent_)
        return;
    intent_ = state;
    emit stateChanged();
}

Sequencer::State Sequencer::state() const
{
    return running() ? intent_ : State::Stopped;
}

// What a press of the bar did to the device is what the list means from
// now on. Play and Previous play (Previous's post-click plays the entry
// again); Next leaves the entry at its end, for the tick to play the one
// after, also from paused; Stop stops. Pause toggles by the device's mode:
// it means only what it did, and nothing where it did nothing (an entry at
// its end, opening, or not yet started).
void Sequencer::barPressed(MediaDevice::TMPBtnType button)
{
    if (!player_)
        return;
    switch (button) {
    case MediaDevice::btPlay:
    case MediaDevice::btPrev: intend(State::Playing); break;
    case MediaDevice::btNext:
        intend(State::Playing);
        // The entry still opening has no end to be moved to yet: it is
        // passed over as one that has ended.
        if (opening_) {
            opening_.reset();
            skipOpening_ = true;
        }
        break;
    case MediaDevice::btStop: intend(State::Stopped); break;
    case MediaDevice::btPause:
        if (player_->Mode() == MediaDevice::mpPaused)
            intend(State::Paused);
        else if (player_->Mode() == MediaDevice::mpPlaying)
            intend(State::Playing);
        break;
    default: break;
    }
}

// The entry has started: not still opening (nor open and not yet seen by
// the tick), and not at its end.
bool Sequencer::started() const
{
    return player_->DeviceID() != 0 && !opening_ && player_->Position() < player_->Length();
}

void Sequencer::play()
{
    if (!running())
        return;
    catchUp();
    intend(State::Playing);
    if (started() && player_->Mode() != MediaDevice::mpPlaying)
        player_->Click(MediaDevice::btPlay);
}

void Sequencer::pause()
{
    if (!running())
        return;
    catchUp();
    intend(State::Paused);
    if (started() && player_->Mode() == MediaDevice::mpPlaying)
        player_->Click(MediaDevice::btPause);
}

bool Sequencer::stop()
{
    if (!running())
        return false;
    catchUp();
    intend(State::Stopped);
    // An entry that has started is stopped and put back to its start, where
    // the tick holds it. One at its end is replaced by the tick with the
    // next, which stays stopped at its start; so does one still opening.
    if (!started())
        return false;
    player_->Click(MediaDevice::btStop);
    player_->Rewind();
    return true;
}

// A load starts the entry it opens as the list intends, also when its file
// takes a few ticks to open.
Sequencer::Skip Sequencer::load()
{
    if (!loadNext() && !opening_)
        return Skip::Nothing; // reported as any failed load; the tick goes on
    emit progress(player_->Position());
    return Skip::Moved;
}

Sequencer::Skip Sequencer::next()
{
    if (!running())
        return Skip::Nothing;
    catchUp();
    return load();
}

Sequencer::Skip Sequencer::previous()
{
    if (!running())
        return Skip::Nothing;
    catchUp();
    const State before = state();
    // An entry still opening, or passed over while it opened, has not been
    // played: Previous goes back from it.
    if (player_->DeviceID() != 0 && !opening_ && !skipOpening_ && player_->Position() >= RestartAfterMs) {
        // Seeking leaves the device stopped at the start.
        player_->Rewind();
        if (before != State::Stopped)
            player_->Play();
        if (before == State::Paused)
            player_->Pause();
        emit progress(player_->Position());
        return Skip::Rewound;
    }
    list_->stepBack();
    return load();
}

} // namespace playback

#include "playback/Sequencer.h"

#include "playback/TrackText.h"

#include <QScopeGuard>

namespace playback {

using platform::EMCIDeviceError;
using platform::MediaPlayer;

Sequencer::Sequencer(MediaPlayer *player, playlist::PlayList *list, QTimer *tick, QObject *parent)
    : QObject(parent)
    , player_(player)
    , list_(list)
    , tick_(tick)
{ }

void Sequencer::start()
{
    if (list_->count() == 0) {
        emit emptyListRefused();
        return;
    }
    list_->restart();
    firstLoad_ = true;
    loadFailuresInRow_ = 0;
    reported_.clear();
    {
        const auto firstLoadOver = qScopeGuard([this] { firstLoad_ = false; });
        // Reopen what the player was set to (before the first start the
        // sequencer without element, later the entry loaded last), which
        // closes whatever it holds. When that entry cannot be opened any
        // more (it failed before, or its file has gone), take the sequencer
        // without element instead: the tick below closes it at once anyway,
        // and the list must stay startable.
        try {
            player_->Open();
        } catch (const EMCIDeviceError &) {
            player_->setFileName(QString());
            player_->setDeviceType(MediaPlayer::dtSequencer);
            player_->Open();
        }
        // Our own tick: FirstLoad makes it load and start entry 0.
        tick();
    }

    player_->setAutoEnable(false);
    player_->setEnabled(true);
    // The entry goes on from where it is (when entry 0 could not be opened,
    // no device is held and the next tick moves on to the following entry).
    if (player_->DeviceID() != 0)
        player_->Play();
    if (!tick_->isActive() && !wholeRoundFailed())
        tick_->start();
}

void Sequencer::tick()
{
    if (!player_)
        return; // released by the exit

    // Without a device (the last open failed) there is nothing to wait
    // for: go on with the next entry.
    bool load = player_->DeviceID() == 0;
    if (!load) {
        const std::int32_t position = player_->Position();
        const std::int32_t length = player_->Length();
        load = position >= length;
        if (!load && length != length_) {
            length_ = length;
            emit lengthChanged(length);
        }
    }
    if (load || firstLoad_) {
        if (!loadNext())
            return; // the gauge keeps its values
    }
    emit progress(player_->Position());
}

bool Sequencer::loadNext()
{
    const int due = list_->entryDue();
    if (due < 0)
        return false;
    const playlist::Entry entry = list_->at(due);
    player_->setNativeFileName(entry.file);
    player_->setDeviceType(MediaPlayer::dtAutoSelect);
    try {
        AudioRead(entry);
    } catch (const EMCIDeviceError &e) {
        loadFailure(entry, QString::fromUtf8(e.what()));
        return false;
    }
    loadFailuresInRow_ = 0;
    length_ = player_->Length();
    emit entryLoaded(length_);
    list_->advance();
    return true;
}

// Presents the entry and starts it: the texts first, so that they name the
// entry even when it cannot be opened.
void Sequencer::AudioRead(const playlist::Entry &Nom)
{
    const bool mp3 = track::isMp3(Nom.text);
    trackText_ = track::trackText(list_->FileIndex() + 1, list_->count(), Nom.text);
    emit entryShown(track::labelText(Nom.text), trackText_, mp3);
    player_->Open();
    emit entryOpened(mp3);
    player_->Play();
}

bool Sequencer::wholeRoundFailed() const { return loadFailuresInRow_ > 0 && loadFailuresInRow_ >= list_->count(); }

// The sequence goes on with the next entry, so one bad file never holds the
// music; when a whole round has failed in a row it stops rather than try
// without end. The report is left to the event loop: the box never holds
// the tick nor runs inside it. One box at a time, and a file once per start
// command: a file that fails while a box is shown is reported at a later
// round, after the box has been closed.
void Sequencer::loadFailure(const playlist::Entry &entry, const QString &message)
{
    list_->advance();
    ++loadFailuresInRow_;
    if (wholeRoundFailed())
        tick_->stop();
    if (reporting_ || reported_.contains(entry.file))
        return;
    reported_.insert(entry.file);
    reporting_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, message, caption = trackText_] {
            const auto done = qScopeGuard([this] { reporting_ = false; });
            emit loadFailed(message, caption);
        },
        Qt::QueuedConnection);
}

void Sequencer::stopForEmptyList()
{
    tick_->stop();
    if (player_) {
        // After a failed open the player holds no device: there is nothing
        // to stop, and the removal that emptied the list has succeeded.
        if (player_->DeviceID() != 0)
            player_->Stop();
        player_->setAutoEnable(true);
        player_->setEnabled(false);
    }
}

Sequencer::State Sequencer::state() const
{
    if (!running())
        return State::Stopped;
    switch (player_->Mode()) {
    case MediaPlayer::mpPlaying: return State::Playing;
    case MediaPlayer::mpPaused: return State::Paused;
    default: break;
    }
    if (player_->DeviceID() == 0 || player_->Position() >= player_->Length())
        return State::Playing;
    return State::Stopped;
}

// A load plays the entry it opens; a list that was paused or stopped is
// put back so at once, before the tick's next look.
Sequencer::Skip Sequencer::loadKeeping(State before)
{
    if (!loadNext())
        return Skip::Nothing; // reported as any failed load; the tick goes on
    if (before == State::Paused)
        player_->Pause();
    else if (before == State::Stopped)
        player_->Stop();
    emit progress(player_->Position());
    return Skip::Moved;
}

Sequencer::Skip Sequencer::next()
{
    if (!running())
        return Skip::Nothing;
    return loadKeeping(state());
}

Sequencer::Skip Sequencer::previous()
{
    if (!running())
        return Skip::Nothing;
    const State before = state();
    if (player_->DeviceID() != 0 && player_->Position() >= RestartAfterMs) {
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
    return loadKeeping(before);
}

} // namespace playback

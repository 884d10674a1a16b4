// Walking the list: the start command, the tick, and the load of one entry
// after another (presented, opened, started as the list intends).
#include "playback/Sequencer.h"

#include "playback/TrackText.h"

#include "platform/mci/MediaKind.h"

#include <QScopeGuard>

#include <utility>

namespace playback {

using platform::EMCIDeviceError;
using platform::MediaDevice;

Sequencer::Sequencer(MediaDevice *player, playlist::PlayList *list, QTimer *tick, QObject *parent)
    : QObject(parent)
    , player_(player)
    , list_(list)
    , tick_(tick)
{
    // The SoundFont takes a while to load: it is asked for when the first
    // MIDI entry joins the list, so that no open waits for it, and not
    // before, so that a list of MP3s never loads it.
    QAbstractItemModel *rows = list_->model();
    connect(rows, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { prepareForMidi(first, last); });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] { prepareForMidi(0, list_->count() - 1); });
    // Whoever presses the bar (the user, or the desktop through it), the
    // list means what the press did to the device.
    connect(player, &MediaDevice::PostClick, this, &Sequencer::barPressed);
    // A press acts on what is heard: an entry that the device service has
    // started in place of the one ended is presented first.
    connect(player, &MediaDevice::PreClick, this, [this] { catchUp(); });
    // Whatever changes what is due next reviews the entry opened ahead at
    // once (the cursor has been moved before the model says so).
    connect(rows, &QAbstractItemModel::rowsInserted, this, &Sequencer::reviewAhead);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &Sequencer::reviewAhead);
    connect(rows, &QAbstractItemModel::modelReset, this, &Sequencer::reviewAhead);
}

void Sequencer::prepareForMidi(int first, int last)
{
    if (sequencerPrepared_ || !player_ || player_->mci() == nullptr)
        return;
    for (int row = first; row <= last; ++row) {
        if (platform::mediaKindOf(list_->at(row).file.toStdString()) == platform::MediaKind::Midi) {
            sequencerPrepared_ = true;
            player_->mci()->prepareSequencer();
            return;
        }
    }
}

void Sequencer::start()
{
    if (list_->count() == 0) {
        emit emptyListRefused();
        return;
    }
    list_->restart();
    if (player_->AheadStarted())
        dropAhead(); // the start plays the first entry from its start
    opening_.reset();
    skipOpening_ = false;
    setWaiting(false);
    intend(State::Playing);
    firstLoad_ = true;
    loadFailuresInRow_ = 0;
    reportedInRun_ = false;
    reported_.clear();
    loadedFile_.clear(); // the device reopened below is no entry of the list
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
            player_->setDeviceType(MediaDevice::dtSequencer);
            player_->Open();
        }
        // Our own tick: FirstLoad makes it load and start entry 0.
        tick();
    }

    player_->setAutoEnable(false);
    player_->setEnabled(true);
    // The entry goes on from where it is (when entry 0 could not be opened,
    // no device is held and the next tick moves on to the following entry;
    // one still opening is started by the tick that finds it open).
    if (player_->DeviceID() != 0 && !opening_)
        player_->Play();
    // Also after a whole round failed: the tick then waits and tries again.
    if (!tick_->isActive())
        tick_->start();
    emit stateChanged();
}

void Sequencer::tick()
{
    if (!player_)
        return; // released by the exit
    if (opening_) {
        if (finishLoad()) {
            emit progress(player_->Position());
            reviewAhead();
        }
        return;
    }
    if (waiting_ && !retryDue())
        return;

    // Without a device (the last open failed) there is nothing to wait
    // for: go on with the next entry; nor for an entry passed over while it
    // opened.
    bool load = player_->DeviceID() == 0 || std::exchange(skipOpening_, false);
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
    reviewAhead();
}

bool Sequencer::loadNext()
{
    const int due = list_->entryDue();
    if (due < 0)
        return false;
    readFailure(); // of the entry left, before its device goes
    const playlist::Entry entry = list_->at(due);
    const bool ahead = aheadIsDue(due);
    if (!ahead)
        dropAhead();
    player_->setNativeFileName(entry.file);
    player_->setDeviceType(MediaDevice::dtAutoSelect);
    opening_.reset();
    skipOpening_ = false;
    try {
        AudioRead(entry, ahead);
    } catch (const EMCIDeviceError &e) {
        list_->advance();
        loadFailure(entry, QString::fromUtf8(e.what()));
        return false;
    }
    list_->advance();
    opening_ = entry;
    return finishLoad();
}

// Presents the entry and opens it: the texts first, so that they name the
// entry even when it cannot be opened. The open returns before the file has
// been read; finishLoad starts the entry once it is open. An entry opened
// ahead is taken as it stands: open, still opening, failed, or already
// started by the device service where the one before ended.
void Sequencer::AudioRead(const playlist::Entry &Nom, bool ahead)
{
    const QString text = Nom.text();
    trackText_ = track::trackText(list_->FileIndex() + 1, list_->count(), text);
    emit entryShown(track::labelText(text), trackText_, track::isMp3(text));
    ahead_.reset();
    aheadChained_ = false;
    if (ahead)
        player_->TakeAhead();
    else
        player_->Open();
}

// The entry being opened, once its file has been read: started, or its
// failure reported. False while it is still opening, and after a failure.
bool Sequencer::finishLoad()
{
    try {
        if (!player_->Opened())
            return false;
    } catch (const EMCIDeviceError &e) {
        const playlist::Entry entry = *opening_;
        opening_.reset();
        loadFailure(entry, QString::fromUtf8(e.what()));
        return false;
    }
    const playlist::Entry entry = *opening_;
    opening_.reset();
    loaded(entry);
    return true;
}

// The open entry starts as the list intends: playing, paused at its start
// (the device pauses only what plays), or stopped there without a sound.
// The gauge starts again on its length.
void Sequencer::loaded(const playlist::Entry &entry)
{
    emit entryOpened(track::isMp3(entry.text()));
    if (intent_ != State::Stopped)
        player_->Play();
    if (intent_ == State::Paused)
        player_->Pause();
    if (intent_ == State::Stopped && player_->Mode() == MediaDevice::mpPlaying) {
        // Started by the device service at the end of the entry before.
        player_->Stop();
        player_->Rewind();
    }
    loadFailuresInRow_ = 0;
    reportedInRun_ = false;
    loadedFile_ = entry.file;
    setWaiting(false);
    length_ = player_->Length();
    emit entryLoaded(length_);
}

void Sequencer::stopForEmptyList()
{
    dropAhead();
    tick_->stop();
    opening_.reset(); // started by nobody: the next start opens again
    skipOpening_ = false;
    setWaiting(false);
    intend(State::Stopped);
    emit stateChanged(); // not running any more, whatever the intent was
    if (player_) {
        // After a failed open the player holds no device: there is nothing
        // to stop, and the removal that emptied the list has succeeded.
        if (player_->DeviceID() != 0)
            player_->Stop();
        player_->setAutoEnable(true);
        player_->setEnabled(false);
    }
}

} // namespace playback

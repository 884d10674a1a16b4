#include "playback/Sequencer.h"

#include "playback/TrackText.h"

#include "platform/mci/MediaKind.h"

#include <QScopeGuard>

#include <utility>

namespace playback {

using platform::EMCIDeviceError;
using platform::MediaPlayer;

Sequencer::Sequencer(MediaPlayer *player, playlist::PlayList *list, QTimer *tick, QObject *parent)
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
    opening_.reset();
    keepAs_.reset();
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
    // no device is held and the next tick moves on to the following entry;
    // one still opening is started by the tick that finds it open).
    if (player_->DeviceID() != 0 && !opening_)
        player_->Play();
    if (!tick_->isActive() && !wholeRoundFailed())
        tick_->start();
}

void Sequencer::tick()
{
    if (!player_)
        return; // released by the exit
    if (opening_) {
        if (finishLoad())
            emit progress(player_->Position());
        return;
    }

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
    opening_.reset();
    try {
        AudioRead(entry);
    } catch (const EMCIDeviceError &e) {
        keepAs_.reset();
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
// been read; finishLoad starts the entry once it is open.
void Sequencer::AudioRead(const playlist::Entry &Nom)
{
    trackText_ = track::trackText(list_->FileIndex() + 1, list_->count(), Nom.text);
    emit entryShown(track::labelText(Nom.text), trackText_, track::isMp3(Nom.text));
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
        keepAs_.reset();
        loadFailure(entry, QString::fromUtf8(e.what()));
        return false;
    }
    const playlist::Entry entry = *opening_;
    opening_.reset();
    loaded(entry);
    return true;
}

// The open entry plays; the gauge starts again on its length.
void Sequencer::loaded(const playlist::Entry &entry)
{
    emit entryOpened(track::isMp3(entry.text));
    player_->Play();
    // A skip made while paused or stopped leaves the new entry so, also
    // when its file took a few ticks to open.
    if (const std::optional<State> keep = std::exchange(keepAs_, std::nullopt)) {
        if (*keep == State::Paused)
            player_->Pause();
        else if (*keep == State::Stopped)
            player_->Stop();
    }
    loadFailuresInRow_ = 0;
    length_ = player_->Length();
    emit entryLoaded(length_);
}

bool Sequencer::wholeRoundFailed() const
{
    return loadFailuresInRow_ > 0 && loadFailuresInRow_ >= list_->count();
}

// The sequence goes on with the next entry, so one bad file never holds the
// music; when a whole round has failed in a row it stops rather than try
// without end. The report is left to the event loop: the box never holds
// the tick nor runs inside it. One box at a time, and a file once per start
// command: a file that fails while a box is shown is reported at a later
// round, after the box has been closed.
void Sequencer::loadFailure(const playlist::Entry &entry, const QString &message)
{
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
    opening_.reset(); // started by nobody: the next start opens again
    keepAs_.reset();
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
    keepAs_ = before;
    if (!loadNext() && !opening_) {
        keepAs_.reset();
        return Skip::Nothing; // reported as any failed load; the tick goes on
    }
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

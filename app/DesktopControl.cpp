#include "app/DesktopControl.h"

#include "app/PlayAudio.h"
#include "app/desktop/Termination.h"

namespace {

using MP = platform::MediaPlayer;
using desktop::PlaybackStatus;

} // namespace

DesktopControl::DesktopControl(TFormReadAudio &window, desktop::ExitRequest &exitRequest, QObject *parent)
    : QObject(parent)
    , w_(window)
    , exitRequest_(exitRequest)
{
    playback::Sequencer *sequencer = &w_.sequencer();
    // Every load, failed ones included, may change the status and what can
    // be done; a successful one is a new track.
    connect(sequencer, &playback::Sequencer::entryShown, this, &DesktopControl::changed);
    connect(sequencer, &playback::Sequencer::entryLoaded, this, [this](std::int32_t length) {
        track_ = {track_.serial + 1, w_.MediaPlayer1->nativeFileName(), length};
        changed();
    });
    connect(sequencer, &playback::Sequencer::lengthChanged, this, [this](std::int32_t length) {
        track_.lengthMs = length;
        changed();
    });
    // A press of the bar, whoever made it.
    connect(w_.MediaPlayer1, &MP::PostClick, this, [this](MP::TMPBtnType button) {
        if (button == MP::btPrev)
            notifySeeked();
        changed();
    });
    connect(w_.ScrollBar2, &QScrollBar::valueChanged, this, &DesktopControl::changed);
    // Adds, removals and the undo: what can be started, and the reset of an
    // emptied list.
    QAbstractItemModel *entries = w_.playList().model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &DesktopControl::changed);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &DesktopControl::changed);
    connect(entries, &QAbstractItemModel::modelReset, this, &DesktopControl::changed);
}

void DesktopControl::changed()
{
    if (notifyPending_)
        return;
    notifyPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            notifyPending_ = false;
            notifyChanged();
        },
        Qt::QueuedConnection);
}

bool DesktopControl::running() const { return w_.MediaPlayer1 && w_.Timer1->isActive(); }

bool DesktopControl::transport() const
{
    const MP *player = w_.MediaPlayer1;
    return player && player->isEnabled() && player->DeviceID() != 0;
}

bool DesktopControl::startable() const
{
    return w_.MediaPlayer1 && !running() && w_.Button2->isEnabled() && w_.playList().count() > 0;
}

PlaybackStatus DesktopControl::status() const
{
    if (!running())
        return PlaybackStatus::Stopped;
    const MP *player = w_.MediaPlayer1;
    switch (player->Mode()) {
    case MP::mpPlaying: return PlaybackStatus::Playing;
    case MP::mpPaused: return PlaybackStatus::Paused;
    default: break;
    }
    // No entry open (its open failed) or one at its end: the next tick loads
    // the following entry.
    if (player->DeviceID() == 0 || player->Position() >= player->Length())
        return PlaybackStatus::Playing;
    return PlaybackStatus::Stopped;
}

std::int64_t DesktopControl::positionMs() const { return w_.MediaPlayer1 ? w_.MediaPlayer1->Position() : 0; }

int DesktopControl::volume() const { return w_.ScrollBar2->value(); }

desktop::Capabilities DesktopControl::capabilities() const
{
    desktop::Capabilities c;
    const bool canTransport = transport();
    c.canPlay = canTransport || startable();
    // The play-pause key starts a list that is not running, so pausing is
    // offered whenever playing is.
    c.canPause = c.canPlay;
    c.canGoNext = canTransport;
    c.canGoPrevious = canTransport;
    c.canControl = w_.MediaPlayer1 != nullptr;
    return c;
}

void DesktopControl::setVolume(int volume)
{
    // As the user moves it: its change handler sends the volume on.
    w_.ScrollBar2->setValue(volume);
}

void DesktopControl::play()
{
    if (status() == PlaybackStatus::Playing)
        return; // the bar's play would read an entry at its end again
    if (transport())
        w_.MediaPlayer1->press(MP::btPlay);
    else if (startable())
        w_.Button2->click();
}

void DesktopControl::pause()
{
    // The bar's pause is a toggle: pressed only to pause.
    if (transport() && w_.MediaPlayer1->Mode() == MP::mpPlaying)
        w_.MediaPlayer1->press(MP::btPause);
}

void DesktopControl::playPause()
{
    if (status() == PlaybackStatus::Playing)
        pause();
    else
        play();
}

void DesktopControl::next()
{
    if (w_.MediaPlayer1)
        w_.MediaPlayer1->press(MP::btNext);
}

void DesktopControl::previous()
{
    if (w_.MediaPlayer1)
        w_.MediaPlayer1->press(MP::btPrev);
}

void DesktopControl::stop()
{
    if (!transport())
        return;
    platform::guarded([this] {
        w_.MediaPlayer1->Click(MP::btStop);
        w_.MediaPlayer1->Rewind();
    });
    notifySeeked();
}

void DesktopControl::openFiles(const desktop::FileList &files)
{
    // A running list goes on with the new entries at its end; one that is
    // not running starts, as its start button starts it.
    if (w_.AddFiles(files.paths) && startable())
        w_.Button2->click();
    // One box for all the names that gave nothing, while the rest plays.
    if (!files.messages.isEmpty())
        w_.ShowMessage(files.messages.join(u'\n'));
}

void DesktopControl::raise()
{
    w_.setWindowState(w_.windowState() & ~Qt::WindowMinimized);
    w_.show();
    w_.raise();
    w_.activateWindow();
}

void DesktopControl::quit() { exitRequest_.request(); }

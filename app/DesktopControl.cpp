#include "app/DesktopControl.h"

#include "app/desktop/Termination.h"
#include "platform/files/Mp3Tag.h"
#include "platform/mci/MediaKind.h"
#include "platform/shell/Guarded.h"
#include "playback/Sequencer.h"
#include "playlist/PlayList.h"

#include <QAbstractItemModel>

namespace {

using MP = platform::MediaDevice;
using desktop::PlaybackStatus;
using State = playback::Sequencer::State;

} // namespace

DesktopControl::DesktopControl(DesktopWindow &window, desktop::ExitRequest &exitRequest, QObject *parent)
    : QObject(parent)
    , w_(window)
    , sequencer_(window.sequencer())
    , exitRequest_(exitRequest)
{
    playback::Sequencer *sequencer = &sequencer_;
    // Every load, failed ones included, may change the status and what can
    // be done; a successful one is a new track.
    connect(sequencer, &playback::Sequencer::entryShown, this, &DesktopControl::changed);
    connect(sequencer, &playback::Sequencer::entryLoaded, this, [this](std::int32_t length) {
        const MP *player = sequencer_.player();
        track_ = {track_.serial + 1, player ? player->nativeFileName() : QByteArray(), length, {}, {}, {}};
        changed();
        readTag();
    });
    connect(sequencer, &playback::Sequencer::lengthChanged, this, [this](std::int32_t length) {
        track_.lengthMs = length;
        changed();
    });
    // What the list means to do: the status.
    connect(sequencer, &playback::Sequencer::stateChanged, this, &DesktopControl::changed);
    // A press of the bar, whoever made it.
    if (MP *player = sequencer_.player())
        connect(player, &MP::PostClick, this, [this](MP::TMPBtnType button) {
            if (button == MP::btPrev)
                notifySeeked();
            changed();
        });
    w_.onMp3VolumeChanged(this, [this] { changed(); });
    // Adds, removals and the undo: what can be started, and the reset of an
    // emptied list.
    QAbstractItemModel *entries = w_.playList().model();
    connect(entries, &QAbstractItemModel::rowsInserted, this, &DesktopControl::changed);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &DesktopControl::changed);
    connect(entries, &QAbstractItemModel::modelReset, this, &DesktopControl::changed);
}

// The file is read on a job of its own, never by the UI thread: a share
// that stops answering holds that job's thread alone, and after the job's
// limit the track stays as it is. A tag that comes after the next load is
// dropped.
void DesktopControl::readTag()
{
    tagJob_.cancel();
    const QByteArray &path = track_.fileName;
    if (platform::mediaKindOf(std::string_view(path.constData(), std::size_t(path.size())))
        != platform::MediaKind::Mpeg)
        return;
    platform::FileJobSpec<platform::Mp3Tag> spec;
    spec.work = [path = platform::unshared(path)] { return platform::readMp3Tag(path); };
    spec.done = [this, serial = track_.serial](platform::Mp3Tag tag) {
        if (serial != track_.serial
            || (tag.title == track_.title && tag.artist == track_.artist && tag.album == track_.album))
            return;
        track_.title = tag.title;
        track_.artist = tag.artist;
        track_.album = tag.album;
        changed();
    };
    tagJob_ = platform::runFileJob(this, std::move(spec));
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

bool DesktopControl::transport() const
{
    const MP *player = sequencer_.player();
    return player && player->Enabled() && player->DeviceID() != 0;
}

bool DesktopControl::startable() const
{
    return sequencer_.player() && !sequencer_.running() && w_.playList().count() > 0;
}

PlaybackStatus DesktopControl::status() const
{
    switch (sequencer_.state()) {
    case State::Playing: return PlaybackStatus::Playing;
    case State::Paused: return PlaybackStatus::Paused;
    case State::Stopped: break;
    }
    return PlaybackStatus::Stopped;
}

std::int64_t DesktopControl::positionMs() const
{
    const MP *player = sequencer_.player();
    return player ? player->Position() : 0;
}

int DesktopControl::volume() const
{
    return w_.mp3Volume();
}

desktop::Capabilities DesktopControl::capabilities() const
{
    desktop::Capabilities c;
    const bool canTransport = transport();
    c.canPlay = canTransport || startable();
    // The play-pause key starts a list that is not running, so pausing is
    // offered whenever playing is.
    c.canPause = c.canPlay;
    c.canGoNext = canTransport && sequencer_.running();
    c.canGoPrevious = c.canGoNext;
    c.canControl = sequencer_.player() != nullptr;
    return c;
}

void DesktopControl::setVolume(int volume)
{
    w_.moveMp3Volume(volume);
}

// The transport acts on what the list means to do, also at a change of
// entry (one at its end, one opening, one open and not yet started): the
// entry the tick starts next starts as asked.
void DesktopControl::play()
{
    if (status() == PlaybackStatus::Playing)
        return; // the bar's play would read an entry at its end again
    if (sequencer_.running())
        platform::guarded([this] { sequencer_.play(); });
    else if (startable())
        w_.pressStart();
}

void DesktopControl::pause()
{
    platform::guarded([this] { sequencer_.pause(); });
}

void DesktopControl::playPause()
{
    if (status() == PlaybackStatus::Playing)
        pause();
    else
        play();
}

// Without an open entry there is nothing to move from: the bar's button
// answers as it would to a click.
void DesktopControl::next()
{
    if (!transport())
        return pressBar(MP::btNext);
    platform::guarded([this] { sequencer_.next(); });
    changed();
}

void DesktopControl::previous()
{
    if (!transport())
        return pressBar(MP::btPrev);
    platform::guarded([this] {
        if (sequencer_.previous() == playback::Sequencer::Skip::Rewound)
            notifySeeked();
    });
    changed();
}

void DesktopControl::pressBar(int button)
{
    // As the bar's own press: the button's action, its error shown in the
    // error box.
    if (MP *player = sequencer_.player())
        platform::guarded([&] { player->press(MP::TMPBtnType(button)); });
}

void DesktopControl::stop()
{
    bool rewound = false;
    platform::guarded([&] { rewound = sequencer_.stop(); });
    if (rewound)
        notifySeeked();
}

void DesktopControl::openFiles(const desktop::FileList &files)
{
    // A list that is not playing (never started, emptied, stopped) starts
    // from the start button, as after any idle state.
    const bool idle = status() == PlaybackStatus::Stopped;
    if (w_.AddFiles(files.paths) && idle && sequencer_.player())
        w_.pressStart();
    // One box for all the names that gave nothing, while the rest plays,
    // and one error box for those the file system did not answer for.
    if (!files.messages.isEmpty())
        w_.ShowMessage(files.messages.join(u'\n'));
    if (!files.unanswered.isEmpty())
        w_.ShowError(platform::unansweredReport(files.unanswered));
}

void DesktopControl::raise()
{
    w_.bringToFront();
}

void DesktopControl::quit()
{
    exitRequest_.request();
}

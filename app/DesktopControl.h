#pragma once
// The window as the desktop's controllers see it (media keys, the desktop's
// media controls, a later start of the program): what it plays, and requests
// that act through the path the window's own controls take: the sequencer
// for the transport (it sets what the list means to do and presses the
// bar's buttons on an entry that has started) and for the entry that comes,
// the start button, the volume bar as the user moves it, the adds, and the
// exit button by way of an exit request. The status is what the list means
// to do, from the sequencer, never from a control or the device's mode.
#include "app/desktop/PlayerControl.h"
#include "platform/files/FileJob.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace desktop {
class ExitRequest;
}
namespace playback {
class Sequencer;
}
namespace playlist {
class PlayList;
}

// What the desktop's side asks of the window beyond the sequencer and the
// play list: the controls it presses or moves as the user would, and the
// window itself.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual playback::Sequencer &sequencer() = 0;
    virtual playlist::PlayList &playList() = 0;
    // The MP3 volume bar, 1..1000: its position, a move as the user makes
    // it (its change handler sends the volume on), and a call at each change
    // for as long as `context` lives.
    virtual int mp3Volume() const = 0;
    virtual void moveMp3Volume(int volume) = 0;
    virtual void onMp3VolumeChanged(QObject *context, std::function<void()> changed) = 0;
    // A click of the start button.
    virtual void pressStart() = 0;
    // The adds' rule; false when nothing was appended.
    virtual bool AddFiles(const QList<QByteArray> &files) = 0;
    // The box that reports what an open refused.
    virtual void ShowMessage(const QString &text) = 0;
    // The error box (names the file system did not answer for).
    virtual void ShowError(const QString &text) = 0;
    // Shown, restored and activated.
    virtual void bringToFront() = 0;
};

class DesktopControl : public QObject, public desktop::PlayerControl {
    Q_OBJECT
public:
    // `exitRequest` presses the exit button once no box is open.
    DesktopControl(DesktopWindow &window, desktop::ExitRequest &exitRequest, QObject *parent = nullptr);

    desktop::PlaybackStatus status() const override;
    desktop::Track track() const override { return track_; }
    std::int64_t positionMs() const override;
    int volume() const override;
    desktop::Capabilities capabilities() const override;

    void setVolume(int volume) override;
    void play() override;
    void pause() override;
    void playPause() override;
    // The sequencer's: the playing state is kept.
    void next() override;
    void previous() override;
    // The bar's stop, then back to the entry's start: a later Play reads it
    // from its beginning. At a change of entry, the next one stays stopped.
    void stop() override;
    // A list that plays goes on with the new entries at its end (a paused
    // one stays paused); one that is stopped starts as its start button
    // starts it.
    void openFiles(const desktop::FileList &files) override;
    void raise() override;
    void quit() override;

private:
    bool transport() const; // the bar takes presses and an entry is open
    bool startable() const; // not running, and the list has something to start
    // The listener hears once the event that changed things is over, once
    // however many changes it made.
    void changed();
    void pressBar(int button); // a platform::MediaDevice::TMPBtnType
    // An MP3's tag, read on a file job for the track loaded last.
    void readTag();

    DesktopWindow &w_;
    playback::Sequencer &sequencer_;
    desktop::ExitRequest &exitRequest_;
    desktop::Track track_;
    platform::FileJob tagJob_;
    bool notifyPending_ = false;
};

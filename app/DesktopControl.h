#pragma once
// The window as the desktop's controllers see it (media keys, the desktop's
// media controls, a second start of the program with files): what it plays,
// and requests that act through the path the window's own controls take:
// the player's bar for the transport, the start button, the volume bar as
// the user moves it, the adds, and the exit button by way of an exit request.
#include "app/desktop/PlayerControl.h"

#include <QObject>

class TFormReadAudio;

namespace desktop {
class ExitRequest;
}

class DesktopControl : public QObject, public desktop::PlayerControl {
    Q_OBJECT
public:
    // `exitRequest` presses the exit button once no box is open.
    DesktopControl(TFormReadAudio &window, desktop::ExitRequest &exitRequest, QObject *parent = nullptr);

    // Stopped while the list is not running; while it runs, what the device
    // does, an entry at its end counting as playing (the next tick moves on).
    desktop::PlaybackStatus status() const override;
    desktop::Track track() const override { return track_; }
    std::int64_t positionMs() const override;
    int volume() const override;
    desktop::Capabilities capabilities() const override;

    void setVolume(int volume) override;
    void play() override;
    void pause() override;
    void playPause() override;
    void next() override;
    void previous() override;
    // The bar's stop, then back to the entry's start: a later Play reads it
    // from its beginning.
    void stop() override;
    void openFiles(const desktop::FileList &files) override;
    void raise() override;
    void quit() override;

private:
    bool running() const;   // the list plays on (Timer1 ticks)
    bool transport() const; // the bar takes presses and an entry is open
    bool startable() const; // not running, and the start button has something to start
    // The listener hears once the event that changed things is over, once
    // however many changes it made.
    void changed();

    TFormReadAudio &w_;
    desktop::ExitRequest &exitRequest_;
    desktop::Track track_;
    bool notifyPending_ = false;
};

#pragma once
// What the desktop's controllers (media keys, the desktop's media controls, a
// second start of the program with files) can learn from the player and ask
// of it. DesktopControl (app/DesktopControl.h) implements PlayerControl over
// the window; the classes of app/desktop speak D-Bus on its behalf and never
// touch a widget.
//
// Everything is called on the UI thread from the event loop, and so also
// from a message box's loop while a handler waits in the box, as timer
// ticks are: the getters must hold then, and a request acts as a control's
// event would at that moment.
#include "platform/files/Intake.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace desktop {

enum class PlaybackStatus {
    Stopped, // nothing started, the list emptied, or the entry stopped
    Playing,
    Paused,
};

// What the transport can do at this moment; the desktop greys its buttons by
// these. With canControl false nothing else counts.
struct Capabilities {
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canControl = true;
    friend bool operator==(const Capabilities &, const Capabilities &) = default;
};

// The entry loaded last.
struct Track {
    // Changes at every load, the same entry loaded again included (a new
    // round, a one-entry list), so that the desktop sees a new track start;
    // 0 while nothing has been loaded.
    std::uint64_t serial = 0;
    QByteArray fileName;       // the real path, bytes as the file system has them
    std::int64_t lengthMs = 0; // the player's Length
    // What an MP3's tag names, once it has been read off the UI thread
    // after the load: empty until then, and where the tag names nothing.
    QString title;
    QString artist;
    QString album;
    friend bool operator==(const Track &, const Track &) = default;
};

// Files to add to the play list, from a command line, a hand-over or the
// desktop's "open" (platform/files/Intake.h).
using platform::FileList;

class PlayerControl {
public:
    virtual ~PlayerControl() = default;

    // --- what the player tells
    virtual PlaybackStatus status() const = 0;
    virtual Track track() const = 0;
    virtual std::int64_t positionMs() const = 0; // in the entry loaded last
    virtual int volume() const = 0;              // the MP3 volume bar, 1..1000
    virtual Capabilities capabilities() const = 0;

    // --- what it can be asked. Each acts through the path the window's own
    // controls take, and reports its errors as they do. The D-Bus side only
    // asks for what capabilities() allows.
    virtual void setVolume(int volume) = 0; // 1..1000: moves the bar as the user would
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void playPause() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void stop() = 0;
    // Appends the paths as the adds do and shows the messages once; starts
    // the list as its start button does when it is not running (a running
    // list goes on).
    virtual void openFiles(const FileList &files) = 0;
    virtual void raise() = 0; // shows and activates the window
    virtual void quit() = 0;  // as the exit button

    // --- telling the listener (the D-Bus side) about changes
    using Listener = std::function<void()>;
    void setListeners(Listener changed, Listener seeked)
    {
        changed_ = std::move(changed);
        seeked_ = std::move(seeked);
    }

protected:
    // Status, track, volume or capabilities may have changed. The listener
    // compares with what it reported last, so calling this often (from every
    // tick) costs little and sends nothing when nothing changed.
    void notifyChanged() const
    {
        if (changed_)
            changed_();
    }
    // The position jumped within the same entry (read again from its start).
    void notifySeeked() const
    {
        if (seeked_)
            seeked_();
    }

private:
    Listener changed_;
    Listener seeked_;
};

} // namespace desktop

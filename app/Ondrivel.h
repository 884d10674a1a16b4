#pragma once
// The program's run: create the window, run the event loop, destroy the
// window. Returns the process's exit status.
#include "app/PlayAudio.h"
#include "app/desktop/PlayerControl.h"
#include "app/desktop/SessionPresence.h"
#include "app/desktop/SleepInhibitor.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>

// What the desktop gives the run: the session bus, where the program offers
// the media-player interface and takes files handed over by a later start
// (none when not connected), and the files of the command line.
struct DesktopSession {
    QDBusConnection bus = QDBusConnection(QString());
    desktop::FileList files; // added and started once the window is up
    // Names to add and start as well, relative ones to `currentDir`: looked
    // up off the UI thread once the window is up (a share that does not
    // answer must not keep the window from showing).
    QList<QByteArray> names;
    QByteArray currentDir;
    // Connects to the session bus again when `bus` drops (none: it stays
    // dropped).
    desktop::SessionPresence::Connect reconnect;
};

// 0 after a normal exit; 1 when the window cannot be created, after an
// "Erreur d'application" box naming the kind of error and its message.
int RunOndrivel(platform::Application &application, const Services &services, const DesktopSession &desktop = {});

// What screen readers are told of the window: every control's role and
// name (its caption, or its hint), the picture buttons named by what they
// do. The interfaces (platform::installAccessibility) must be installed
// before the window is made: its loading asks for them already.
void ExposeToScreenReaders(TFormReadAudio &window);

// Keeps the machine awake while the list plays, as the sequencer's state
// says (its play, pause and stop, an emptied list, a whole round that
// failed), for as long as `inhibitor` lives; the exit's release of the
// player ends it too.
void KeepAwakeWhilePlaying(playback::Sequencer &sequencer, desktop::SleepInhibitor &inhibitor);

// The text of that box for an exception that escaped the window's creation.
QString ApplicationErrorText(const std::exception &e);

// Runs `teardown` (the audio engine's destruction, which joins its threads).
// A thread of the engine may be stuck in a read of a file that does not
// answer (a stalled network share) and the exit must not wait for it for
// ever: when `teardown` has not returned within `limit`, the process ends
// there with `status`, its output flushed; the kernel closes its files and
// its sound connection.
void TearDownWithin(std::chrono::milliseconds limit, int status, const std::function<void()> &teardown);

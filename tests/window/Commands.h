#pragma once
// The words of the change-over tables: every command of the desktop and of
// the bar, and the edits of the list, given as the user gives them; and the
// device's mode that the status the desktop is told stands for.
#include "WindowFixture.h"

#include "app/DesktopControl.h"

namespace windowtest {

enum class Command {
    Next,
    Previous,
    Pause,
    Play,
    PlayPause,
    Stop,
    BarPause,
    BarNext,
    BarPrev,
    RemoveDue, // the entry due next, selected alone and removed
    Undo,
};

inline const char *commandName(Command command)
{
    static const char *const names[] = {"Next",       "Previous",   "Pause",           "Play",
                                        "PlayPause",  "Stop",       "bar's pause",     "bar's next",
                                        "bar's prev", "remove due", "undo the removal"};
    return names[int(command)];
}

inline void send(TFormReadAudio &w, DesktopControl &control, Command command)
{
    using MP = platform::MediaPlayer;
    switch (command) {
    case Command::Next: control.next(); break;
    case Command::Previous: control.previous(); break;
    case Command::Pause: control.pause(); break;
    case Command::Play: control.play(); break;
    case Command::PlayPause: control.playPause(); break;
    case Command::Stop: control.stop(); break;
    case Command::BarPause: ui(&w)->MediaPlayer1->press(MP::btPause); break;
    case Command::BarNext: ui(&w)->MediaPlayer1->press(MP::btNext); break;
    case Command::BarPrev: ui(&w)->MediaPlayer1->press(MP::btPrev); break;
    case Command::RemoveDue:
        ui(&w)->ListBox1->setSelected(w.playList().dueIndex(), true);
        ui(&w)->Supprimerlefichierslectionn1->trigger();
        break;
    case Command::Undo: ui(&w)->N1->trigger(); break;
    }
}

inline platform::MciMode modeFor(desktop::PlaybackStatus status)
{
    switch (status) {
    case desktop::PlaybackStatus::Playing: return platform::MciMode::Playing;
    case desktop::PlaybackStatus::Paused: return platform::MciMode::Paused;
    case desktop::PlaybackStatus::Stopped: break;
    }
    return platform::MciMode::Stopped;
}

} // namespace windowtest

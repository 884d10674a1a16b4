// Editing the play list from its context menu: removals, undo, select-all.
#include "app/PlayAudio.h"

// TODO: enable the first two menu items by the list's state.
void TFormReadAudio::PopupMenu1Popup(QObject *) {}

// TODO: remove the selected entries, keeping FileIndex on the entry due next.
void TFormReadAudio::Supprimerlefichierslectionn1Click(QObject *) {}

// TODO: remove every entry and reset the sequencer.
void TFormReadAudio::Supprimertouslesfichiers1Click(QObject *) {}

// TODO: restore the list as it was before the last removal.
void TFormReadAudio::Annulerlasuppression1Click(QObject *) {}

// TODO: Ctrl+A selects every entry.
void TFormReadAudio::ListBox1KeyDown(QObject *, int &, Qt::KeyboardModifiers) {}

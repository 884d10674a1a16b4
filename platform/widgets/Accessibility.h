#pragma once
// What screen readers are told of the window's controls: each exposes its
// role and a name, its caption or, where it shows none, its hint. Qt's own
// controls (push buttons, lists and their entries, scroll bars) speak for
// themselves once named; the drop-down list and the custom-drawn controls
// get interfaces here: the player's button bar as a tool bar with one button per
// visible button (named by its word of the bar's hint, pressed as a click),
// the gauge as a progress bar that tells its percentage and can be asked
// to do nothing, the pictures as pictures or, where they act, as buttons, the program's window as a frame. A
// control that lies wholly under an opaque one stacked above it (painted
// elements under the background picture) is told as not showing. Nothing
// here changes how anything looks.
#include "platform/widgets/MediaPlayer.h"

#include <QString>

class QWidget;

namespace platform {

class Image;

// Once per process, before the window is made: Qt keeps the interface it
// made first for each control.
void installAccessibility();

// A hint as it is read out: its bracketed words separated by commas (a
// bar's hint holds one per button), else the whole hint; trimmed.
QString spokenHint(const QString &hint);

// Every control under `window` that has a hint: one that shows no caption
// of its own (buttons and labels show theirs) is named by it; one whose
// name says less, a button's caption or a status line's text, is described
// by it.
void nameControlsByHints(QWidget *window);

// A picture that acts when clicked: a button named `name`, pressed as a
// click would press it while it is shown.
void namePictureButton(Image *picture, const QString &name);

// The word of the bar's hint that names `button`: the hint holds one
// bracketed word per visible button, in their order ("[قراءة]  [راحة] ...").
// Empty when the hint has no word for it.
QString playerButtonName(const MediaPlayer *player, MediaPlayer::TMPBtnType button);

} // namespace platform

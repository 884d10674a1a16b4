#pragma once
// The program's run: create the window, run the event loop, destroy the
// window. Returns the process's exit status.
#include "app/PlayAudio.h"

// 0 after a normal exit; 1 when the window cannot be created, after an
// "Erreur d'application" box naming the kind of error and its message.
int RunOndrivel(platform::Application &application, const Services &services);

// What screen readers are told of the window: every control's role and
// name (its caption, or its hint), the picture buttons named by what they
// do. The interfaces (platform::installAccessibility) must be installed
// before the window is made: its loading asks for them already.
void ExposeToScreenReaders(TFormReadAudio &window);

// The text of that box for an exception that escaped the window's creation.
QString ApplicationErrorText(const std::exception &e);

#pragma once
// The skin's pictures that the window shows at its first paint, as pixels
// compiled into the program (premultiplied ARGB32, decoded from the PNG files
// of resources/skin and from the icons drawn from resources/icons/ondrivel.svg
// when the program is built): nothing
// is read, inflated or decoded at start. Each image wraps the compiled pixels
// without copying them; painting into it would detach a copy.
#include <QImage>

namespace skin {

QImage background(); // 600 x 400, the window's background (skin/background.png)
QImage exitGlyph();  // 24 x 24, the exit button's glyph (skin/stop.bmp)

// The application icon at each size the theme has it (icons/ondrivel.svg as
// the build draws it, resources/CMakeLists.txt): the window offers them all,
// and the window manager and the task bar take the one they show.
QImage icon16();
QImage icon32();
QImage icon48();
QImage icon64();
QImage icon128();
QImage icon256();

// The style's own 16 px glyphs of a drive, an open folder, a linked folder,
// a closed folder and a file, taken from Qt's resources when the program is
// built; null where that Qt has no such picture.
QImage glyphDrive();
QImage glyphDirOpen();
QImage glyphDirLink();
QImage glyphDirClosed();
QImage glyphFile();

} // namespace skin

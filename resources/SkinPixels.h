#pragma once
// The skin's pictures that the window shows at its first paint, as pixels
// compiled into the program (premultiplied ARGB32, decoded from the PNG files
// of resources/skin and resources/icons when the program is built): nothing
// is read, inflated or decoded at start. Each image wraps the compiled pixels
// without copying them; painting into it would detach a copy.
#include <QImage>

namespace skin {

QImage background(); // 600 x 400, the window's background (skin/background.png)
QImage icon();       // 32 x 32, the application icon (icons/icon-32.png)
QImage exitGlyph();  // 24 x 24, the exit button's glyph (skin/stop.bmp)

// The style's own 16 px glyphs of a drive, an open folder, a linked folder,
// a closed folder and a file, taken from Qt's resources when the program is
// built; null where that Qt has no such picture.
QImage glyphDrive();
QImage glyphDirOpen();
QImage glyphDirLink();
QImage glyphDirClosed();
QImage glyphFile();

} // namespace skin

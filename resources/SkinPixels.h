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

} // namespace skin

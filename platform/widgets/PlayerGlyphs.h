#pragma once
// The media player bar's glyphs: small pixel drawings, 16 px high, drawn row
// by row so that they stay crisp whatever the style's antialiasing. In
// colour on a usable button, etched grey on one that is not.
#include "platform/mci/PlayerProperties.h"

#include <QRect>

class QPainter;

namespace platform {

// The glyph of `button` centred on `face`; `down` moves it 1 px right and
// down, as a pressed button shows it.
void drawPlayerGlyph(QPainter &p, MediaPlayerTypes::TMPBtnType button, const QRect &face, bool enabled, bool down);

} // namespace platform

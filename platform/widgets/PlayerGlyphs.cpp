/*
 * Draws the button glyphs from filled rectangles, one pixel row at a time for triangles, and an
 * ellipse for record. drawPlayerGlyph centres the glyph using glyphWidth and a fixed height, then
 * has drawShape paint it once in colour or twice in flat greys. The widths in glyphWidth must
 * match what drawShape covers, or a glyph sits off centre.
 */
#include "platform/widgets/PlayerGlyphs.h"

#include <QColor>
#include <QPainter>

#include <algorithm>

namespace platform {

namespace {

constexpr int kGlyphHeight = 16;
constexpr int kShapeTop = 2;     // shapes occupy rows 2..12 of the glyph
constexpr int kShapeHeight = 11; // odd, so that a triangle has a middle row
// (11 + 1) / 2 = 6, the length of the middle row.
constexpr int kTriangleWidth = (kShapeHeight + 1) / 2;

struct GlyphColours {
    QColor play, pause, pauseEdge, move, stop, record;
};

// Filled by position in the order of the GlyphColours fields, so reordering those fields would
// swap colours without an error.
const GlyphColours kColoured{QColor(0, 160, 0), QColor(255, 224, 0), QColor(96, 80, 0),
                             QColor(0, 0, 208), QColor(0, 0, 208),   QColor(208, 0, 0)};
const QColor kGrey(128, 128, 128);
const QColor kGreyShadow(255, 255, 255);

// Right-pointing when `right`, its flat side at x.
void triangle(QPainter &p, int x, int y, bool right, const QColor &c)
{
    for (int row = 0; row < kShapeHeight; ++row) {
        // Rows grow by one pixel to the middle and shrink again: row 0 is 1 wide, row 5 is 6, row
        // 10 is 1. A left-pointing triangle shifts each row right by what it lacks, so row 0
        // starts at x + 5 and row 5 at x.
        const int w = std::min(row, kShapeHeight - 1 - row) + 1;
        const int left = right ? x : x + kTriangleWidth - w;
        p.fillRect(left, y + kShapeTop + row, w, 1, c);
    }
}

void bar(QPainter &p, int x, int y, int width, const QColor &c)
{
    p.fillRect(x, y + kShapeTop, width, kShapeHeight, c);
}

int glyphWidth(MediaPlayerTypes::TMPBtnType b)
{
    switch (b) {
    case MediaPlayerTypes::btPlay: return kTriangleWidth;
    case MediaPlayerTypes::btPause: return 10;
    case MediaPlayerTypes::btStop: return kShapeHeight - 2;
    case MediaPlayerTypes::btNext:
    case MediaPlayerTypes::btPrev: return kTriangleWidth + 2;
    case MediaPlayerTypes::btStep:
    // Triangle 6, gap 1 and bar 2 make 9; next and previous have no gap and come to 8.
    case MediaPlayerTypes::btBack: return kTriangleWidth + 3;
    case MediaPlayerTypes::btRecord: return kShapeHeight - 2;
    case MediaPlayerTypes::btEject: return kShapeHeight;
    }
    // Reached only for a value outside the cases above, for which drawShape paints nothing either.
    return 0;
}

// One glyph with its top-left corner at (x, y); `grey` draws every part in
// `flat` instead of its colour.
void drawShape(QPainter &p, MediaPlayerTypes::TMPBtnType b, int x, int y, bool grey, const QColor &flat)
{
    auto pick = [&](const QColor &c) { return grey ? flat : c; };
    switch (b) {
    case MediaPlayerTypes::btPlay: triangle(p, x, y, true, pick(kColoured.play)); break;
    case MediaPlayerTypes::btPause:
        // Two bars 4 wide with a gap of 2 give the width of 10.
        for (int bx : {x, x + 6}) {
            bar(p, bx, y, 4, pick(kColoured.pauseEdge));
            // Leaves a 1-px edge round the fill. In grey both parts would have the same colour, so
            // the bar is already complete.
            if (!grey)
                p.fillRect(bx + 1, y + kShapeTop + 1, 2, kShapeHeight - 2, kColoured.pause);
        }
        break;
    case MediaPlayerTypes::btStop:
        p.fillRect(x, y + kShapeTop + 1, kShapeHeight - 2, kShapeHeight - 2, pick(kColoured.stop));
        break;
    case MediaPlayerTypes::btNext:
        triangle(p, x, y, true, pick(kColoured.move));
        bar(p, x + kTriangleWidth, y, 2, pick(kColoured.move));
        break;
    case MediaPlayerTypes::btPrev:
        bar(p, x, y, 2, pick(kColoured.move));
        triangle(p, x + 2, y, false, pick(kColoured.move));
        break;
    case MediaPlayerTypes::btStep:
        bar(p, x, y, 2, pick(kColoured.move));
        triangle(p, x + 3, y, true, pick(kColoured.move));
        break;
    case MediaPlayerTypes::btBack:
        triangle(p, x, y, false, pick(kColoured.move));
        bar(p, x + kTriangleWidth + 1, y, 2, pick(kColoured.move));
        break;
    case MediaPlayerTypes::btRecord: {
        const int d = kShapeHeight - 2;
        // The pen, brush and render hint changed here must not leak into what the caller paints
        // next.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(pick(kColoured.record));
        p.drawEllipse(x, y + kShapeTop + 1, d, d);
        p.restore();
        break;
    }
    case MediaPlayerTypes::btEject:
        // An upward triangle over a flat bar.
        for (int row = 0; row < 6; ++row)
            p.fillRect(x + 5 - row, y + kShapeTop + row, 2 * row + 1, 1, pick(kColoured.move));
        // The triangle ends at row 5, 11 pixels wide like this bar, and rows 6 and 7 stay empty
        // between them.
        p.fillRect(x, y + kShapeTop + 8, kShapeHeight, 3, pick(kColoured.move));
        break;
    }
}

} // namespace

void drawPlayerGlyph(QPainter &p, MediaPlayerTypes::TMPBtnType b, const QRect &face, bool enabled, bool down)
{
    // On a 34 by 24 face at the origin, the play glyph lands at x = (34 - 6) / 2 = 14 and y = (24
    // - 16) / 2 = 4.
    int x = face.left() + (face.width() - glyphWidth(b)) / 2;
    int y = face.top() + (face.height() - kGlyphHeight) / 2;
    if (down) {
        ++x;
        ++y;
    }
    if (enabled) {
        drawShape(p, b, x, y, false, QColor());
    } else {
        // Etched grey: a light copy one pixel down and right under the grey.
        drawShape(p, b, x + 1, y + 1, true, kGreyShadow);
        // Painted last so that the light copy shows only along the lower right edges.
        drawShape(p, b, x, y, true, kGrey);
    }
}

} // namespace platform

#pragma once
// The window's faces.
#include <QFont>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <QTextLayout>

namespace platform {

// The window asks for a face by kind; each kind maps to an installed face
// whose metrics the layout's pixel sizes are set for, followed by a face that
// has Arabic, so that an Arabic word is drawn in one face and shaped as a whole.
enum class Face { Serif, Sans, Mono, System };
QStringList familiesFor(Face face);
QFont faceFont(Face face, int pixelHeight, bool bold = false);
// `font` with the Arabic fallback appended to its family list.
QFont withArabicFallback(QFont font);

// Formats for laying out `text` in `font` (a face followed by the Arabic
// face) that give each character the face Qt's font merging would take it
// from, when that is one of the two: the first face where it has the
// character, else the Arabic face. Laid out so, the text is drawn exactly as
// with the merged font, but from single faces: Qt then builds no fallback
// list for the font, which costs a sort of every installed font for each
// face and script. Characters of neither face keep the merged font.
QList<QTextLayout::FormatRange> faceRuns(const QString &text, const QFont &font);
// The first face of `font` alone, as faceRuns lays out the characters it has.
QFont firstFace(const QFont &font);

// Draws `text` on one line laid out with faceRuns in the painter's font,
// placed in `rect` as QPainter::drawText places a line: `alignment` is the
// visual one; `option` gives the direction and the tabs. A line that does
// not fit is clipped to `rect` unless `clip` is false.
void drawLineInFaces(QPainter *painter, const QRectF &rect, Qt::Alignment alignment, const QString &text,
                     const QTextOption &option, bool clip = true);
// painter->drawText(rect, flags, text) with faceRuns, for one line of text
// that needs no other treatment; the rest (line breaks, tabs, mnemonics,
// wrapping, justifying) goes to drawText itself.
void drawTextInFaces(QPainter *painter, const QRectF &rect, int flags, const QString &text);

} // namespace platform

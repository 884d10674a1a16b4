/*
 * Builds the window's fonts as ordered family lists and splits mixed text into stretches that are
 * each tied to one face. The list from familiesFor has the Arabic face second, and faceRuns does
 * its work only on a font with that order. Each of its ranges carries a font for a text layout to
 * apply.
 */
#include "platform/Fonts.h"

#include <QApplication>
#include <QRawFont>
#include <QTextCharFormat>

namespace platform {

namespace {

// A face with the Arabic letters in one consistent style; without it Qt
// takes the letters of one word from several fonts.
const QString ArabicFace = QStringLiteral("Noto Naskh Arabic");

} // namespace

QStringList familiesFor(Face face)
{
    switch (face) {
    case Face::Serif: // the design's bitmap serif
        return {QStringLiteral("Liberation Serif"), ArabicFace, QStringLiteral("DejaVu Serif")};
    case Face::Sans: // metrics of the design's sans
        return {QStringLiteral("Liberation Sans"), ArabicFace, QStringLiteral("DejaVu Sans")};
    case Face::Mono: // metrics of the design's typewriter face
        return {QStringLiteral("Liberation Mono"), ArabicFace, QStringLiteral("DejaVu Sans Mono")};
    case Face::System:
        break;
    }
    return {QApplication::font().family(), ArabicFace};
}

QFont faceFont(Face face, int pixelHeight, bool bold)
{
    QFont f;
    f.setFamilies(familiesFor(face));
    f.setStyleHint(face == Face::Serif  ? QFont::Serif
                   : face == Face::Mono ? QFont::Monospace
                                        : QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

QFont withArabicFallback(QFont font)
{
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    // Appended last, so faceRuns acts on the result only if the font had a single family before.
    if (!families.contains(ArabicFace))
        families << ArabicFace;
    font.setFamilies(families);
    return font;
}

namespace {

QFont singleFace(QFont font, const QString &family)
{
    font.setFamilies({family});
    // Without merging, a character the family lacks is not quietly taken from another font.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
    return font;
}

} // namespace

QFont firstFace(const QFont &font)
{
    return singleFace(font, font.families().value(0, font.family()));
}

QList<QTextLayout::FormatRange> faceRuns(const QString &text, const QFont &font)
{
    QList<QTextLayout::FormatRange> runs;
    // An empty result leaves the text to `font` itself. With merging off, one face was asked for
    // already.
    if (font.families().value(1) != ArabicFace || (font.styleStrategy() & QFont::NoFontMerging))
        return runs;
    enum Face { First, Arabic, Merged };
    // Same order as the enum, which indexes this array.
    const QFont faces[] = {firstFace(font), singleFace(font, ArabicFace), font};
    const QRawFont first = QRawFont::fromFont(faces[First]);
    const QRawFont arabic = QRawFont::fromFont(faces[Arabic]);
    auto faceOf = [&](char32_t c) {
        // The first face is asked first, so a space between two Arabic words leaves the Arabic run
        // if that face has a space.
        return first.supportsCharacter(c) ? First : arabic.supportsCharacter(c) ? Arabic : Merged;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        // A lone surrogate counts as one character, so the loop still advances.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const Face face = faceOf(pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode());
        i += pair ? 2 : 1;
        // The face number kept in the format lets a neighbour of the same face extend the run:
        // "abc" gives one range, start 0, length 3.
        if (!runs.isEmpty() && runs.last().format.property(QTextFormat::UserProperty).toInt() == face) {
            runs.last().length += i - start;
            continue;
        }
        QTextCharFormat format;
        format.setFont(faces[face], QTextCharFormat::FontPropertiesAll);
        format.setProperty(QTextFormat::UserProperty, int(face));
        runs.append({int(start), int(i - start), format});
    }
    return runs;
}

} // namespace platform

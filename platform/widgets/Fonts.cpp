#include "platform/widgets/Fonts.h"

#include <QApplication>
#include <QRawFont>
#include <QStyle>
#include <QTextCharFormat>

#include <algorithm>

namespace platform {

namespace {

// A face with the Arabic letters in one consistent style; without it Qt
// takes the letters of one word from several fonts.
const QString ArabicFace = QStringLiteral("Noto Naskh Arabic");

} // namespace

QStringList familiesFor(Face face)
{
    switch (face) {
    case Face::Serif: // the labels and the window's own text
        return {QStringLiteral("Liberation Serif"), ArabicFace, QStringLiteral("DejaVu Serif")};
    case Face::Sans: // the lists and the browser
        return {QStringLiteral("Liberation Sans"), ArabicFace, QStringLiteral("DejaVu Sans")};
    case Face::Mono: // the status line
        return {QStringLiteral("Liberation Mono"), ArabicFace, QStringLiteral("DejaVu Sans Mono")};
    case Face::System: break;
    }
    return {QApplication::font().family(), ArabicFace};
}

QFont faceFont(Face face, int pixelHeight, bool bold)
{
    QFont f;
    f.setFamilies(familiesFor(face));
    f.setStyleHint(face == Face::Serif ? QFont::Serif : face == Face::Mono ? QFont::Monospace : QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

QFont withArabicFallback(QFont font)
{
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    if (!families.contains(ArabicFace))
        families << ArabicFace;
    font.setFamilies(families);
    return font;
}

namespace {

// Qt keeps one engine per face, size and style strategy: the first face
// alone is asked as the merged font asks it (no fallback list is built for
// a single face until a character is missing, and none is), the Arabic face
// as the merged font asks its fallbacks, without merging.
QFont singleFace(QFont font, const QString &family, bool merging)
{
    font.setFamilies({family});
    if (!merging)
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
    return font;
}

} // namespace

QFont firstFace(const QFont &font)
{
    return singleFace(font, font.families().value(0, font.family()), true);
}

QList<QTextLayout::FormatRange> faceRuns(const QString &text, const QFont &font)
{
    QList<QTextLayout::FormatRange> runs;
    if (font.families().value(1) != ArabicFace || (font.styleStrategy() & QFont::NoFontMerging))
        return runs;
    enum Face { First, Arabic, Merged };
    const QFont faces[] = {firstFace(font), singleFace(font, ArabicFace, false), font};
    const QRawFont first = QRawFont::fromFont(faces[First]);
    QRawFont arabic; // loaded for the first character the first face lacks
    auto faceOf = [&](char32_t c) {
        if (first.supportsCharacter(c))
            return First;
        if (!arabic.isValid())
            arabic = QRawFont::fromFont(faces[Arabic]);
        return arabic.supportsCharacter(c) ? Arabic : Merged;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const Face face = faceOf(pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode());
        i += pair ? 2 : 1;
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

void drawLineInFaces(QPainter *painter, const QRectF &rect, Qt::Alignment alignment, const QString &text,
                     const QTextOption &option, bool clip)
{
    if (text.isEmpty())
        return;
    const QFont merged = painter->font();
    QTextOption layoutOption(option);
    layoutOption.setAlignment(Qt::AlignLeft); // placed below
    layoutOption.setWrapMode(QTextOption::NoWrap);
    QTextLayout layout(text, merged, painter->device());
    layout.setTextOption(layoutOption);
    layout.setFormats(faceRuns(text, merged));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    layout.endLayout();
    const qreal height = line.ascent() + line.descent();
    const qreal advance = line.horizontalAdvance();
    const qreal y = (alignment & Qt::AlignBottom) ? rect.height() - height
        : (alignment & Qt::AlignVCenter)          ? (rect.height() - height) / 2
                                                  : 0;
    const qreal x = (alignment & Qt::AlignRight) ? rect.width() - advance
        : (alignment & Qt::AlignHCenter)         ? (rect.width() - advance) / 2
                                                 : 0;
    // A line larger than the rectangle is clipped to it.
    const QRectF bounds(rect.x() + x, rect.y() + y, line.naturalTextWidth(), height);
    clip = clip && !rect.contains(bounds);
    if (clip) {
        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
    }
    line.draw(painter, QPointF(rect.x() + x, rect.y() + y));
    if (clip)
        painter->restore();
}

void drawTextInFaces(QPainter *painter, const QRectF &rect, int flags, const QString &text)
{
    const bool plain = !(flags
                         & (Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextJustificationForced | Qt::AlignJustify))
        && std::none_of(text.begin(), text.end(), [](QChar c) {
               return c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar::LineSeparator
                   || c == QChar::ParagraphSeparator;
           });
    if (!plain || faceRuns(text, painter->font()).isEmpty()) {
        painter->drawText(rect, flags, text);
        return;
    }
    QTextOption option;
    option.setTextDirection(painter->layoutDirection());
    drawLineInFaces(painter, rect, QStyle::visualAlignment(painter->layoutDirection(), Qt::Alignment(flags)), text,
                    option, !(flags & Qt::TextDontClip));
}

} // namespace platform

#include "platform/Fonts.h"

#include <QApplication>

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
    if (!families.contains(ArabicFace))
        families << ArabicFace;
    font.setFamilies(families);
    return font;
}

} // namespace platform

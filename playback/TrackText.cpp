#include "playback/TrackText.h"

#include "platform/MediaKind.h"

namespace track {

namespace {

template <char16_t From, char16_t To, int Shift> QString mapRange(QString s)
{
    // Only touches the string (and detaches it) when a letter must change.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c >= From && c <= To)
            s[i] = QChar(char16_t(c + Shift));
    }
    return s;
}

qsizetype lastSlash(const QString &path) { return path.lastIndexOf(u'/'); }

} // namespace

QString asciiUpper(const QString &s) { return mapRange<u'a', u'z', -32>(s); }
QString asciiLower(const QString &s) { return mapRange<u'A', u'Z', 32>(s); }

QString fileName(const QString &path) { return path.mid(lastSlash(path) + 1); }

QString extension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < lastSlash(path))
        return {};
    return path.mid(dot);
}

QString labelText(const QString &path)
{
    QString name = fileName(path);
    name.chop(extension(path).size());
    return asciiUpper(name);
}

QString trackText(int n, int count, const QString &path)
{
    return QStringLiteral("(%1/%2) ").arg(n).arg(count) + asciiUpper(fileName(path));
}

bool isMp3(const QString &path)
{
    return platform::mediaKindOf(path.toUtf8().toStdString()) == platform::MediaKind::Mpeg;
}

} // namespace track

/*
 * Cuts a "/"-separated path at its last slash and last dot to build the display texts, and asks
 * the platform layer for a file's media kind.
 */
#include "playback/TrackText.h"

#include "platform/mci/MediaKind.h"
#include "playlist/PlayList.h"

namespace track {

namespace {

qsizetype lastSlash(const QString &path)
{
    return path.lastIndexOf(u'/');
}

} // namespace

QString fileName(const QString &path)
{
    // Without a slash lastSlash gives -1, so mid(0) returns the whole path.
    return path.mid(lastSlash(path) + 1);
}

QString extension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // The dot in "/a.b/song" belongs to a folder, so it doesn't count.
    if (dot < 0 || dot < lastSlash(path))
        return {};
    return path.mid(dot);
}

QString labelText(const QString &path)
{
    QString name = fileName(path);
    name.chop(extension(path).size());
    return playlist::asciiUpper(name);
}

QString trackText(int n, int count, const QString &path)
{
    return QStringLiteral("(%1/%2) ").arg(n).arg(count) + playlist::asciiUpper(fileName(path));
}

bool isMp3(const QString &path)
{
    return platform::mediaKindOf(path.toUtf8().toStdString()) == platform::MediaKind::Mpeg;
}

} // namespace track

/*
 * Cuts a path at the offsets partsOf finds and builds the display texts from the pieces.
 */
#include "playback/TrackText.h"

#include "platform/mci/MediaKind.h"
#include "platform/mci/PathParts.h"
#include "playlist/PlayList.h"

namespace track {

QString fileName(const QString &path)
{
    return path.mid(platform::partsOf(path).nameStart());
}

QString extension(const QString &path)
{
    return path.mid(platform::partsOf(path).extension);
}

QString labelText(const QString &path)
{
    QString name = fileName(path);
    // The dot counts: "a.b.mid" loses 4 characters, leaving "a.b"; without an extension nothing is
    // cut.
    name.chop(extension(path).size());
    return playlist::asciiUpper(name);
}

QString trackText(int n, int count, const QString &path)
{
    // The name joins after both arg calls, so a "%1" in it stays literal.
    return QStringLiteral("(%1/%2) ").arg(n).arg(count) + playlist::asciiUpper(fileName(path));
}

bool isMp3(const QString &path)
{
    return platform::isMp3Extension(extension(path));
}

} // namespace track

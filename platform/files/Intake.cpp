#include "platform/files/Intake.h"

#include "platform/files/FolderReading.h"
#include "platform/mci/MediaKind.h"
#include "platform/mci/PathParts.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

const QString FileMissing = QStringLiteral("الملف غير موجود");
const QString NotMp3OrMidi = QStringLiteral("الملف ليس من نوع MP3 أو MIDI");
const QString NotOnThisMachine = QStringLiteral("الملف ليس على هذا الجهاز");
const QString FolderWithoutFiles = QStringLiteral("المجلد لا يحتوي على ملفات MP3 أو MIDI");

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// "what: name", the name shown on one line and kept left to right.
QString message(const QString &what, const QString &name)
{
    return QStringLiteral("%1: %2").arg(what, isolated(name));
}
QString message(const QString &what, const QByteArray &name)
{
    return message(what, displayName(name));
}

// A name written as a URI: "file:" and a path ("file:/x", "file:///x",
// "file://host/x"). A file name that merely contains "file:" elsewhere is a
// name like any other.
bool isFileUri(const QByteArray &name)
{
    return name.size() > 5 && name.first(5).toLower() == "file:" && name.at(5) == '/';
}

QByteArray realPath(const QByteArray &path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.constData(), buf))
        return {};
    return QByteArray(buf);
}

// What is taken from outside the window, by name and in a folder alike: a
// file that a device plays (MediaKind.h). The browser's file list shows
// only its mask's files; a folder given from outside also gives the .midi
// and .rmi files that the same name given alone would give.
bool playable(const QByteArray &name)
{
    return mediaKindOf(view(name)) != MediaKind::None;
}

// One name, already absolute, into `out`.
void take(const QByteArray &name, const QByteArray &path, FileList &out)
{
    // A name with a NUL byte cannot be a file name: the system would read it
    // only up to the NUL, another file than the one named.
    struct stat st;
    if (!path.isEmpty())
        passListingGate(path);
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0) {
        out.messages.append(message(FileMissing, name));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        const QByteArray folder = realPath(path);
        const qsizetype before = out.paths.size();
        if (int err = folder.isEmpty() ? errno
                                       : listFolderFiles(
                                           folder, [](const FolderName &n) { return playable(n.native); }, out.paths))
            out.messages.append(message(QString::fromLocal8Bit(std::strerror(err)), name));
        else if (out.paths.size() == before) // none directly inside (sub-folders are not read)
            out.messages.append(message(FolderWithoutFiles, name));
        return;
    }
    if (!S_ISREG(st.st_mode) || !playable(path)) {
        out.messages.append(message(NotMp3OrMidi, name));
        return;
    }
    // The folder's real path, as the browser shows folders; the name as the
    // folder holds it (a link keeps its own name).
    const qsizetype slash = partsOf(path).slash;
    const QByteArray folder = realPath(slash == 0 ? QByteArray("/") : path.left(slash));
    out.paths.append(folder.isEmpty() ? path : joinPath(folder, path.mid(slash + 1)));
}

// The files of `take`, found on a job of their own.
FileJob takeLater(QObject *owner, std::function<FileList()> take, const QString &firstName, FilesDone done)
{
    FileJobSpec<FileList> spec;
    spec.work = std::move(take);
    spec.done = done;
    spec.timedOut = [done, firstName] {
        FileList none;
        none.messages.append(message(QString::fromLocal8Bit(std::strerror(EIO)), firstName));
        done(std::move(none));
    };
    return runFileJob(owner, std::move(spec));
}

} // namespace

FileJob filesFromNamesLater(QObject *owner, const QList<QByteArray> &names, const QByteArray &currentDir,
                            FilesDone done)
{
    return takeLater(
        owner,
        [names = unshared(names), currentDir = unshared(currentDir)] { return filesFromNames(names, currentDir); },
        names.isEmpty() ? QString() : displayName(names.constFirst()), std::move(done));
}

FileJob filesFromUrlsLater(QObject *owner, const QList<QUrl> &urls, FilesDone done)
{
    return takeLater(
        owner, [urls = unshared(urls)] { return filesFromUrls(urls); },
        urls.isEmpty() ? QString() : urls.constFirst().toDisplayString(), std::move(done));
}

QString isolated(const QString &text)
{
    // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE.
    return QChar(0x2066) + text + QChar(0x2069);
}

std::optional<QByteArray> localPathOf(const QUrl &url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return std::nullopt;
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QList<QByteArray> absoluteNames(const QList<QByteArray> &names, const QByteArray &currentDir)
{
    QList<QByteArray> out;
    out.reserve(names.size());
    for (const QByteArray &name : names) {
        if (isFileUri(name)) {
            const std::optional<QByteArray> path = localPathOf(QUrl::fromEncoded(name));
            out.append(path && !path->isEmpty() ? *path : name);
        } else {
            out.append(name.startsWith('/') || name.isEmpty() ? name : joinPath(currentDir, name));
        }
    }
    return out;
}

FileList filesFromNames(const QList<QByteArray> &names, const QByteArray &currentDir)
{
    FileList out;
    for (const QByteArray &name : names) {
        const QByteArray path = absoluteNames({name}, currentDir).constFirst();
        if (isFileUri(path))
            out.messages.append(message(NotOnThisMachine, name)); // still a URI: another machine's
        else
            take(name, path, out);
    }
    return out;
}

FileList filesFromUrls(const QList<QUrl> &urls)
{
    FileList out;
    for (const QUrl &url : urls) {
        if (const std::optional<QByteArray> path = localPathOf(url); path && path->startsWith('/'))
            take(*path, *path, out);
        else
            out.messages.append(message(NotOnThisMachine, url.toDisplayString()));
    }
    return out;
}

} // namespace platform

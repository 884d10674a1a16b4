#include "platform/files/Intake.h"

#include "platform/files/FolderReading.h"
#include "platform/mci/MediaKind.h"
#include "platform/mci/PathParts.h"

#include <QCoreApplication>
#include <QPointer>

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace platform {

namespace {

const QString FileMissing = QStringLiteral("الملف غير موجود");
const QString NotMp3OrMidi = QStringLiteral("الملف ليس من نوع MP3 أو MIDI");
const QString NotOnThisMachine = QStringLiteral("الملف ليس على هذا الجهاز");
const QString FolderWithoutFiles = QStringLiteral("المجلد لا يحتوي على ملفات MP3 أو MIDI");
const QString NotAnswered = QStringLiteral("القرص لا يستجيب، ولم يتم ضم %1 من الأسماء للقائمة:");
// The names a report of names not looked up shows; the rest are counted.
constexpr qsizetype FirstFewNames = 5;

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
    const bool found = ::realpath(path.constData(), buf) != nullptr;
    const int err = errno;
    fileJobProgress();
    errno = err;
    if (!found)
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
    const bool named = !path.isEmpty() && !path.contains('\0');
    const bool found = named && ::stat(path.constData(), &st) == 0;
    const int err = found ? 0 : errno;
    fileJobProgress(); // looked up
    if (!found) {
        // Missing is what most failures are; any other (a loop of symbolic
        // links, a folder that may not be searched) is told as the system
        // tells it.
        const bool missing = !named || err == ENOENT || err == ENOTDIR;
        out.messages.append(message(missing ? FileMissing : QString::fromLocal8Bit(std::strerror(err)), name));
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

// One name of a list, absolute or relative to `currentDir`, into `out`.
void takeName(const QByteArray &name, const QByteArray &currentDir, FileList &out)
{
    const QByteArray path = absoluteNames({name}, currentDir).constFirst();
    if (isFileUri(path))
        out.messages.append(message(NotOnThisMachine, name)); // still a URI: another machine's
    else
        take(name, path, out);
}

void takeUrl(const QUrl &url, FileList &out)
{
    if (const std::optional<QByteArray> path = localPathOf(url); path && path->startsWith('/'))
        take(*path, *path, out);
    else
        out.messages.append(message(NotOnThisMachine, url.toDisplayString()));
}

// The intakes in the order they were asked for, each waiting until its
// files are there and those of every earlier one have been delivered. UI
// thread only; the application object owns it, and with it the jobs.
class IntakeQueue : public QObject {
public:
    struct Intake {
        QPointer<QObject> owner;
        FilesDone done;
        std::optional<FileList> files;
    };

    static IntakeQueue &instance()
    {
        static QPointer<IntakeQueue> queue;
        if (!queue)
            queue = new IntakeQueue(QCoreApplication::instance());
        return *queue;
    }

    std::shared_ptr<Intake> add(QObject *owner, FilesDone done)
    {
        waiting_.push_back(std::make_shared<Intake>(Intake{owner, std::move(done), std::nullopt}));
        if (waiting_.size() == 1 && watcher_)
            watcher_(true);
        return waiting_.back();
    }

    void watch(std::function<void(bool)> busy)
    {
        watcher_ = std::move(busy);
        if (watcher_)
            watcher_(!waiting_.empty());
    }

    void ready(const std::shared_ptr<Intake> &intake, FileList files)
    {
        intake->files = std::move(files);
        // A delivery may open a box, in whose loop the next intakes come:
        // each leaves the queue before its files are handed on.
        while (!waiting_.empty()) {
            std::shared_ptr<Intake> head = waiting_.front();
            if (head->owner && !head->files)
                return;
            waiting_.pop_front();
            if (waiting_.empty() && watcher_)
                watcher_(false);
            if (head->owner && head->done)
                head->done(std::move(*head->files));
        }
    }

private:
    using QObject::QObject;
    std::deque<std::shared_ptr<Intake>> waiting_;
    std::function<void(bool)> watcher_;
};

// What a look-up has found so far, name by name, for the UI side to take
// should it stall.
struct Found {
    std::mutex mutex;
    FileList files;
    qsizetype names = 0; // looked up
};

// The names (`shown` as the user knows them), each taken by `takeOne`, on a
// job of their own, delivered through the queue.
void takeLater(QObject *owner, QStringList shown, std::function<void(qsizetype, FileList &)> takeOne, FilesDone done)
{
    IntakeQueue &queue = IntakeQueue::instance();
    const std::shared_ptr<IntakeQueue::Intake> intake = queue.add(owner, std::move(done));
    const auto found = std::make_shared<Found>();
    FileJobSpec<FileList> spec;
    spec.work = [count = shown.size(), takeOne = std::move(takeOne), found] {
        for (qsizetype i = 0; i < count; ++i) {
            FileList one;
            takeOne(i, one);
            fileJobProgress();
            std::lock_guard lock(found->mutex);
            found->files.paths.append(std::move(one.paths));
            found->files.messages.append(std::move(one.messages));
            ++found->names;
        }
        std::lock_guard lock(found->mutex);
        return std::exchange(found->files, FileList{});
    };
    spec.done = [intake](FileList files) { IntakeQueue::instance().ready(intake, std::move(files)); };
    // Names from outside are the user's whole selection, and what is not
    // looked up is lost to the list: they wait out a USB disk spinning up
    // (its first calls held 5 to 8 s, then answered), which a browsing job,
    // that the user can simply retry, counts as a stall at the usual limit.
    spec.limit = 2 * fileJobLimit();
    // Stalled: what was looked up joins the list, the rest is reported.
    spec.timedOut = [intake, found, shown = std::move(shown)] {
        FileList files;
        qsizetype looked = 0;
        {
            std::lock_guard lock(found->mutex);
            files = std::exchange(found->files, FileList{});
            looked = found->names;
        }
        files.unanswered = shown.mid(looked);
        IntakeQueue::instance().ready(intake, std::move(files));
    };
    runFileJob(&queue, std::move(spec));
}

} // namespace

QString unansweredReport(const QStringList &names)
{
    QStringList lines{NotAnswered.arg(names.size())};
    for (const QString &name : names.first(std::min(names.size(), FirstFewNames)))
        lines.append(isolated(name));
    if (names.size() > FirstFewNames)
        lines.append(QStringLiteral("… و%1 أخرى").arg(names.size() - FirstFewNames));
    return lines.join(u'\n');
}

void filesFromNamesLater(QObject *owner, const QList<QByteArray> &names, const QByteArray &currentDir, FilesDone done)
{
    QStringList shown;
    for (const QByteArray &name : names)
        shown.append(displayName(name));
    takeLater(
        owner, std::move(shown),
        [names = unshared(names), currentDir = unshared(currentDir)](qsizetype i, FileList &out) {
            takeName(names[i], currentDir, out);
        },
        std::move(done));
}

void filesFromUrlsLater(QObject *owner, const QList<QUrl> &urls, FilesDone done)
{
    QStringList shown;
    for (const QUrl &url : urls) {
        const std::optional<QByteArray> path = localPathOf(url);
        shown.append(path && path->startsWith('/') ? displayName(*path) : url.toDisplayString());
    }
    takeLater(
        owner, std::move(shown), [urls = unshared(urls)](qsizetype i, FileList &out) { takeUrl(urls[i], out); },
        std::move(done));
}

void watchIntakes(std::function<void(bool busy)> busy)
{
    IntakeQueue::instance().watch(std::move(busy));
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
    for (const QByteArray &name : names)
        takeName(name, currentDir, out);
    return out;
}

FileList filesFromUrls(const QList<QUrl> &urls)
{
    FileList out;
    for (const QUrl &url : urls)
        takeUrl(url, out);
    return out;
}

} // namespace platform

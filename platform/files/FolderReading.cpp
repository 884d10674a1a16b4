#include "platform/files/FolderReading.h"

#include "platform/DetachedThread.h"
#include "platform/files/FileJob.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

void throwSystemError(int err)
{
    // The system's own wording, in the user's language when the C library
    // has it.
    throw EInOutError(std::strerror(err));
}

QString displayName(const QByteArray &native)
{
    // One line whatever the name holds: a newline or a tab is a legal
    // character in a file name, and would break a list row, a label or a
    // message. Such a character is shown by its visible symbol (the control
    // pictures, U+2400 on), and the name's bytes stay as they are. The
    // embedding, override and isolate characters would reorder what follows
    // them (a name could pose as another: "abc<RLO>RTL.mp3" shown as
    // "abcpm3.LTR"), so they are shown as the replacement character too;
    // the ordinary marks of Arabic text (LRM, RLM, ALM) stay.
    QString text = QFile::decodeName(native);
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
        else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E)
                 || (u >= 0x2066 && u <= 0x2069))
            c = QChar(char16_t(0xFFFD));
    }
    return text;
}

namespace {

// The hook, swapped whole so that a listing thread keeps the one it took.
std::mutex &gateMutex()
{
    static auto *m = new std::mutex; // never destroyed: a stalled thread may outlive main()
    return *m;
}
std::shared_ptr<const ListingGate> &gateSlot()
{
    static auto *slot = new std::shared_ptr<const ListingGate>;
    return *slot;
}

} // namespace

void setListingGate(ListingGate gate)
{
    auto next = gate ? std::make_shared<const ListingGate>(std::move(gate)) : nullptr;
    std::lock_guard lock(gateMutex());
    gateSlot() = std::move(next);
}

void passListingGate(const QByteArray &path)
{
    std::shared_ptr<const ListingGate> gate;
    {
        std::lock_guard lock(gateMutex());
        gate = gateSlot();
    }
    if (gate)
        (*gate)(path);
}

int readFolder(const QByteArray &path, bool wantFiles, FolderContent &out)
{
    passListingGate(path);
    DIR *d = ::opendir(path.constData());
    if (!d)
        return errno;
    fileJobProgress(); // each answer of the folder's file system is progress
    const int fd = ::dirfd(d);
    int err = 0;
    for (;;) {
        // readdir reports its failure only through errno: whatever an entry
        // left there (a dangling link's ENOENT) must not count as the
        // folder's own error.
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        fileJobProgress();
        const char *name = e->d_name;
        if (name[0] == '.') // ".", ".." and hidden entries
            continue;
        // The entry type comes from the directory itself where the file
        // system gives it, so a large folder costs no stat per file.
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            const bool found = ::fstatat(fd, name, &st, 0) == 0;
            fileJobProgress();
            if (!found)
                continue; // dangling link, link loop, or vanished meanwhile
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR || (type == DT_REG && wantFiles)) {
            const QByteArray native(name);
            (type == DT_DIR ? out.dirs : out.files).append({native, displayName(native)});
        }
    }
    ::closedir(d);
    return err;
}

namespace {

// resolveFolder without the throw: 0 or the errno of its failure.
int resolveInto(const QByteArray &path, const QByteArray &base, QByteArray &out)
{
    QByteArray in = path.isEmpty() ? QByteArray(".") : path;
    if (!in.startsWith('/') && !base.isEmpty())
        in = joinPath(base, in);
    passListingGate(in);
    char buf[PATH_MAX];
    const bool found = ::realpath(in.constData(), buf) != nullptr;
    const int err = errno;
    fileJobProgress();
    if (!found)
        return err;
    out = QByteArray(buf);
    return 0;
}

} // namespace

QByteArray resolveFolder(const QByteArray &path, const QByteArray &base)
{
    QByteArray out;
    if (int err = resolveInto(path, base, out))
        throwSystemError(err);
    return out;
}

DirHandle &DirHandle::operator=(DirHandle &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirHandle::~DirHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FolderVisit visitFolder(const QByteArray &dir, const QByteArray &shown, bool wantFiles)
{
    FolderVisit v;
    if ((v.err = resolveInto(dir, shown, v.folder)))
        return v;
    if (v.folder == shown) {
        v.same = true;
        return v;
    }
    if ((v.err = readFolder(v.folder, wantFiles, v.content)))
        return v;
    // Readable is not enough: entering needs search permission, which the
    // process's own (effective) ids decide.
    if (::faccessat(AT_FDCWD, v.folder.constData(), X_OK, AT_EACCESS) != 0) {
        v.err = errno;
        return v;
    }
    v.handle = DirHandle(::open(v.folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (v.handle.fd() < 0)
        v.err = errno;
    return v;
}

int enterNow(FolderVisit &visit)
{
    const int err = ::fchdir(visit.handle.fd()) == 0 ? 0 : errno;
    visit.handle = DirHandle();
    return err;
}

namespace {

// The folder to enter next, and the one thread that enters folders. It is
// started once and never joined: stuck in a stalled share, it is left to
// the exit.
struct DirectoryFollower {
    std::mutex mutex;
    std::condition_variable wake;
    DirHandle next;
    bool running = false;

    void run()
    {
        for (;;) {
            DirHandle dir;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return next.fd() >= 0; });
                dir = std::move(next);
            }
            (void)::fchdir(dir.fd());
        }
    }
};

} // namespace

void enterLater(FolderVisit &visit)
{
    static auto *follower = new DirectoryFollower; // never destroyed, as the gate
    DirHandle replaced;
    {
        std::lock_guard lock(follower->mutex);
        replaced = std::exchange(follower->next, std::move(visit.handle));
        // Without a thread for it, the process's directory stays where it
        // was: the next entry tries again.
        if (!follower->running)
            follower->running = startDetached([] { follower->run(); });
    }
    follower->wake.notify_one();
}

QByteArray currentDirectory()
{
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf))
        return QByteArray(buf);
    return QByteArray("/");
}

QByteArray joinPath(const QByteArray &dir, const QByteArray &name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

void sortIgnoringCase(QList<FolderName> &names)
{
    struct Keyed {
        QString folded;
        FolderName name;
    };
    QList<Keyed> keyed;
    keyed.reserve(names.size());
    for (FolderName &n : names)
        keyed.append({n.text.toCaseFolded(), std::move(n)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (int c = a.folded.compare(b.folded); c != 0)
            return c < 0;
        if (int c = a.name.text.compare(b.name.text); c != 0)
            return c < 0;
        return a.name.native < b.name.native;
    });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        names[i] = std::move(keyed[i].name);
}

FileMask::FileMask(const QString &mask)
{
    for (const QString &p : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pattern = p.trimmed();
        patterns_.append(QRegularExpression::fromWildcard(
            pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern, Qt::CaseInsensitive));
    }
}

bool FileMask::matches(const QString &name) const
{
    return std::any_of(patterns_.cbegin(), patterns_.cend(),
                       [&name](const QRegularExpression &re) { return re.match(name).hasMatch(); });
}

QList<FolderName> listedFiles(QList<FolderName> files, const FileMask &mask)
{
    QList<FolderName> shown;
    shown.reserve(files.size());
    for (FolderName &name : files)
        if (mask.matches(name.text))
            shown.append(std::move(name));
    sortIgnoringCase(shown);
    return shown;
}

int listFolderFiles(const QByteArray &folder, const FileFilter &wanted, QList<QByteArray> &paths)
{
    FolderContent content;
    const int err = readFolder(folder, true, content);
    QList<FolderName> taken;
    for (FolderName &name : content.files)
        if (wanted(name))
            taken.append(std::move(name));
    sortIgnoringCase(taken);
    for (const FolderName &name : std::as_const(taken))
        paths.append(joinPath(folder, name.native));
    return err;
}

} // namespace platform

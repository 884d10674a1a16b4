#pragma once
// Folders read with the system's own calls. Names are kept as the file
// system's real bytes beside the text shown for them: a name that is not
// valid UTF-8 (a Latin-1 "é", an Arabic name in a Windows code page) is shown
// with replacement characters and still opens.
#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <stdexcept>
#include <utility>

namespace platform {

class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error; // message is UTF-8, the system's text
};

// Throws EInOutError with the system's wording for `err`.
[[noreturn]] void throwSystemError(int err);

// One name in a folder.
struct FolderName {
    QByteArray native; // the file system's bytes
    QString text;      // what is shown
};

struct FolderContent {
    QList<FolderName> files; // visible regular files (or links to them)
    QList<FolderName> dirs;  // visible folders (or links to them)
};

// The text shown for a name or a path, always on one line (control
// characters shown by their symbols).
QString displayName(const QByteArray &native);

// A hook run on the listing thread before a folder is listed or a name
// looked up (tests hold it to stand for a share that does not answer).
// Nothing by default.
using ListingGate = std::function<void(const QByteArray &path)>;
void setListingGate(ListingGate gate);
// Runs the hook for `path`, if any.
void passListingGate(const QByteArray &path);

// One pass over a folder: hidden entries, "." and ".." left out; a link
// counts as what it points to, and a link that leads nowhere (dangling, a
// loop) is left out. Returns 0 or the errno of the folder's own failure.
int readFolder(const QByteArray &path, bool wantFiles, FolderContent &out);

// Absolute, symlink-free form of `path`; a relative one is taken from
// `base`. Throws EInOutError when it does not exist.
QByteArray resolveFolder(const QByteArray &path, const QByteArray &base);

// An open descriptor of a folder (O_PATH), closed with its holder. Closing
// one never waits on the folder's file system.
class DirHandle {
public:
    DirHandle() = default;
    explicit DirHandle(int fd)
        : fd_(fd)
    {
    }
    DirHandle(DirHandle &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    DirHandle &operator=(DirHandle &&other) noexcept;
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    ~DirHandle();
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A folder the browser moves to, read and checked before anything shows it.
struct FolderVisit {
    QByteArray folder;     // absolute, symlink-free
    int err = 0;           // errno of a failure: nothing is to change then
    bool same = false;     // the folder already shown: nothing read
    FolderContent content; // its subfolders, and its files when wanted
    DirHandle handle;      // the folder itself, to enter it
};

// Resolves `dir` (relative names from `shown`), reads it and checks that it
// can be entered; the process's current directory is left alone. Any thread.
FolderVisit visitFolder(const QByteArray &dir, const QByteArray &shown, bool wantFiles);
// Makes the visited folder the current directory now, on this thread:
// 0 or the errno of the failure.
int enterNow(FolderVisit &visit);
// The same on a thread kept for it, so that the caller does not wait on the
// folder's file system (entering one asks a FUSE share for access). The
// moves happen in the order given; one given while an earlier one is still
// waiting replaces those not started.
void enterLater(FolderVisit &visit);

// The process's current directory ("/" when it cannot be had).
QByteArray currentDirectory();

// `dir` and `name` with one separator between them.
QByteArray joinPath(const QByteArray &dir, const QByteArray &name);

// Sorts by the shown text ignoring case; names equal but for case keep a
// fixed order.
void sortIgnoringCase(QList<FolderName> &names);

// A file list's mask: patterns separated by ";" ("*.MID;*.MP3"), each
// matched against the whole shown name with letter case ignored. "*.*"
// means every file, a name without a dot included: it is the file list's
// default, and a folder's files should not vanish for want of an extension.
class FileMask {
public:
    explicit FileMask(const QString &mask = QStringLiteral("*.*"));
    bool matches(const QString &name) const;

private:
    QList<QRegularExpression> patterns_;
};

// The MP3 and MIDI files the window's file list shows.
inline constexpr char AudioFileMask[] = "*.MID;*.MP3";

// The files a file list with `mask` shows of `files`, in its order.
QList<FolderName> listedFiles(QList<FolderName> files, const FileMask &mask);

// A folder's files that `wanted` takes, in the file list's order, as full
// paths in the file system's bytes, appended to `paths`. Returns 0 or the
// errno of the folder's own failure.
using FileFilter = std::function<bool(const FolderName &)>;
int listFolderFiles(const QByteArray &folder, const FileFilter &wanted, QList<QByteArray> &paths);
// The files a file list with `mask` shows of a folder.
inline int listFolderFiles(const QByteArray &folder, const FileMask &mask, QList<QByteArray> &paths)
{
    return listFolderFiles(
        folder, [&mask](const FolderName &name) { return mask.matches(name.text); }, paths);
}

} // namespace platform

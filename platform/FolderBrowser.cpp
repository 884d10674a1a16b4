/*
 * Links a drive box, a folder list and a file list that read the disk directly with readdir,
 * realpath and the kernel's mount table. Choosing a drive opens its mount point in the folder
 * list. A folder change there resolves the path, reads the folder once and moves the process's
 * working directory; the same listing then fills the file list, the drive box follows, and Change
 * goes out last. The working directory is shared state: each widget starts from it, and the folder
 * list moves it. Paths are compared as plain text, so they must be absolute and resolved first.
 */
#include "platform/FolderBrowser.h"

#include "platform/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// ---------------------------------------------------------------- helpers

[[noreturn]] void throwSystemError(int err)
{
    // The system's own wording, in the user's language when the C library
    // has it.
    throw EInOutError(std::strerror(err));
}

QString rootPath() { return QStringLiteral("/"); }

// "/a/b" is inside "/a" and inside "/", not inside "/a/bc".
bool isInside(const QString &path, const QString &mountPoint)
{
    // "/" already ends in the separator the general test looks for, so "/a" would fail it: the
    // character at index 1 is "a", not a slash.
    if (mountPoint == rootPath())
        return true;
    // The equality test comes first so that at() stays in range: a path that starts with the mount
    // point and differs from it is longer. For "/a/bc" against "/a/b" the character at index 4 is
    // "c", so it is outside. The mount point must have no trailing slash.
    return path == mountPoint
        || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

// Sorts names ignoring case; names equal but for case keep a fixed order.
void sortIgnoringCase(QStringList &names)
{
    // The folded form is computed once per name and kept beside it, so that the sort does not fold
    // again at each comparison.
    struct Keyed {
        QString folded;
        QString name;
    };
    QList<Keyed> keyed;
    keyed.reserve(names.size());
    // The names are moved out, which leaves the caller's list with hollow strings until the last
    // loop refills it. The folded copy is made before its name is moved.
    for (QString &n : names)
        keyed.append({n.toCaseFolded(), std::move(n)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (int c = a.folded.compare(b.folded); c != 0)
            return c < 0;
        // std::sort is not stable, so names with equal folded forms need a rule of their own:
        // "README" comes before "readme" because the capital has the lower code.
        return a.name < b.name;
    });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        names[i] = std::move(keyed[i].name);
}

// Bare names without their folder, in the order readdir gives them; sorting is left to whoever
// displays them.
struct FolderContent {
    QStringList files; // visible regular files (or links to them)
    QStringList dirs;  // visible folders (or links to them)
};

// One pass of readdir over a folder. The entry type comes from the directory
// itself where the file system gives it, so a large folder costs no stat per
// file. Returns 0 or the errno of the failure.
int readFolder(const QByteArray &path, bool wantFiles, FolderContent &out)
{
    DIR *d = ::opendir(path.constData());
    if (!d)
        return errno;
    // The descriptor belongs to the directory stream and is closed with it by closedir, so it must
    // not be closed separately.
    const int fd = ::dirfd(d);
    // readdir returns null both at the end and on failure; only errno tells the two apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        if (name[0] == '.') // ".", ".." and hidden entries
            continue;
        unsigned char type = e->d_type;
        // Links are looked up too, because a link counts as whatever it points to. Flag 0 makes
        // fstatat follow the link, and the descriptor saves joining the folder's path to each
        // name.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            if (::fstatat(fd, name, &st, 0) != 0)
                continue; // dangling link or vanished meanwhile
            // Sockets, pipes and devices end up as DT_UNKNOWN and so go into neither list.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            out.dirs.append(QFile::decodeName(name));
        else if (type == DT_REG && wantFiles)
            out.files.append(QFile::decodeName(name));
        errno = 0;
    }
    // Saved first, since closedir may change errno. On failure the entries read so far stay in the
    // output.
    const int err = errno;
    ::closedir(d);
    return err;
}

// Absolute, symlink-free form of `dir` (relative names against the process's
// current directory), or throws the system's error.
QString resolveFolder(const QString &dir, QByteArray &native)
{
    // An empty name stands for the current directory; realpath itself would reject it.
    QByteArray in = QFile::encodeName(dir.isEmpty() ? QStringLiteral(".") : dir);
    char buf[PATH_MAX];
    if (!::realpath(in.constData(), buf))
        throwSystemError(errno);
    // The bytes are kept as realpath gave them, so that later system calls do not depend on a name
    // surviving the conversion to QString and back.
    native = QByteArray(buf);
    return QFile::decodeName(native);
}

// getcwd can fail, for example when the directory has been removed; "/" then stands in, so that
// the lists still have an absolute path to start from.
QString currentDirectory()
{
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf))
        return QFile::decodeName(buf);
    return rootPath();
}

// Mountinfo writes space, tab, newline and backslash as \ooo.
QString decodeMountField(const QString &field)
{
    if (!field.contains(QLatin1Char('\\')))
        return field;
    // Each escape stands for one byte, not one character, so decoding works on UTF-8 bytes and
    // turns them into text only at the end.
    const QByteArray in = field.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto oct = [](char ch) { return ch >= '0' && ch <= '7'; };
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Three octal digits carry 3 bits each. In "My\040Disk" the digits 0, 4, 0 give 0 + 32 + 0
        // = 32, a space. A backslash without three octal digits after it is copied as it is.
        if (in[i] == '\\' && i + 3 < in.size() && oct(in[i + 1]) && oct(in[i + 2]) && oct(in[i + 3])) {
            out.append(char(((in[i + 1] - '0') << 6) | ((in[i + 2] - '0') << 3) | (in[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// udev names the links of /dev/disk/by-label with \xNN escapes.
QString decodeUdevName(const QString &name)
{
    // Works on bytes for the same reason as the mount fields: a letter outside ASCII may arrive as
    // several escapes that only together form valid UTF-8. "My\x20Disk" becomes "My Disk".
    QByteArray in = QFile::encodeName(name), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// Matches the type name exactly. The list includes tmpfs, but parseMounts exempts it and judges
// such a mount by its place instead, so a tmpfs on /tmp is still shown.
bool isPseudoFileSystem(const QString &type)
{
    static const QStringList pseudo = {
        QStringLiteral("proc"),        QStringLiteral("sysfs"),      QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),      QStringLiteral("cgroup"),     QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"),  QStringLiteral("debugfs"),    QStringLiteral("tracefs"),
        QStringLiteral("mqueue"),      QStringLiteral("pstore"),     QStringLiteral("bpf"),
        QStringLiteral("autofs"),      QStringLiteral("fusectl"),    QStringLiteral("configfs"),
        QStringLiteral("hugetlbfs"),   QStringLiteral("binfmt_misc"), QStringLiteral("nsfs"),
        QStringLiteral("efivarfs"),    QStringLiteral("rpc_pipefs"), QStringLiteral("selinuxfs"),
        QStringLiteral("ramfs"),       QStringLiteral("devfs"),      QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.lxcfs"), QStringLiteral("nfsd"),
        QStringLiteral("xenfs"),       QStringLiteral("sockfs"),     QStringLiteral("pipefs"),
        QStringLiteral("tmpfs") /* kept outside the system's places */,
    };
    return pseudo.contains(type);
}

// Places where only the system's own mounts live.
bool isSystemPlace(const QString &mountPoint)
{
    // Matching goes by whole path components: "/dev" and "/dev/shm" are system places,
    // "/development" is not.
    static const QStringList places = {QStringLiteral("/proc"), QStringLiteral("/sys"),
                                       QStringLiteral("/dev"), QStringLiteral("/run")};
    for (const QString &p : places)
        if (isInside(mountPoint, p))
            return true;
    return false;
}

struct Mount {
    QString mountPoint;
    QString source; // the device, for its label
};

// The real file systems of a mountinfo text, "/" first, then by mount point.
QList<Mount> parseMounts(const QString &mountinfo)
{
    // Fields: id parent major:minor root mountpoint options [optional...] -
    // type source superoptions
    QList<Mount> mounts;
    const QStringList lines = mountinfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The number of optional fields varies, so the lone "-" is searched for from index 6,
        // after the six fixed fields. In "36 35 8:1 / /mnt/data rw shared:1 - ext4 /dev/sda1 rw"
        // it is at 7, the type at 8 and the source at 9.
        const qsizetype dash = f.indexOf(QStringLiteral("-"), 6);
        // Guards the fixed indexes below: a line that is too short, or has nothing after the
        // separator, is skipped rather than failing the whole table.
        if (f.size() < 7 || dash < 0 || dash + 1 >= f.size())
            continue;
        const QString mountPoint = decodeMountField(f.at(4));
        const QString type = f.at(dash + 1);
        const QString source = dash + 2 < f.size() ? decodeMountField(f.at(dash + 2)) : QString();
        if (!mountPoint.startsWith(QLatin1Char('/')))
            continue;
        // The root passes none of these filters, so it stays listed even where it is an overlay,
        // as in a container.
        if (mountPoint != rootPath()) {
            if (isPseudoFileSystem(type) && type != QStringLiteral("tmpfs"))
                continue;
            // Runtime tmpfs, /dev/shm and whatever else the system keeps
            // there; removable media mounted under /run/media stay.
            if (isSystemPlace(mountPoint) && !isInside(mountPoint, QStringLiteral("/run/media")))
                continue;
            // Container layers and snap images.
            if ((type == QStringLiteral("overlay") || type == QStringLiteral("squashfs"))
                && (isInside(mountPoint, QStringLiteral("/var/lib"))
                    || isInside(mountPoint, QStringLiteral("/snap"))))
                continue;
        }
        // A later mount on the same point hides the earlier one.
        mounts.erase(std::remove_if(mounts.begin(), mounts.end(),
                                    [&](const Mount &m) { return m.mountPoint == mountPoint; }),
                     mounts.end());
        mounts.append({mountPoint, source});
    }
    // Guarantees an entry for "/", so that every absolute path lies inside at least one listed
    // mount, even when the text is empty or unusable.
    if (std::none_of(mounts.begin(), mounts.end(),
                     [](const Mount &m) { return m.mountPoint == rootPath(); }))
        mounts.append({rootPath(), {}});
    std::sort(mounts.begin(), mounts.end(), [](const Mount &a, const Mount &b) {
        if ((a.mountPoint == rootPath()) != (b.mountPoint == rootPath()))
            return a.mountPoint == rootPath();
        return a.mountPoint < b.mountPoint;
    });
    return mounts;
}

// Device path (links resolved) -> file-system label, from udev's links.
QHash<QString, QString> readLabels()
{
    QHash<QString, QString> labels;
    const QDir byLabel(QStringLiteral("/dev/disk/by-label"));
    // The links lead to device nodes, which QDir lists only when System is among the filters.
    const QStringList links = byLabel.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &link : links) {
        // Keys are fully resolved device paths, so a lookup must resolve its path as well. A link
        // whose target is gone resolves to an empty string and is left out.
        const QString target = QFileInfo(byLabel.filePath(link)).canonicalFilePath();
        if (!target.isEmpty())
            labels.insert(target, decodeUdevName(link));
    }
    return labels;
}

// The drives to show (withLabels) or just the mount points to find a
// folder's drive by.
QList<Drive> readDrives(bool withLabels)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    // If the table cannot be opened, the root alone is offered, so that browsing still works.
    const QList<Mount> mounts = f.open(QIODevice::ReadOnly)
        ? parseMounts(QString::fromUtf8(f.readAll()))
        : QList<Mount>{{rootPath(), {}}};
    const QHash<QString, QString> labels = withLabels ? readLabels() : QHash<QString, QString>();
    QList<Drive> drives;
    for (const Mount &m : mounts) {
        // Bind mounts of single files (containers mount /etc/hosts so) are
        // no drives to browse. Finding a folder's drive needs no such check.
        struct stat st;
        // The order of the conditions matters: st is read only after stat has succeeded. A mount
        // point that cannot be examined is dropped, while the root is kept without a check.
        if (withLabels && m.mountPoint != rootPath()
            && (::stat(QFile::encodeName(m.mountPoint).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
            continue;
        QString label;
        // Only sources that are paths can have a label; a name such as "tmpfs" is not looked up.
        // The source may itself be a link, hence the resolving. One that no longer exists yields
        // an empty key, which readLabels never stores.
        if (withLabels && m.source.startsWith(QLatin1Char('/')))
            label = labels.value(QFileInfo(m.source).canonicalFilePath());
        drives.append({m.mountPoint, label});
    }
    return drives;
}

// Mount point of the real file system holding `path` ("/" when none other).
QString mountPointOf(const QString &path, const QList<Drive> &drives)
{
    // The longest enclosing mount point wins, since mounts nest: with "/", "/home" and "/home/u"
    // mounted, "/home/u/x" belongs to "/home/u". The order of the drives does not matter.
    QString best = rootPath();
    for (const Drive &d : drives)
        if (d.mountPoint.size() > best.size() && isInside(path, d.mountPoint))
            best = d.mountPoint;
    return best;
}

// ---------------------------------------------------------------- delegates

// Paints a glyph before each row (and, for the folder list, the row's depth
// as indentation) without storing an icon in every item: a folder of ten
// thousand files then costs one string per entry.
class GlyphDelegate : public QStyledItemDelegate {
public:
    static constexpr int KindRole = Qt::UserRole + 1;  // index into m_glyphs
    static constexpr int DepthRole = Qt::UserRole + 2; // indentation steps
    static constexpr int Indent = 8;

    GlyphDelegate(QList<QIcon> glyphs, QObject *parent)
        : QStyledItemDelegate(parent), m_glyphs(std::move(glyphs))
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The indentation is applied to a copy of the option; the base class then calls
        // initStyleOption below, which adds the glyph inside the narrowed rectangle. A row without
        // DepthRole reads as 0 and is not indented.
        QStyleOptionViewItem opt(option);
        const int indent = index.data(DepthRole).toInt() * Indent;
        // In a right-to-left layout rows begin at the right edge, so the indentation is taken from
        // that side.
        if (opt.direction == Qt::RightToLeft)
            opt.rect.adjust(0, 0, -indent, 0);
        else
            opt.rect.adjust(indent, 0, 0, 0);
        QStyledItemDelegate::paint(painter, opt, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Must add the same indentation as paint takes away, or the hint would be too narrow for
        // the text of a deep row.
        s.rwidth() += index.data(DepthRole).toInt() * Indent;
        return s;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // A row without KindRole reads as 0 and gets the first glyph. The file list relies on
        // this: it sets no role on its rows and passes a single icon.
        const int kind = index.data(KindRole).toInt();
        if (kind >= 0 && kind < m_glyphs.size()) {
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->icon = m_glyphs.at(kind);
            option->decorationSize = QSize(16, 16);
        }
    }

private:
    QList<QIcon> m_glyphs;
};

// The values index the icon list that DirectoryListBox gives its delegate, so both must keep the
// same order.
enum FolderRowKind { OpenFolder = 0, CurrentFolder = 1, ClosedFolder = 2 };
// The delegate's roles start one above this one, so a row can hold its path, glyph and depth side
// by side.
constexpr int PathRole = Qt::UserRole;

} // namespace

// ================================================================ drive box

DriveComboBox::DriveComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    // The rows have to exist before the current folder's drive can be looked up among them.
    refreshDrives();
    showDriveOf(currentDirectory());
    // activated is emitted for a user's choice only, not for setCurrentIndex, so following the
    // folder list does not come back as a request to open a drive.
    connect(this, &QComboBox::activated, this, &DriveComboBox::chooseDrive);
}

void DriveComboBox::setDirList(DirectoryListBox *list)
{
    m_dirList = list;
    if (list)
        showDriveOf(list->Directory());
}

void DriveComboBox::refreshDrives()
{
    // Read before clear() wipes it. If that drive is gone afterwards, showDriveOf settles on the
    // longest mount point still enclosing it: after "/media/usb" is unmounted, that may be "/".
    const QString shown = Drive();
    const QList<platform::Drive> drives = readDrives(true);
    const QIcon glyph = style()->standardIcon(QStyle::SP_DriveHDIcon);

    // Emptying and refilling the box moves its current index several times; listeners must not
    // take that for a choice.
    QSignalBlocker block(this);
    clear();
    for (const platform::Drive &d : drives) {
        QString text = d.mountPoint;
        if (!d.label.isEmpty())
            text += QStringLiteral(" [") + d.label + QLatin1Char(']');
        // The mount point is stored as the item's data because the text may carry a label; other
        // code must read the data, not the text.
        addItem(glyph, text, d.mountPoint);
    }
    if (!shown.isEmpty())
        showDriveOf(shown);
}

QString DriveComboBox::Drive() const
{
    return currentData().toString();
}

// Selects the entry whose mount point encloses the path most closely. It only changes what is
// displayed: no folder is opened and signals stay blocked. Without a match the selection stays.
void DriveComboBox::showDriveOf(const QString &path)
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QString mp = itemData(i).toString();
        if (mp.size() > bestLength && isInside(path, mp)) {
            best = i;
            bestLength = mp.size();
        }
    }
    if (best >= 0 && best != currentIndex()) {
        QSignalBlocker block(this);
        setCurrentIndex(best);
    }
}

void DriveComboBox::showPopup()
{
    // The table is read again at each opening, so drives mounted or removed since the last one are
    // reflected.
    refreshDrives();
    QComboBox::showPopup();
}

void DriveComboBox::chooseDrive(int index)
{
    // A failure propagates to the application's error box; the box keeps
    // showing the drive just chosen, the folder list keeps its folder.
    if (m_dirList && index >= 0)
        m_dirList->openFromEvent(itemData(index).toString());
}

// Applies the same filtering and order as the live list to a given text, without touching the
// disk: labels stay empty and mount points are not checked to be folders.
QList<Drive> DriveComboBox::parseMountInfo(const QString &mountinfo)
{
    QList<platform::Drive> drives;
    for (const Mount &m : parseMounts(mountinfo))
        drives.append({m.mountPoint, {}});
    return drives;
}

// ================================================================ folder list

DirectoryListBox::DirectoryListBox(QWidget *parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStyle *s = style();
    setItemDelegate(new GlyphDelegate({s->standardIcon(QStyle::SP_DirOpenIcon),
                                       s->standardIcon(QStyle::SP_DirLinkIcon),
                                       s->standardIcon(QStyle::SP_DirClosedIcon)},
                                      this));
    // Start where the process is; a folder that cannot be listed still shows
    // its chain.
    const QString dir = currentDirectory();
    FolderContent content;
    // The result is ignored on purpose. Unlike setDirectory, this first filling neither changes
    // the working directory nor emits Change.
    readFolder(QFile::encodeName(dir), false, content);
    showRows(dir, content.dirs);
}

void DirectoryListBox::setFileList(FileListBox *list)
{
    m_fileList = list;
    // A file list already showing this folder is left alone, with its selection. Otherwise it is
    // filled from a fresh read, whose failure is not reported.
    if (list && list->Directory() != m_dir) {
        FolderContent content;
        readFolder(QFile::encodeName(m_dir), true, content);
        list->showFiles(m_dir, content.files);
    }
}

void DirectoryListBox::setDriveBox(DriveComboBox *box)
{
    m_driveBox = box;
    if (box)
        box->showDriveOf(m_dir);
}

QString DirectoryListBox::Directory() const
{
    return m_dir;
}

void DirectoryListBox::setDirectory(const QString &dir)
{
    // Everything that can fail happens before anything changes.
    QByteArray native;
    const QString target = resolveFolder(dir, native);
    // Comparing resolved paths means that another spelling of the current folder, such as one
    // through a link, counts as no change: nothing is read again and Change is not emitted.
    if (target == m_dir)
        return;
    FolderContent content;
    // File names are collected only when a file list is attached to receive them.
    if (int err = readFolder(native, m_fileList != nullptr, content))
        throwSystemError(err);
    // The last step that can fail. Reading a folder and entering it need different permissions, so
    // a folder that could be listed may still be refused here, with the lists untouched.
    if (::chdir(native.constData()) != 0)
        throwSystemError(errno);

    showRows(target, content.dirs);
    if (m_fileList)
        m_fileList->showFiles(target, content.files);
    if (m_driveBox)
        m_driveBox->showDriveOf(target);
    // Comes last, so that a slot finds the folder list, the file list, the drive box and the
    // working directory already in agreement.
    emit Change();
}

void DirectoryListBox::showRows(const QString &dir, const QStringList &subdirs)
{
    m_dir = dir;
    const QString root = mountPointOf(dir, readDrives(false));

    // The chain: the drive's root, then one row per folder down to `dir`.
    QStringList chainPaths{root};
    QStringList chainNames{root};
    // Skips the root and the slash after it. For "/media/usb/a/b" on "/media/usb", mid(11) leaves
    // "a/b"; for "/" only the one slash is skipped. When the folder is the drive's root, nothing
    // is left and the chain has one row.
    const QString rest = dir.mid(root == rootPath() ? 1 : root.size() + 1);
    QString path = root;
    for (const QString &part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // "/" already ends in a slash, so adding another would give "//home".
        path = path == rootPath() ? path + part : path + QLatin1Char('/') + part;
        chainPaths.append(path);
        chainNames.append(part);
    }

    QStringList names = subdirs;
    sortIgnoringCase(names);

    // Deletes the old items, so item pointers taken before this call are dangling after it.
    clear();
    // Also serves as the subfolders' indentation. For "/home/u" on "/" the chain takes rows 0 to 2
    // and depth is 3, so subfolders start at row 3, indented by 24 pixels, and row 2 becomes
    // current.
    const int depth = int(chainPaths.size());
    for (int i = 0; i < depth; ++i) {
        auto *item = new QListWidgetItem(chainNames.at(i));
        item->setData(PathRole, chainPaths.at(i));
        item->setData(GlyphDelegate::KindRole, i == depth - 1 ? CurrentFolder : OpenFolder);
        item->setData(GlyphDelegate::DepthRole, i);
        addItem(item);
    }
    const QString prefix = dir == rootPath() ? dir : dir + QLatin1Char('/');
    for (const QString &name : std::as_const(names)) {
        auto *item = new QListWidgetItem(name);
        item->setData(PathRole, prefix + name);
        item->setData(GlyphDelegate::KindRole, ClosedFolder);
        item->setData(GlyphDelegate::DepthRole, depth);
        addItem(item);
    }
    setCurrentRow(depth - 1);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The path is copied out of the item before the call, because opening the folder deletes that
    // item. A double-click below the last row finds no item and does nothing.
    if (QListWidgetItem *item = itemAt(event->position().toPoint()))
        openFromEvent(item->data(PathRole).toString());
}

void DirectoryListBox::openFromEvent(const QString &dir)
{
    // Qt does not support exceptions passing through its event loop, so event handlers open
    // folders through here, while direct callers of setDirectory get the exception themselves.
    try {
        setDirectory(dir);
    } catch (const std::exception &) {
        Application::showCurrentException();
    }
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QListWidgetItem *item = currentItem())
            openFromEvent(item->data(PathRole).toString());
        // Accepted even without a current row, so that Enter does not travel on to the parent and
        // trigger, say, a dialog's default button.
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ================================================================ file list

FileListBox::FileListBox(QWidget *parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setCursor(Qt::CrossCursor);
    // The rows are drawn on the viewport, a widget of its own inside the list.
    viewport()->setCursor(Qt::CrossCursor);
    setItemDelegate(new GlyphDelegate({style()->standardIcon(QStyle::SP_FileIcon)}, this));
    m_keyClock.start();
    // Must come before the first showFiles: until the mask is compiled there are no patterns, and
    // no name would match.
    setMask(m_mask);
    const QString dir = currentDirectory();
    FolderContent content;
    readFolder(QFile::encodeName(dir), true, content);
    showFiles(dir, content.files);
}

QString FileListBox::Mask() const
{
    return m_mask;
}

void FileListBox::setMask(const QString &mask)
{
    m_mask = mask;
    m_patterns.clear();
    for (const QString &p : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Spaces around a part are dropped, so "*.jpg; *.png" gives two patterns. fromWildcard
        // anchors each to the whole name: "*.jpg" accepts "A.JPG" but not "a.jpg.bak". An empty
        // mask leaves no patterns and so shows no files.
        const QString pattern = p.trimmed();
        // "*.*" means every file, as on the systems this mask syntax comes from.
        m_patterns.append(QRegularExpression::fromWildcard(
            pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern, Qt::CaseInsensitive));
    }
    if (!m_dir.isEmpty()) {
        FolderContent content;
        // If the folder can no longer be read, the old rows stay on display, but the new mask is
        // kept and applies to the next listing.
        if (readFolder(QFile::encodeName(m_dir), true, content) == 0)
            showFiles(m_dir, content.files);
    }
}

QString FileListBox::Directory() const
{
    return m_dir;
}

// Affects this list alone: the working directory and the folder list stay where they are. Failures
// are thrown before anything on display changes.
void FileListBox::setDirectory(const QString &dir)
{
    QByteArray native;
    const QString target = resolveFolder(dir, native);
    if (target == m_dir)
        return;
    FolderContent content;
    if (int err = readFolder(native, true, content))
        throwSystemError(err);
    showFiles(target, content.files);
}

void FileListBox::showFiles(const QString &dir, const QStringList &files)
{
    m_dir = dir;
    QStringList shown;
    shown.reserve(files.size());
    for (const QString &name : files) {
        for (const QRegularExpression &re : std::as_const(m_patterns)) {
            if (re.match(name).hasMatch()) {
                shown.append(name);
                // One match is enough; without stopping here, a name fitting two patterns would be
                // listed twice.
                break;
            }
        }
    }
    sortIgnoringCase(shown);
    clear();
    addItems(shown); // one model insertion; the delegate paints the glyph
    // A prefix typed for the old rows must not continue in the new ones. The selection went with
    // them too, so FileName() is empty until a file is chosen.
    m_prefix.clear();
    m_haveLastKey = false;
}

QString FileListBox::FileName() const
{
    const int row = selectedRow();
    if (row < 0)
        return {};
    const QString name = item(row)->text();
    // Only the root ends in a slash; the test keeps its files from being named "//name".
    return m_dir.endsWith(QLatin1Char('/')) ? m_dir + name : m_dir + QLatin1Char('/') + name;
}

QStringList FileListBox::names() const
{
    QStringList out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out.append(item(i)->text());
    return out;
}

int FileListBox::selectedRow() const
{
    // Asks for the selection rather than the current row, because a list can have a current row
    // that is not selected.
    const QModelIndexList sel = selectionModel()->selectedIndexes();
    return sel.isEmpty() ? -1 : sel.first().row();
}

QItemSelectionModel::SelectionFlags FileListBox::selectionCommand(const QModelIndex &index,
                                                                  const QEvent *event) const
{
    // One entry is always chosen by a press: no Ctrl+click deselection, no
    // selection following a dragged mouse, no selection by other buttons.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    if (event) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            return QItemSelectionModel::NoUpdate;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<const QMouseEvent *>(event)->button() != Qt::LeftButton)
                return QItemSelectionModel::NoUpdate;
            break;
        default:
            break;
        }
    }
    // Also reached without an event, as when the program moves the current row, so the choice
    // follows it.
    return QItemSelectionModel::ClearAndSelect;
}

void FileListBox::mousePressEvent(QMouseEvent *event)
{
    // The base class updates the selection first, and the test below depends on that. Pressing the
    // row already chosen emits OnClick again; pressing empty space emits nothing.
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.row() == selectedRow())
        emit OnClick();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click is a click like the first.
    mousePressEvent(event);
}

void FileListBox::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        // Remembered so that OnClick is emitted only when the key really moved the choice: Up on
        // the first row stays silent.
        const int before = selectedRow();
        if (before < 0) {
            // Nothing chosen yet: the first key chooses an end of the list
            // rather than moving on from an unselected cursor row.
            if (count() > 0) {
                setCurrentRow(event->key() == Qt::Key_End ? count() - 1 : 0,
                              QItemSelectionModel::ClearAndSelect);
                scrollToItem(currentItem());
                emit OnClick();
            }
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
        const int after = selectedRow();
        if (after >= 0 && after != before)
            emit OnClick();
        return;
    }
    default:
        break;
    }
    const QString text = event->text();
    // A space counts as printable, so it joins the typed prefix. Enter, Escape and Ctrl or Alt
    // combinations do not, and go to the base class.
    const bool printable = !text.isEmpty()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (printable) {
        typeAhead(text);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FileListBox::typeAhead(const QString &text)
{
    const qint64 now = nowMs();
    // The pause is measured from the previous key, not the first one. Keys at 0, 400 and 800 ms
    // form one prefix; a key at 1300 ms, exactly 500 later, starts a new one.
    if (!m_haveLastKey || now - m_lastKeyMs >= 500)
        m_prefix.clear();
    m_prefix += text;
    m_lastKeyMs = now;
    m_haveLastKey = true;
    for (int i = 0; i < count(); ++i) {
        // Each key searches from the top with the whole prefix, so typing more narrows the match.
        // If nothing matches, the selection stays and the prefix keeps growing until a pause.
        // OnClick goes out even when the same row is found again.
        if (item(i)->text().startsWith(m_prefix, Qt::CaseInsensitive)) {
            setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
            scrollToItem(item(i));
            emit OnClick();
            return;
        }
    }
}

} // namespace platform

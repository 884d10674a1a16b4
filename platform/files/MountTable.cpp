#include "platform/files/MountTable.h"

#include "platform/files/FolderReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <libmount/libmount.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

QString rootPath()
{
    return QStringLiteral("/");
}

struct TableRelease {
    void operator()(libmnt_table *table) const { mnt_unref_table(table); }
};
using Table = std::unique_ptr<libmnt_table, TableRelease>;

struct IterRelease {
    void operator()(libmnt_iter *iter) const { mnt_free_iter(iter); }
};

// libmount counts every file system without a device of its own as pseudo.
// Of those, these hold the user's own files: a tmpfs made for them (the
// system's own sit in its places, below), a virtual machine's folders
// shared by its host.
bool holdsUsersFiles(const char *type)
{
    return std::strcmp(type, "tmpfs") == 0 || std::strcmp(type, "virtiofs") == 0 || std::strcmp(type, "vboxsf") == 0;
}

// Places where only the system's own mounts live.
bool isSystemPlace(const QString &mountPoint)
{
    static const QStringList places = {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                                       QStringLiteral("/run")};
    // Covers the place itself and what lies below it: "/dev" and "/dev/shm" match, "/development"
    // does not.
    return std::any_of(places.begin(), places.end(), [&](const QString &p) { return isInside(mountPoint, p); });
}

// The drives of a table libmount has parsed, in its order: a later mount on
// the same point hides the earlier one.
QList<Drive> drivesOf(libmnt_table *table)
{
    QList<Drive> mounts;
    const std::unique_ptr<libmnt_iter, IterRelease> iter(mnt_new_iter(MNT_ITER_FORWARD));
    libmnt_fs *fs = nullptr;
    while (table && iter && mnt_table_next_fs(table, iter.get(), &fs) == 0) {
        const char *target = mnt_fs_get_target(fs);
        const char *type = mnt_fs_get_fstype(fs);
        const char *source = mnt_fs_get_source(fs);
        if (!target || target[0] != '/')
            continue;
        const QString mountPoint = QFile::decodeName(target);
        if (mountPoint != rootPath()) {
            if (!type || (mnt_fs_is_pseudofs(fs) && !holdsUsersFiles(type)))
                continue;
            // Runtime tmpfs, /dev/shm and whatever else the system keeps
            // there; removable media mounted under /run/media stay.
            if (isSystemPlace(mountPoint) && !isInside(mountPoint, QStringLiteral("/run/media")))
                continue;
            // Snap images and container layers (overlays are pseudo to
            // libmount already).
            if (std::strcmp(type, "squashfs") == 0
                && (isInside(mountPoint, QStringLiteral("/var/lib")) || isInside(mountPoint, QStringLiteral("/snap"))))
                continue;
        }
        mounts.erase(
            std::remove_if(mounts.begin(), mounts.end(), [&](const Drive &m) { return m.mountPoint == mountPoint; }),
            mounts.end());
        mounts.append({mountPoint, {}, source ? QFile::decodeName(source) : QString(), mnt_fs_is_netfs(fs) != 0});
    }
    if (std::none_of(mounts.begin(), mounts.end(), [](const Drive &m) { return m.mountPoint == rootPath(); }))
        mounts.append({rootPath(), {}, {}});
    std::sort(mounts.begin(), mounts.end(), [](const Drive &a, const Drive &b) {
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
    // The links lead to device nodes, which entryList leaves out unless QDir::System is given.
    const QStringList links = byLabel.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &link : links) {
        // Resolved to the real device path, because fromMountInfo looks labels up by the resolved
        // mount source. A link that leads nowhere gives an empty path and is skipped, so an empty
        // key has no label.
        const QString target = QFileInfo(byLabel.filePath(link)).canonicalFilePath();
        if (!target.isEmpty())
            labels.insert(target, decodeUdevName(link));
    }
    return labels;
}

} // namespace

QList<Drive> readMountInfo(const char *path)
{
    // The kernel's table itself, not mnt_table_parse_mtab's: that one takes
    // a leftover /etc/mtab file for the table where there is one (a chroot).
    const Table table(mnt_new_table());
    if (table)
        mnt_table_parse_file(table.get(), path);
    return drivesOf(table.get());
}

QStringList mountPointsNotFolders(const QList<Drive> &drives)
{
    // Bind mounts of single files (containers mount /etc/hosts so) are no
    // drives to browse. One stat per mount point: off the UI thread.
    QStringList notFolders;
    for (const Drive &d : drives) {
        struct stat st;
        passListingGate(QFile::encodeName(d.mountPoint));
        if (d.mountPoint != rootPath() && !d.network
            && (::stat(QFile::encodeName(d.mountPoint).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
            notFolders.append(d.mountPoint);
    }
    return notFolders;
}

bool isInside(const QString &path, const QString &mountPoint)
{
    if (mountPoint == rootPath())
        return true;
    // The character after the prefix must be a slash, or "/media/usb2" would count as inside
    // "/media/usb". Reading it stays in range: a path that starts with the mount point but is not
    // equal to it is longer.
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

QString decodeUdevName(const QString &name)
{
    QByteArray in = QFile::encodeName(name), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // udev writes special bytes as \x and two hex digits, so "My\x20Disk" becomes "My Disk". A
        // sequence that is not valid hex is copied as it stands.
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

MountTable MountTable::fromDrives(QList<Drive> drives, const QStringList &notFolders)
{
    const QHash<QString, QString> labels = readLabels();
    QList<Drive> kept;
    for (Drive &d : drives) {
        if (notFolders.contains(d.mountPoint))
            continue;
        // Only devices have labels; another source that looks like a path
        // (a bind mount's folder, a FUSE file system's) may lie on a share
        // that does not answer, and is not resolved.
        if (d.source.startsWith(QLatin1String("/dev/")))
            d.label = labels.value(QFileInfo(d.source).canonicalFilePath());
        kept.append(std::move(d));
    }
    return MountTable(std::move(kept));
}

QString MountTable::mountPointOf(const QString &path) const
{
    // The longest mount point holding the path wins: with "/media/usb" and "/media/usb/music"
    // mounted, "/media/usb/music/a.mp3" belongs to the second. Only the text is compared, so links
    // in `path` should be resolved beforehand.
    QString best = rootPath();
    for (const Drive &d : drives_)
        if (d.mountPoint.size() > best.size() && isInside(path, d.mountPoint))
            best = d.mountPoint;
    return best;
}

} // namespace platform

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

namespace platform {

SystemMounts *SystemMounts::instance()
{
    // Owned by the application object, so it goes with it.
    static QPointer<SystemMounts> one;
    // The QPointer turns null when the application object deletes its child, so a later call makes
    // a new object instead of returning a dangling pointer. The application object must exist by
    // the first call to become the owner.
    if (!one)
        one = new SystemMounts(QCoreApplication::instance());
    return one;
}

SystemMounts::SystemMounts(QObject *parent)
    : QObject(parent)
{
    // libmount's kernel monitor: a descriptor that turns readable whenever
    // something is mounted or unmounted in this process's namespace.
    monitor_ = mnt_new_monitor();
    if (monitor_ && mnt_monitor_enable_kernel(monitor_, 1) == 0) {
        const int fd = mnt_monitor_get_fd(monitor_);
        if (fd >= 0) {
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &SystemMounts::mountsChanged);
        }
    }
    refresh(); // nothing listens yet
}

SystemMounts::~SystemMounts()
{
    delete notifier_; // before the descriptor it watches
    if (monitor_)
        mnt_unref_monitor(monitor_);
}

void SystemMounts::mountsChanged()
{
    // Every change the monitor holds is taken, so that its descriptor is
    // quiet again, and the table read once for all of them. A monitor that
    // fails is left alone: the drive box still reads the table when opened.
    int rc;
    while ((rc = mnt_monitor_next_change(monitor_, nullptr, nullptr)) == 0) {}
    if (rc < 0)
        notifier_->setEnabled(false);
    refresh();
}

void SystemMounts::take(const MountTable &table)
{
    if (table == table_)
        return;
    table_ = table;
    emit changed();
}

void SystemMounts::checkMountPoints(const QList<Drive> &drives)
{
    // The latest table is the one that counts.
    check_.cancel();
    QList<Drive> copy;
    for (const Drive &d : drives)
        copy.append({unshared(d.mountPoint), {}, {}, d.network});
    FileJobSpec<QStringList> spec;
    spec.work = [copy = std::move(copy)] { return mountPointsNotFolders(copy); };
    // A mount point that does not answer in time stays a drive: entering it
    // fails as any stalled folder does.
    spec.done = [this, drives](QStringList notFolders) {
        notFolders_ = std::move(notFolders);
        take(MountTable::fromDrives(drives, notFolders_));
    };
    check_ = runFileJob(this, std::move(spec));
}

void SystemMounts::refresh()
{
    const QList<Drive> drives = readMountInfo();
    take(MountTable::fromDrives(drives, notFolders_));
    checkMountPoints(drives);
}

} // namespace platform

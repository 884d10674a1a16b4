#pragma once
// The drives of a system without drive letters: the mounted real file
// systems, "/" first, then by mount point. The kernel's table
// (/proc/self/mountinfo) is read and classified by libmount (util-linux),
// whose list of pseudo and network file systems follows the kernel's.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// One mounted file system as the drive box lists it.
struct Drive {
    QString mountPoint;   // "/" or "/media/usb"
    QString label;        // file-system label, or empty
    QString source;       // the mounted device ("/dev/sdb1"), for its label
    bool network = false; // a share on another machine (NFS, CIFS, SSHFS...)
    bool operator==(const Drive &) const = default;
};

// "/a/b" is inside "/a" and inside "/", not inside "/a/bc".
bool isInside(const QString &path, const QString &mountPoint);

// The real file systems of a file in mountinfo's format (the kernel's own
// table by default), "/" first then by mount point; "/" is there even when
// the table does not list it. Reading looks at no mount point: only the
// table's own fields count.
QList<Drive> readMountInfo(const char *path = "/proc/self/mountinfo");

// The mount points among `drives` that are no folders (a single file bound
// into a container): one stat each, so a stalled disk stalls this. Network
// shares are not looked at: a share mounts a folder, and its server may not
// answer.
QStringList mountPointsNotFolders(const QList<Drive> &drives);

// udev names the links of /dev/disk/by-label with \xNN escapes.
QString decodeUdevName(const QString &name);

class MountTable {
public:
    MountTable()
        : drives_{{QStringLiteral("/"), {}, {}}}
    {
    }
    explicit MountTable(QList<Drive> drives)
        : drives_(std::move(drives))
    {
    }

    // The table of `drives` without looking at the mount points themselves
    // (a stalled share answers no stat): the labels udev gives their
    // devices, less the mount points in `notFolders`.
    static MountTable fromDrives(QList<Drive> drives, const QStringList &notFolders = {});

    const QList<Drive> &drives() const { return drives_; }
    // Mount point of the file system holding `path` ("/" when none other).
    QString mountPointOf(const QString &path) const;
    bool operator==(const MountTable &) const = default;

private:
    QList<Drive> drives_;
};

} // namespace platform

#include "platform/files/FileJob.h"

#include <QObject>

class QSocketNotifier;
struct libmnt_monitor;

namespace platform {

// The system's table, shared by the browsing controls: read once, and again
// only when the kernel says the mounts changed (libmount's monitor, whose
// descriptor the event loop watches) or a control asks. The table comes
// from the kernel (procfs, which no share can stall) and is taken at once by
// its fields; the check that each mount point is a folder runs on a file
// job (FileJob.h), and the mount points it finds no folders leave the table
// when it answers.
class SystemMounts : public QObject {
    Q_OBJECT
public:
    // The one table the browsing controls share (owned by the application
    // object).
    static SystemMounts *instance();
    explicit SystemMounts(QObject *parent = nullptr);
    ~SystemMounts() override;

    const MountTable &table() const { return table_; }
    // Reads the table again now; emits changed() when it differs, now or
    // when the mount points have been checked.
    void refresh();

signals:
    void changed();

private:
    void mountsChanged();
    void take(const MountTable &table);
    void checkMountPoints(const QList<Drive> &drives);

    MountTable table_;
    QStringList notFolders_; // mount points found to be no folders
    FileJob check_;
    libmnt_monitor *monitor_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace platform

#pragma once
// The drives of a system without drive letters: the mounted real file
// systems, "/" first, then by mount point. Pure code over the text of
// /proc/self/mountinfo, and one reading of the system's table.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// One mounted file system as the drive box lists it.
struct Drive {
    QString mountPoint; // "/" or "/media/usb"
    QString label;      // file-system label, or empty
    QString source;     // the mounted device ("/dev/sdb1"), for its label
    bool operator==(const Drive &) const = default;
};

// "/a/b" is inside "/a" and inside "/", not inside "/a/bc".
bool isInside(const QString &path, const QString &mountPoint);

// The real file systems of a mountinfo text, "/" first then by mount point;
// "/" is there even when the text does not list it.
QList<Drive> parseMountInfo(const QString &mountinfo);

// The mount points of a mountinfo text that are no folders (a single file
// bound into a container): one stat each, so a stalled share stalls this.
QStringList mountPointsNotFolders(const QString &mountinfo);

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

    // The system's table: /proc/self/mountinfo, with the labels udev gives
    // the devices. Mount points that are no folders (a single file bound
    // into a container) are left out.
    static MountTable read();
    // The same from a mountinfo text already read.
    static MountTable fromMountInfo(const QString &mountinfo);
    // The same without looking at the mount points themselves (a stalled
    // share answers no stat): the table's own fields and udev's labels,
    // less the mount points in `notFolders`.
    static MountTable fromFields(const QString &mountinfo, const QStringList &notFolders = {});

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

namespace platform {

// The system's table, shared by the browsing controls: read once, and again
// only when the kernel says the mounts changed or a control asks. The text
// comes from the kernel (procfs, which no share can stall) and is taken at
// once by its fields; the check that each mount point is a folder runs on a
// file job (FileJob.h), and the mount points it finds no folders leave the
// table when it answers.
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
    QString readText();
    void take(const MountTable &table);
    void checkMountPoints(const QString &text);

    MountTable table_;
    QStringList notFolders_; // mount points found to be no folders
    FileJob check_;
    int fd_ = -1; // /proc/self/mountinfo, polled for changes
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace platform

// The drives: the mount table as libmount reads it, the lookup of a folder's
// drive, and the table following mounts made while the program runs.
#include "platform/files/MountTable.h"
#include "support/ListingLatch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

using platform::Drive;
using platform::MountTable;
using platform::SystemMounts;

namespace {

// Reduces the drives to their mount points, so a whole list can be compared at once, order
// included.
QStringList mountPoints(const QList<Drive> &drives)
{
    QStringList points;
    for (const Drive &d : drives)
        points.append(d.mountPoint);
    return points;
}

// The drives of a table in mountinfo's format, read from a file as the
// kernel's own is.
QList<Drive> readMountInfo(const QByteArray &table)
{
    QTemporaryFile file;
    if (!file.open() || file.write(table) != table.size() || !file.flush())
        return {};
    return platform::readMountInfo(QFile::encodeName(file.fileName()).constData());
}

TEST(MountInfo, KeepsRealFileSystemsRootFirst)
{
    const QByteArray sample = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                              "23 1 0:22 / /sys rw - sysfs sysfs rw\n"
                              "30 1 8:2 / /home rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                              "1 0 0:40 / / rw,relatime - overlay overlay rw,lowerdir=/a:/b\n"
                              "24 1 0:5 / /dev rw - devtmpfs udev rw\n"
                              "25 24 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
                              "26 1 0:24 / /run rw - tmpfs tmpfs rw\n"
                              "27 23 0:25 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                              "31 1 8:17 / /media/My\\040Disk rw master:2 - vfat /dev/sdb1 rw\n"
                              "32 1 8:33 / /run/media/u/USB rw - exfat /dev/sdc1 rw\n"
                              "33 1 0:50 / /mnt/nas rw - cifs //nas/share rw\n"
                              "34 1 0:51 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
                              "35 1 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
                              "36 1 0:52 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
                              "37 1 0:53 / /tmp rw - tmpfs tmpfs rw\n"
                              "38 1 8:2 /data /home rw - btrfs /dev/sda3 rw\n"
                              "39 1 0:54 / /mnt/host rw - virtiofs music rw\n"
                              "40 1 0:55 / /mnt/ssh rw - fuse.sshfs u@host:/srv rw\n"
                              "41 1 0:56 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                              "42 1 0:57 / /mnt/lxc rw - fuse.lxcfs lxcfs rw\n"
                              "43 1 0:58 / /mnt/pipes rw - rpc_pipefs sunrpc rw\n"
                              "44 1 0:59 / /mnt/stall rw - fuse.stallfs stallfs rw\n"
                              "garbage line\n";
    const QList<Drive> drives = readMountInfo(sample);
    EXPECT_EQ(mountPoints(drives),
              (QStringList{"/", "/home", "/media/My Disk", "/mnt/host", "/mnt/nas", "/mnt/ssh", "/mnt/stall",
                           "/run/media/u/USB", "/tmp"}));
    // The later mount on /home hides the earlier one: its device is the one
    // whose label shows.
    EXPECT_EQ(drives.at(1).source, "/dev/sda3");
    // The shares on other machines, and only they.
    QStringList network;
    for (const Drive &d : drives)
        if (d.network)
            network.append(d.mountPoint);
    EXPECT_EQ(network, (QStringList{"/mnt/nas", "/mnt/ssh"}));

    // "/" is listed even when the table has no entry for it, or is missing.
    for (const QList<Drive> &none : {readMountInfo(""), platform::readMountInfo("/nonexistent/mountinfo")})
        EXPECT_EQ(mountPoints(none), QStringList{"/"});
}

// Single files bound into a container are no drives; a share's mount point
// is never looked at (its server may not answer).
TEST(MountInfo, MountPointsThatAreNoFolders)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path();
    const QString file = tmp.filePath("hosts");
    QFile hosts(file);
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    const QString missing = tmp.filePath("gone");
    const QList<Drive> drives = {
        {"/", {}, {}}, {folder, {}, {}}, {file, {}, {}}, {missing, {}, {}}, {missing + "-share", {}, {}, true},
    };
    EXPECT_EQ(platform::mountPointsNotFolders(drives), (QStringList{file, missing}));
    const MountTable table = MountTable::fromDrives(drives, {file, missing});
    EXPECT_EQ(mountPoints(table.drives()), (QStringList{"/", folder, missing + "-share"}));
}

TEST(MountInfo, AFolderBelongsToTheDeepestMountHoldingIt)
{
    // The mounts are nested and have neighbours with a common beginning. "/media/ab" starts with
    // the text "/media/a" but is another folder, so a match must end at a slash or at the end of
    // the path.
    const MountTable table({{"/", {}, {}}, {"/media/a", {}, {}}, {"/media/a/b", {}, {}}, {"/mnt", {}, {}}});
    const struct {
        const char *path;
        const char *mountPoint;
    } cases[] = {
        {"/", "/"},
        {"/home/u", "/"},
        {"/media/a", "/media/a"},
        {"/media/a/x", "/media/a"},
        {"/media/a/b/c", "/media/a/b"},
        {"/media/ab", "/"},
        {"/mnt", "/mnt"},
        {"/mntx/y", "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(table.mountPointOf(c.path), c.mountPoint) << c.path;
    EXPECT_EQ(platform::decodeUdevName("My\\x20Disk"), "My Disk");
    // The four escaped bytes form two letters, so the bytes must be joined before they are read as
    // UTF-8.
    EXPECT_EQ(platform::decodeUdevName("\\xd9\\x85\\xd8\\xb5"), QString::fromUtf8("مص"));
}

// The mount points are checked (single files bound into a container are no
// drives) off the UI thread.
void settleChecks()
{
    ASSERT_TRUE(QTest::qWaitFor([] { return platform::fileJobsWaiting() == 0; }, 20000));
}

// A mount point whose share does not answer holds no table: the table comes
// from the kernel's own text at once, its mount points are looked at on a
// file job.
TEST(SystemMounts, NoMountPointIsLookedAtOnTheUiThread)
{
    testsupport::ListingLatch latch("/");
    SystemMounts mounts;
    mounts.refresh();
    EXPECT_TRUE(mountPoints(mounts.table().drives()).contains("/"));
    EXPECT_EQ(latch.heldOnOwnThread(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return latch.held() >= 1; }, 20000));
    latch.release();
    settleChecks();
}

TEST(SystemMounts, FollowsMountsMadeWhileRunning)
{
    // A mount namespace of this process's own: nothing mounted here reaches
    // the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    // In a chroot (a package build root) "/" is no mount point, and its
    // mounts cannot be made private: a mount here could reach the machine.
    const int madePrivate = ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const int error = errno;
    if (madePrivate != 0 && error == EINVAL)
        GTEST_SKIP() << "\"/\" is no mount point here (a chroot?): its mounts cannot be made private";
    ASSERT_EQ(madePrivate, 0) << std::strerror(error);

    QTemporaryDir tmp;
    const QString point = QDir(tmp.path()).canonicalPath();
    SystemMounts mounts;
    settleChecks();
    QSignalSpy changes(&mounts, &SystemMounts::changed);
    EXPECT_FALSE(mountPoints(mounts.table().drives()).contains(point));

    ASSERT_EQ(::mount("ondrivel-test", QFile::encodeName(point).constData(), "tmpfs", 0, nullptr), 0)
        << std::strerror(errno);
    // (gtest's own checks: QTest's macros report to no one here)
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() == 1; }, 5000)) << changes.count();
    EXPECT_TRUE(mountPoints(mounts.table().drives()).contains(point));
    EXPECT_EQ(mounts.table().mountPointOf(point + "/sub"), point);

    ASSERT_EQ(::umount(QFile::encodeName(point).constData()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() == 2; }, 5000)) << changes.count();
    EXPECT_FALSE(mountPoints(mounts.table().drives()).contains(point));
    // Asked again with nothing changed: no signal.
    mounts.refresh();
    EXPECT_EQ(changes.count(), 2);
}

} // namespace

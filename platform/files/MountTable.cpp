#include "platform/files/MountTable.h"

#include "platform/files/FolderReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <sys/stat.h>

namespace platform {

namespace {

QString rootPath()
{
    return QStringLiteral("/");
}

// Mountinfo writes space, tab, newline and backslash as \ooo.
QString decodeMountField(const QString &field)
{
    if (!field.contains(QLatin1Char('\\')))
        return field;
    const QByteArray in = field.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto oct = [](char ch) { return ch >= '0' && ch <= '7'; };
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && oct(in[i + 1]) && oct(in[i + 2]) && oct(in[i + 3])) {
            out.append(char(((in[i + 1] - '0') << 6) | ((in[i + 2] - '0') << 3) | (in[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

bool isPseudoFileSystem(const QString &type)
{
    static const QStringList pseudo = {
        QStringLiteral("proc"),        QStringLiteral("sysfs"),       QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),      QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"),  QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
        QStringLiteral("mqueue"),      QStringLiteral("pstore"),      QStringLiteral("bpf"),
        QStringLiteral("autofs"),      QStringLiteral("fusectl"),     QStringLiteral("configfs"),
        QStringLiteral("hugetlbfs"),   QStringLiteral("binfmt_misc"), QStringLiteral("nsfs"),
        QStringLiteral("efivarfs"),    QStringLiteral("rpc_pipefs"),  QStringLiteral("selinuxfs"),
        QStringLiteral("ramfs"),       QStringLiteral("devfs"),       QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.lxcfs"),  QStringLiteral("nfsd"),
        QStringLiteral("xenfs"),       QStringLiteral("sockfs"),      QStringLiteral("pipefs"),
    };
    return pseudo.contains(type);
}

// Places where only the system's own mounts live.
bool isSystemPlace(const QString &mountPoint)
{
    static const QStringList places = {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                                       QStringLiteral("/run")};
    return std::any_of(places.begin(), places.end(), [&](const QString &p) { return isInside(mountPoint, p); });
}

// Device path (links resolved) -> file-system label, from udev's links.
QHash<QString, QString> readLabels()
{
    QHash<QString, QString> labels;
    const QDir byLabel(QStringLiteral("/dev/disk/by-label"));
    const QStringList links = byLabel.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &link : links) {
        const QString target = QFileInfo(byLabel.filePath(link)).canonicalFilePath();
        if (!target.isEmpty())
            labels.insert(target, decodeUdevName(link));
    }
    return labels;
}

} // namespace

QStringList mountPointsNotFolders(const QString &mountinfo)
{
    // Bind mounts of single files (containers mount /etc/hosts so) are no
    // drives to browse. One stat per mount point: off the UI thread.
    QStringList notFolders;
    for (const Drive &d : parseMountInfo(mountinfo)) {
        struct stat st;
        passListingGate(QFile::encodeName(d.mountPoint));
        if (d.mountPoint != rootPath()
            && (::stat(QFile::encodeName(d.mountPoint).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
            notFolders.append(d.mountPoint);
    }
    return notFolders;
}

bool isInside(const QString &path, const QString &mountPoint)
{
    if (mountPoint == rootPath())
        return true;
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

QString decodeUdevName(const QString &name)
{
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

QList<Drive> parseMountInfo(const QString &mountinfo)
{
    // Fields: id parent major:minor root mountpoint options [optional...] -
    // type source superoptions
    QList<Drive> mounts;
    const QStringList lines = mountinfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const qsizetype dash = f.indexOf(QStringLiteral("-"), 6);
        if (f.size() < 7 || dash < 0 || dash + 1 >= f.size())
            continue;
        const QString mountPoint = decodeMountField(f.at(4));
        const QString type = f.at(dash + 1);
        const QString source = dash + 2 < f.size() ? decodeMountField(f.at(dash + 2)) : QString();
        if (!mountPoint.startsWith(QLatin1Char('/')))
            continue;
        if (mountPoint != rootPath()) {
            // A tmpfs outside the system's places is a folder the user made.
            if (isPseudoFileSystem(type))
                continue;
            // Runtime tmpfs, /dev/shm and whatever else the system keeps
            // there; removable media mounted under /run/media stay.
            if (isSystemPlace(mountPoint) && !isInside(mountPoint, QStringLiteral("/run/media")))
                continue;
            // Container layers and snap images.
            if ((type == QStringLiteral("overlay") || type == QStringLiteral("squashfs"))
                && (isInside(mountPoint, QStringLiteral("/var/lib")) || isInside(mountPoint, QStringLiteral("/snap"))))
                continue;
        }
        // A later mount on the same point hides the earlier one.
        mounts.erase(
            std::remove_if(mounts.begin(), mounts.end(), [&](const Drive &m) { return m.mountPoint == mountPoint; }),
            mounts.end());
        mounts.append({mountPoint, {}, source});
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

MountTable MountTable::fromFields(const QString &mountinfo, const QStringList &notFolders)
{
    const QHash<QString, QString> labels = readLabels();
    QList<Drive> drives;
    for (Drive &d : parseMountInfo(mountinfo)) {
        if (notFolders.contains(d.mountPoint))
            continue;
        // Only devices have labels; another source that looks like a path
        // (a bind mount's folder, a FUSE file system's) may lie on a share
        // that does not answer, and is not resolved.
        if (d.source.startsWith(QLatin1String("/dev/")))
            d.label = labels.value(QFileInfo(d.source).canonicalFilePath());
        drives.append(std::move(d));
    }
    return MountTable(std::move(drives));
}

MountTable MountTable::fromMountInfo(const QString &mountinfo)
{
    return fromFields(mountinfo, mountPointsNotFolders(mountinfo));
}

MountTable MountTable::read()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return MountTable();
    return fromMountInfo(QString::fromUtf8(f.readAll()));
}

QString MountTable::mountPointOf(const QString &path) const
{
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

#include "platform/files/FileJob.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

SystemMounts *SystemMounts::instance()
{
    // Owned by the application object, so it goes with it.
    static QPointer<SystemMounts> one;
    if (!one)
        one = new SystemMounts(QCoreApplication::instance());
    return one;
}

SystemMounts::SystemMounts(QObject *parent)
    : QObject(parent)
{
    // The kernel marks the open table with an exceptional condition
    // whenever something is mounted or unmounted.
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SystemMounts::refresh);
    }
    refresh(); // nothing listens yet
}

SystemMounts::~SystemMounts()
{
    delete notifier_; // before the descriptor it watches
    if (fd_ >= 0)
        ::close(fd_);
}

QString SystemMounts::readText()
{
    if (fd_ < 0) {
        QFile f(QStringLiteral("/proc/self/mountinfo"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QByteArray text;
    char buf[16384];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
        text.append(buf, n);
    return QString::fromUtf8(text);
}

void SystemMounts::take(const MountTable &table)
{
    if (table == table_)
        return;
    table_ = table;
    emit changed();
}

void SystemMounts::checkMountPoints(const QString &text)
{
    // The latest text is the one that counts.
    check_.cancel();
    FileJobSpec<QStringList> spec;
    spec.work = [text = unshared(text)] { return mountPointsNotFolders(text); };
    // A mount point that does not answer in time stays a drive: entering it
    // fails as any stalled folder does.
    spec.done = [this, text](QStringList notFolders) {
        notFolders_ = std::move(notFolders);
        take(MountTable::fromFields(text, notFolders_));
    };
    check_ = runFileJob(this, std::move(spec));
}

void SystemMounts::refresh()
{
    const QString text = readText();
    take(MountTable::fromFields(text, notFolders_));
    checkMountPoints(text);
}

} // namespace platform
/*
 * Runs a throwaway dbus-daemon for the desktop tests and gives them blocking client calls, signal
 * decoding and scratch files. The bus reads its address from the daemon's output, so connections
 * can be made only after that start has succeeded. Connections are remembered by name until they
 * are dropped together. Property reads and writes both go through one call helper, which keeps the
 * event loop turning while it waits.
 */
#include "DesktopSupport.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QTest>
#include <QUuid>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace desktoptest {

PrivateBus::PrivateBus(const QString &listen)
    : listen_(listen)
{
    start();
}

void PrivateBus::start()
{
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")};
    if (!listen_.isEmpty())
        arguments << QStringLiteral("--address=") + listen_;
    daemon_.start(QStringLiteral("dbus-daemon"), arguments);
    // ASSERT_TRUE returns from the enclosing function, which must be void, so the checks sit in a
    // lambda. A failed one leaves address_ as it was.
    [this] {
        ASSERT_TRUE(daemon_.waitForStarted(10000)) << "dbus-daemon missing: run scripts/setup --tests";
        while (!daemon_.canReadLine())
            ASSERT_TRUE(daemon_.waitForReadyRead(10000)) << "dbus-daemon gave no address";
        // The printed address names this daemon's own id; a listen address
        // reaches whichever daemon listens there.
        const QString printed = QString::fromUtf8(daemon_.readLine()).trimmed();
        address_ = listen_.isEmpty() ? printed : listen_;
    }();
}

// Waiting for the killed process to end comes before its socket is removed and a successor binds
// the path. The prefix "unix:path=" is 10 characters, so "unix:path=/tmp/bus" gives "/tmp/bus".
void PrivateBus::restart(int afterMs)
{
    daemon_.kill();
    daemon_.waitForFinished(10000);
    // A killed daemon leaves its socket behind.
    if (listen_.startsWith(QLatin1String("unix:path=")))
        QFile::remove(listen_.mid(10));
    QTest::qWait(afterMs);
    start();
}

PrivateBus::~PrivateBus()
{
    disconnectAll();
    daemon_.terminate();
    daemon_.waitForFinished(10000);
}

QDBusConnection PrivateBus::connect()
{
    // Qt keeps connections by name and hands back the existing one for a repeated name, so a fresh
    // UUID makes each call a separate client.
    const QString name = QUuid::createUuid().toString();
    connections_ << name;
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
    EXPECT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    return bus;
}

void PrivateBus::disconnectAll()
{
    for (const QString &name : std::as_const(connections_))
        QDBusConnection::disconnectFromBus(name);
    connections_.clear();
}

QDBusMessage Client::call(const QString &interface, const QString &method, const QVariantList &args) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::BlockWithGui, 10000);
}

QVariant Client::get(const QString &interface, const QString &property) const
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, property});
    // An error reply carries no QDBusVariant, so it comes out as an invalid QVariant.
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    // Maps come as the bus's own argument type.
    if (value.canConvert<QDBusArgument>() && value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value;
}

QDBusMessage Client::set(const QString &interface, const QString &property, const QVariant &value) const
{
    return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                {interface, property, QVariant::fromValue(QDBusVariant(value))});
}

// Argument 0 of PropertiesChanged is the interface and argument 1 the changed values; names that
// were only invalidated, in argument 2, are left out.
QList<QVariantMap> SignalLog::changes() const
{
    QList<QVariantMap> out;
    for (const QDBusMessage &m : messages)
        if (m.member() == QLatin1String("PropertiesChanged"))
            out << qdbus_cast<QVariantMap>(m.arguments().value(1).value<QDBusArgument>());
    return out;
}

void settle()
{
    QTest::qWait(20);
    QCoreApplication::processEvents();
}

ScratchDir::ScratchDir()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/ondrivel-desktop-XXXXXX";
    // mkdtemp writes the chosen name into pattern. If it fails, path stays empty and the
    // destructor removes nothing.
    if (::mkdtemp(pattern.data())) {
        char real[PATH_MAX];
        path = ::realpath(pattern.constData(), real) ? QByteArray(real) : pattern;
    }
    EXPECT_FALSE(path.isEmpty());
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    if (!path.isEmpty())
        std::filesystem::remove_all(path.toStdString(), ignored);
}

bool touch(const QByteArray &path)
{
    // For "/a/b/c" this makes "/a", then "/a/b". Results are ignored because a folder may already
    // exist; a missing one makes the open below fail.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    if (path.endsWith('/'))
        return true;
    // Without O_TRUNC, a file that already exists keeps its contents.
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace desktoptest

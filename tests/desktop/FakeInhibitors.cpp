/*
 * Plays the portal and logind ends of an inhibit request on a bus and records what callers ask
 * for. Each fake claims a service name and registers itself as a virtual object, so calls arrive
 * in its handleMessage(), which logs the request and passes the reply to answer(). That either
 * sends the reply or queues it until answerHeld(). live() then works out from the log which
 * inhibitions are still in force, by a closed flag for the portal and by the state of a pipe for
 * logind.
 */
#include "FakeInhibitors.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace desktoptest {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");

} // namespace

void HeldAnswers::answer(const QDBusMessage &reply)
{
    if (holdAnswers)
        held_ << reply;
    else
        bus_.send(reply);
}

void HeldAnswers::answerHeld()
{
    // Cleared first, so later replies go straight out; the exchange empties the queue, so a second
    // call sends nothing twice.
    holdAnswers = false;
    for (const QDBusMessage &reply : std::exchange(held_, {}))
        bus_.send(reply);
}

FakePortal::FakePortal(QDBusConnection bus, Kind kind)
    : HeldAnswers(std::move(bus))
    , kind(kind)
{
    EXPECT_TRUE(bus_.registerService(PortalService));
    // SubPath brings calls on the request objects below the portal's path here too, which is how
    // Close arrives.
    EXPECT_TRUE(bus_.registerVirtualObject(PortalPath, this, QDBusConnection::SubPath));
}

FakePortal::~FakePortal()
{
    bus_.unregisterObject(PortalPath, QDBusConnection::UnregisterTree);
    bus_.unregisterService(PortalService);
}

int FakePortal::live() const
{
    int n = 0;
    // Refused requests stay in the list with an empty handle, so they are not counted; a granted
    // one counts even while its answer is held.
    for (const Inhibition &i : inhibitions)
        n += !i.handle.isEmpty() && !i.closed;
    return n;
}

bool FakePortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString method = message.interface() + u'.' + message.member();
    if (method == QLatin1String("org.freedesktop.portal.Inhibit.Inhibit") && message.path() == PortalPath) {
        Inhibition inhibition;
        // value() gives an invalid QVariant past the end, so a call with too few arguments is
        // logged with empty fields.
        const QList<QVariant> args = message.arguments();
        inhibition.window = args.value(0).toString();
        inhibition.flags = args.value(1).toUInt();
        inhibition.options = qdbus_cast<QVariantMap>(args.value(2));
        if (kind == Kind::Lacks) {
            inhibitions << inhibition;
            answer(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such interface")));
            return true;
        }
        if (kind == Kind::Refuses) {
            inhibitions << inhibition;
            answer(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                            QStringLiteral("Not now")));
            return true;
        }
        // As the portal names its requests: the caller's unique name without
        // its colon, dots as underscores, then the caller's token.
        QString sender = message.service().mid(1);
        // Caller ":1.42" with token "t" gets /org/freedesktop/portal/desktop/request/1_42/t.
        sender.replace(u'.', u'_');
        inhibition.handle = PortalPath + QStringLiteral("/request/") + sender + u'/'
            + inhibition.options.value(QStringLiteral("handle_token")).toString();
        inhibitions << inhibition;
        answer(message.createReply(QVariant::fromValue(QDBusObjectPath(inhibition.handle))));
        return true;
    }
    if (method == QLatin1String("org.freedesktop.portal.Request.Close")) {
        // Close is answered at once, even while answers are held. A second Close of the same
        // handle finds no open entry and gets UnknownObject.
        for (Inhibition &i : inhibitions)
            if (i.handle == message.path() && !i.closed) {
                i.closed = true;
                bus_.send(message.createReply());
                return true;
            }
        bus_.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
        return true;
    }
    return false;
}

FakeLogind::FakeLogind(QDBusConnection bus)
    : HeldAnswers(std::move(bus))
{
    EXPECT_TRUE(bus_.registerService(LogindService));
    EXPECT_TRUE(bus_.registerVirtualObject(LogindPath, this));
}

FakeLogind::~FakeLogind()
{
    bus_.unregisterObject(LogindPath);
    bus_.unregisterService(LogindService);
    for (const Lock &lock : locks)
        ::close(lock.readEnd);
}

int FakeLogind::live() const
{
    int n = 0;
    for (const Lock &lock : locks) {
        // Once every copy of the write end is closed the read end hangs up.
        pollfd p{lock.readEnd, POLLIN, 0};
        // With a zero timeout, poll() returns 0 while a write end is open and 1 after the hang-up.
        // A held answer carries a copy of the descriptor, so its lock counts as live.
        n += ::poll(&p, 1, 0) == 0;
    }
    return n;
}

bool FakeLogind::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.interface() != QLatin1String("org.freedesktop.login1.Manager")
        || message.member() != QLatin1String("Inhibit"))
        return false;
    const QList<QVariant> args = message.arguments();
    Lock lock{args.value(0).toString(), args.value(1).toString(), args.value(2).toString(), args.value(3).toString()};
    int ends[2];
    // Close-on-exec keeps a program started meanwhile from inheriting an end and keeping the lock
    // alive.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    lock.readEnd = ends[0];
    locks << lock;
    // The original must be closed as well, or the read end would never hang up.
    const QDBusUnixFileDescriptor writeEnd(ends[1]); // a copy of its own
    ::close(ends[1]);
    answer(message.createReply(QVariant::fromValue(writeEnd)));
    return true;
}

} // namespace desktoptest

#include "app/desktop/SleepInhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace desktop {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString PortalRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint PortalSuspend = 4; // the portal's flags: 1 logout, 2 user switch, 4 suspend, 8 idle

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// The answers that say the way is not there on this machine (nothing
// provides it, or what runs does not implement it), rather than that it
// refused this once.
bool absent(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::NotSupported:
    case QDBusError::Disconnected: return true;
    default: break;
    }
    // A service the bus could not start.
    return error.name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

void closePortalRequest(const QDBusConnection &bus, const QString &handle)
{
    // The answer says nothing worth hearing: a request already gone has
    // released its inhibition anyway.
    const QDBusMessage close = QDBusMessage::createMethodCall(PortalService, handle, PortalRequest,
                                                              QStringLiteral("Close"));
    bus.asyncCall(close);
}

} // namespace

QDBusConnection SleepInhibitor::realSystemBus()
{
    return QDBusConnection::systemBus();
}

QString SleepInhibitor::reason()
{
    return QStringLiteral("قراءة القائمة جارية / The play list is playing");
}

SleepInhibitor::SleepInhibitor(QDBusConnection session, SystemBus systemBus, QObject *parent)
    : QObject(parent)
    , session_(std::move(session))
    , systemBusConnect_(std::move(systemBus))
{
}

SleepInhibitor::~SleepInhibitor()
{
    systemJob_.cancel();
    if (held_)
        release(*held_);
}

void SleepInhibitor::setPlaying(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    if (!playing_)
        tried_ = false;
    review();
}

// One request at a time: while one is on its way its answer decides, and a
// pause meanwhile releases what it brings. A list that plays is asked for
// once: when neither way grants it, nothing more is tried until it plays
// again.
void SleepInhibitor::review()
{
    if (asking_)
        return;
    if (playing_ && !held_ && !tried_) {
        tried_ = true;
        asking_ = true;
        if (session_.isConnected() && !portalMissing_)
            askPortal();
        else
            askLogind();
    } else if (!playing_ && held_) {
        const Held held = *std::exchange(held_, std::nullopt);
        release(held);
    }
}

void SleepInhibitor::answered(std::optional<Held> held)
{
    asking_ = false;
    held_ = std::move(held);
    review();
}

void SleepInhibitor::release(const Held &held)
{
    if (held.way == Way::Portal)
        closePortalRequest(session_, held.handle);
    // Logind's lock goes with the last copy of its descriptor, held's own.
}

void SleepInhibitor::watch(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> done)
{
    // Not a child of this object: an answer that comes after its
    // destruction must still be heard, to be released.
    auto *watcher = new QDBusPendingCallWatcher(call);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, done = std::move(done)] {
        done(*watcher);
        watcher->deleteLater();
    });
}

void SleepInhibitor::askPortal()
{
    QDBusMessage inhibit = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInhibit,
                                                          QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("handle_token"), QStringLiteral("ondrivel%1").arg(++serial_)},
                              {QStringLiteral("reason"), reason()}};
    // No window to name: the program's window lives above this layer, and
    // the portal takes an empty identifier for "no parent".
    inhibit << QString() << PortalSuspend << options;
    watch(session_.asyncCall(inhibit), [self = QPointer(this), bus = session_](const QDBusPendingCall &call) {
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        if (!reply.isError()) {
            const QString handle = reply.value().path();
            if (self)
                self->answered(Held{Way::Portal, handle, {}});
            else
                closePortalRequest(bus, handle);
            return;
        }
        if (!self)
            return;
        if (absent(reply.error()))
            self->portalMissing_ = true;
        self->askLogind();
    });
}

void SleepInhibitor::askLogind()
{
    if (!playing_ || logindMissing_)
        return answered(std::nullopt);
    if (system_)
        return inhibitThroughLogind();
    if (!systemBusConnect_) {
        logindMissing_ = true;
        return answered(std::nullopt);
    }
    // Connecting waits for the bus daemon's welcome: off the UI thread, on a
    // job whose limit makes a daemon that does not answer count as absent.
    platform::FileJobSpec<QDBusConnection> spec;
    spec.work = systemBusConnect_;
    spec.done = [this](QDBusConnection bus) {
        system_ = std::move(bus);
        askLogind();
    };
    spec.timedOut = [this] {
        logindMissing_ = true;
        answered(std::nullopt);
    };
    systemJob_ = platform::runFileJob(this, std::move(spec));
}

void SleepInhibitor::inhibitThroughLogind()
{
    if (!system_->isConnected()) {
        logindMissing_ = true;
        return answered(std::nullopt);
    }
    QDBusMessage inhibit = QDBusMessage::createMethodCall(LogindService, LogindPath, LogindManager,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Ondrivel") << reason() << QStringLiteral("block");
    watch(system_->asyncCall(inhibit), [self = QPointer(this)](const QDBusPendingCall &call) {
        // Without this object the lock is dropped with the answer.
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
        if (!self)
            return;
        if (reply.isError()) {
            if (absent(reply.error()))
                self->logindMissing_ = true;
            return self->answered(std::nullopt);
        }
        const QDBusUnixFileDescriptor fd = reply.value();
        self->answered(fd.isValid() ? std::optional<Held>(Held{Way::Logind, {}, fd}) : std::nullopt);
    });
}

} // namespace desktop

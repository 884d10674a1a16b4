#include "app/desktop/SessionPresence.h"

#include <QCoreApplication>

namespace desktop {

QDBusConnection SessionPresence::realSessionBus(const QString &name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

SessionPresence::SessionPresence(PlayerControl &player, QDBusConnection bus, Connect connect, QObject *parent)
    : QObject(parent)
    , player_(player)
    , bus_(std::move(bus))
    , connect_(std::move(connect))
{
    // Only a connection that was there is looked for again: without a
    // session bus at the start there is none to come back (and a session
    // bus without an address may start one of its own).
    const bool hadBus = bus_.isConnected();
    offer();
    if (!connect_ || !hadBus)
        return;
    timer_.setInterval(RetryInterval);
    QObject::connect(&timer_, &QTimer::timeout, this, &SessionPresence::look);
    timer_.start();
}

SessionPresence::~SessionPresence()
{
    job_.cancel();
    mpris_.reset();
    handOver_.reset();
    retired_.clear();
    // A connection made here ends here; the first one is its maker's.
    if (ownBus_)
        QDBusConnection::disconnectFromBus(bus_.name());
}

void SessionPresence::offer()
{
    // The old registration first: the player's listeners go to the one
    // made last.
    mpris_.reset();
    if (handOver_)
        retired_.push_back(std::move(handOver_));
    mpris_ = std::make_unique<Mpris>(player_, bus_);
    handOver_ = std::make_unique<HandOverReceiver>(player_, bus_);
}

void SessionPresence::look()
{
    if (bus_.isConnected() || job_.pending())
        return;
    // A connection that dropped stays dropped: its name is let go (the
    // objects keep their copy of it) and a new one is tried.
    if (!bus_.name().isEmpty())
        QDBusConnection::disconnectFromBus(bus_.name());
    const QString name =
        QStringLiteral("ondrivel-session-%1-%2").arg(QCoreApplication::applicationPid()).arg(++attempts_);
    platform::FileJobSpec<QDBusConnection> spec;
    spec.work = [connect = connect_, name = platform::unshared(name)] {
        QDBusConnection bus = connect(name);
        if (!bus.isConnected())
            QDBusConnection::disconnectFromBus(name);
        return bus;
    };
    spec.done = [this](QDBusConnection bus) { connected(std::move(bus)); };
    job_ = platform::runFileJob(this, std::move(spec));
}

void SessionPresence::connected(QDBusConnection bus)
{
    if (!bus.isConnected())
        return; // tried again on a later round
    bus_ = std::move(bus);
    ownBus_ = true;
    offer();
    emit reconnected();
}

} // namespace desktop

#pragma once
// The player's names on the session bus (the hand-over's and the media
// player interface's, with their objects), kept there across a restart of
// the bus: when the connection drops (the bus daemon ended, or was started
// again at the same address), a new one is looked for every couple of
// seconds and, once made, the names are taken again on it, so that media
// keys work again and a later start hands its names over to this player
// instead of opening a window of its own.
//
// Qt's process-wide session bus cannot be connected again once it has
// dropped: the connections here are named ones, each attempt under a name of
// its own. Connecting waits for the bus daemon's welcome, so each attempt
// runs on a file job, off the UI thread; a daemon that does not answer
// within the job's limit counts as absent this time and is tried again
// later. The drop is seen by looking at the connection on each round of the
// same timer (a call to the connection's state, nothing sent on the bus).
#include "app/desktop/HandOver.h"
#include "app/desktop/Mpris.h"
#include "app/desktop/PlayerControl.h"
#include "platform/files/FileJob.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace desktop {

class SessionPresence : public QObject {
    Q_OBJECT
public:
    // Makes a connection to the session bus under the name given; runs on a
    // thread of its own.
    using Connect = std::function<QDBusConnection(const QString &name)>;
    static QDBusConnection realSessionBus(const QString &name);

    static constexpr std::chrono::milliseconds RetryInterval{2000};

    // Registers on `bus` (nothing without a connected one). Without
    // `connect`, or without a connected `bus` at the start, a connection
    // that drops is not made again.
    SessionPresence(PlayerControl &player, QDBusConnection bus, Connect connect = {}, QObject *parent = nullptr);
    ~SessionPresence() override;

    QDBusConnection bus() const { return bus_; }
    Mpris &mpris() { return *mpris_; }
    HandOverReceiver &handOver() { return *handOver_; }

signals:
    // The names were taken again on a new connection.
    void reconnected();

private:
    void offer();
    void look();
    void connected(QDBusConnection bus);

    PlayerControl &player_;
    QDBusConnection bus_;
    Connect connect_;
    std::unique_ptr<Mpris> mpris_;
    std::unique_ptr<HandOverReceiver> handOver_;
    // Receivers of connections gone: the files of a hand-over they took
    // may still be being looked up, and reach the player all the same.
    std::vector<std::unique_ptr<HandOverReceiver>> retired_;
    QTimer timer_;
    platform::FileJob job_;
    unsigned attempts_ = 0;
    bool ownBus_ = false; // bus_ was made here
};

} // namespace desktop

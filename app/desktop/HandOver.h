#pragma once
// One player per desktop session: a start while Ondrivel runs hands its
// names to the running instance over the session bus, and exits; a start
// without names brings the running window to the front instead. Only the
// session bus is needed, no display: the hand-over comes before any window.
// (--new-window opens a player of its own.)
//
// The first instance holds the bus name; later instances queue for it, so
// that the next one takes over when the first ends.
#include "app/desktop/PlayerControl.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

namespace desktop {

// The bus name that the instance receiving files holds.
QString handOverService();

// The receiving side. Names arrive as absolute paths; the sender has its
// answer at once, and the files they stand for (platform::filesFromNames)
// are found on a file job and reach the player from the event loop when
// listed, so that neither a slow share nor a message box the player opens
// keeps the sender waiting (a sender that waits too long starts a player of
// its own). The files come in the order the hand-overs came; names the file
// system did not answer for within the file jobs' limit are reported.
class HandOverReceiver : public QObject {
    Q_OBJECT
public:
    HandOverReceiver(PlayerControl &player, QDBusConnection bus, QObject *parent = nullptr);
    ~HandOverReceiver() override;
    // The object is on the bus (false without a session bus).
    bool registered() const { return registered_; }

    // No names: the window is raised.
    void receive(const QList<QByteArray> &absoluteNames);
    QDBusConnection &bus() { return bus_; }

private:
    PlayerControl &player_;
    QDBusConnection bus_;
    bool registered_ = false;
};

// The sending side: true when a running instance has taken the names (none:
// it has been asked to show itself).
// False without a session bus, without an instance, or when the instance
// does not answer within a few seconds: then this start goes on alone, and
// the instance, should it wake up later, refuses the late hand-over.
bool handOver(QDBusConnection bus, const QList<QByteArray> &absoluteNames);

} // namespace desktop

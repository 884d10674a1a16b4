#pragma once
// Keeps the machine from suspending while the list plays: a recitation left
// looping for hours on a laptop must not stop when the machine would go to
// sleep after its idle time.
//
// It asks the desktop first, through the XDG desktop portal on the session
// bus (org.freedesktop.portal.Inhibit, the suspend flag): GNOME and KDE
// answer it and show the reason, and it works from a sandbox too; the
// inhibition is the portal's request object, closed to release it. Where no
// portal offers it (a plain window manager, a portal without that
// interface), it asks logind on the system bus for a "sleep" lock in
// "block" mode (org.freedesktop.login1.Manager.Inhibit), held as the file
// descriptor logind returns. Only sleep: the screen may still blank, and a
// closed lid still suspends (logind ignores inhibitors for the lid switch).
//
// Every call is asynchronous; the system bus is connected off the UI
// thread, once and only when the portal cannot help. A way that is not
// there is remembered and not asked again; nothing is shown or logged for
// it. Whatever is held is released as soon as the list stops playing, and
// at destruction; an answer that comes after either is released as it
// comes.
#include "platform/files/FileJob.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusPendingCall;

namespace desktop {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Connects to the system bus; runs on a thread of its own, since the
    // connection waits for the bus daemon's answer.
    using SystemBus = std::function<QDBusConnection()>;
    static QDBusConnection realSystemBus();

    // `session` may be a connection that is not connected: the portal is
    // then not asked.
    explicit SleepInhibitor(QDBusConnection session, SystemBus systemBus = realSystemBus, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // Whether the list plays: the machine is kept awake while it does.
    void setPlaying(bool playing);
    // An inhibition is held now (none while one is being asked for).
    bool held() const { return held_.has_value(); }
    // A request is on its way (to the portal, to logind, or the system
    // bus's connection).
    bool asking() const { return asking_; }

    // What the desktop shows as the reason, Arabic and English.
    static QString reason();

private:
    enum class Way { Portal, Logind };
    struct Held {
        Way way;
        QString handle;             // the portal's request object
        QDBusUnixFileDescriptor fd; // logind's lock, released when closed
    };

    void review();
    void askPortal();
    void askLogind();
    void inhibitThroughLogind();
    void answered(std::optional<Held> held);
    void release(const Held &held);
    // Runs `done` with the answer from the event loop, also after this
    // object has gone (it then releases what was granted).
    void watch(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> done);

    QDBusConnection session_;
    SystemBus systemBusConnect_;
    std::optional<QDBusConnection> system_; // once its connection was tried
    platform::FileJob systemJob_;
    bool playing_ = false;
    bool asking_ = false; // a request is on its way
    bool tried_ = false;  // asked since the list began to play
    bool portalMissing_ = false;
    bool logindMissing_ = false;
    std::optional<Held> held_;
    unsigned serial_ = 0; // for the portal's handle tokens
};

} // namespace desktop

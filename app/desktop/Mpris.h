#pragma once
// The desktop's media-player interface (MPRIS 2) on the session bus: the
// keyboard's media keys, the media controls of the desktop's panel and of
// paired phones reach the player through it. The root and player interfaces
// under /org/mpris/MediaPlayer2; no track list.
//
// Methods answer at once and act from the event loop afterwards, so that a
// message box the player opens never keeps the caller waiting. Properties
// are read from the player when asked; PropertiesChanged goes out when the
// player's listener call finds the status, the track, the volume or a
// capability changed, never for the position.
#include "app/desktop/PlayerControl.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace desktop {

class MprisObject;

// The program's icon, for the desktop's media controls to show beside a
// track, from the folder the program runs from (`programDir`, its real
// location): where the install puts it relative to the program (the
// package: /usr/lib/ondrivel/ondrivel and
// /usr/share/icons/hicolor/scalable/apps/ondrivel.svg; the same under any
// prefix), else, in a build tree, the copy in the build's resources folder
// (the nearest folder from `programDir` up that holds
// resources/icons/ondrivel.svg). Empty when neither exists.
QString iconFile(const QString &programDir);

class Mpris : public QObject {
    Q_OBJECT
public:
    // Without a bus (not connected) nothing is registered, silently.
    Mpris(PlayerControl &player, QDBusConnection bus, QObject *parent = nullptr);
    ~Mpris() override;

    // "org.mpris.MediaPlayer2.ondrivel", or, when another instance holds
    // it, the same with ".instance<pid>"; empty when not on the bus.
    QString serviceName() const { return service_; }

private:
    PlayerControl &player_;
    QDBusConnection bus_;
    MprisObject *object_ = nullptr;
    QString service_;
};

} // namespace desktop

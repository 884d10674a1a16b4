#include "app/desktop/Mpris.h"

#include "platform/files/Intake.h"
#include "platform/mci/PathParts.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <optional>

namespace desktop {

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString BaseService = QStringLiteral("org.mpris.MediaPlayer2.ondrivel");
const QString NoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString TrackPathPrefix = QStringLiteral("/io/github/ondrivel/Ondrivel/Track/");
const QString NotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");

QString statusText(PlaybackStatus status)
{
    // These are the fixed words of MPRIS. With no default label, the compiler can warn about a new
    // status; a value outside the enumeration reads as "Stopped".
    switch (status) {
    case PlaybackStatus::Playing: return QStringLiteral("Playing");
    case PlaybackStatus::Paused: return QStringLiteral("Paused");
    case PlaybackStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

// The volume bar's 1..1000 onto 0..1: its ends onto the ends.
double volumeToBus(int volume)
{
    // Clamping first keeps the result within 0..1 whatever the player reports. 500 becomes
    // 499/999, and volumeFromBus turns that back into 1 + 499 = 500, so a volume survives the
    // round trip.
    return (std::clamp(volume, 1, 1000) - 1) / 999.0;
}
int volumeFromBus(double volume)
{
    if (!(volume > 0.0)) // below 0, and not a number
        return 1;
    // Also catches infinity and huge values before qRound, whose int could not hold them. Between
    // the ends the result is rounded: 0.5 gives 499.5, rounded to 500, so 501.
    if (volume >= 1.0)
        return 1000;
    return 1 + qRound(volume * 999.0);
}

// Without control nothing is possible.
Capabilities effective(Capabilities c)
{
    // Clears the other flags as well, so that no caller has to test canControl beside the flag it
    // needs.
    if (!c.canControl)
        c = Capabilities{false, false, false, false, false};
    return c;
}

qlonglong microseconds(std::int64_t ms)
{
    // MPRIS counts in microseconds, the player in milliseconds: 1500 ms goes out as 1500000.
    return qlonglong(ms) * 1000;
}

QVariantMap metadataOf(const Track &track, const QString &artUrl)
{
    QVariantMap m;
    if (track.serial == 0) {
        m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NoTrack)));
        return m;
    }
    const QByteArray &path = track.fileName;
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(TrackPathPrefix + QString::number(track.serial))));
    const qsizetype slash = platform::partsOf(path).slash;
    // The title the tag names, else the file's name (the window shows the
    // name in any case).
    m.insert(QStringLiteral("xesam:title"),
             track.title.isEmpty() ? QFile::decodeName(path.mid(slash + 1)) : track.title);
    // The artist the tag names, else the entry's folder: recitations are
    // kept in a folder per reciter, the closest thing to an artist that a
    // list of files has. An album only where the tag names one: nothing
    // else about a file says which it belongs to.
    if (!track.artist.isEmpty()) {
        m.insert(QStringLiteral("xesam:artist"), QStringList{track.artist});
    } else if (slash > 0) {
        const QByteArray folder = path.left(slash);
        m.insert(QStringLiteral("xesam:artist"),
                 QStringList{QFile::decodeName(folder.mid(platform::partsOf(folder).nameStart()))});
    }
    if (!track.album.isEmpty())
        m.insert(QStringLiteral("xesam:album"), track.album);
    if (!artUrl.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), artUrl);
    // Every byte but the unreserved ones and "/" encoded: any file name
    // makes a valid URL, whatever its encoding.
    m.insert(QStringLiteral("xesam:url"), QString::fromLatin1("file://" + path.toPercentEncoding("/")));
    m.insert(QStringLiteral("mpris:length"), microseconds(track.lengthMs));
    return m;
}

} // namespace

// What the player told the bus last, so that only changes are sent.
struct Reported {
    PlaybackStatus status = PlaybackStatus::Stopped;
    Track track;
    int volume = 0;
    Capabilities capabilities;
};

// The object on the bus: holds the two interfaces, answers with errors
// (through its call context), and sends the change signals.
class MprisObject : public QObject, public QDBusContext {
    Q_OBJECT
public:
    MprisObject(PlayerControl &player, QDBusConnection bus, QObject *parent)
        : QObject(parent)
        , player_(player)
        , bus_(bus)
        , last_(current())
    {
        // Looked for once: no file is touched on the way to the bus.
        const QString icon = iconFile(QCoreApplication::applicationDirPath());
        if (!icon.isEmpty())
            artUrl_ = QUrl::fromLocalFile(icon).toString(QUrl::FullyEncoded);
    }

    PlayerControl &player() { return player_; }
    QVariantMap metadata(const Track &track) const { return metadataOf(track, artUrl_); }
    Capabilities capabilities() const { return effective(player_.capabilities()); }

    // Runs `action` from the event loop, once the caller has its answer.
    template <class F> void later(F action)
    {
        // With this object as the context, Qt drops a queued action if the object is destroyed
        // first. That is why the actions may hold a plain pointer to it.
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
    }

    // Runs `action` later when `allowed`; a caller asking for what is not
    // possible gets `error` (when one is given) and nothing happens.
    template <class F> void act(bool allowed, F action, const QString &error = {})
    {
        // An error reply needs the D-Bus call being answered, hence the calledFromDBus() test.
        // Without an error text the caller gets a normal, empty answer.
        if (allowed)
            later(std::move(action));
        else if (!error.isEmpty() && calledFromDBus())
            sendErrorReply(error, QStringLiteral("Not possible at the moment"));
    }

    void changed()
    {
        const Reported now = current();
        QVariantMap props;
        if (now.status != last_.status)
            props.insert(QStringLiteral("PlaybackStatus"), statusText(now.status));
        if (now.track != last_.track)
            props.insert(QStringLiteral("Metadata"), metadata(now.track));
        if (now.volume != last_.volume)
            props.insert(QStringLiteral("Volume"), volumeToBus(now.volume));
        static constexpr std::pair<const char *, bool Capabilities::*> caps[] = {
            {"CanPlay", &Capabilities::canPlay},       {"CanPause", &Capabilities::canPause},
            {"CanGoNext", &Capabilities::canGoNext},   {"CanGoPrevious", &Capabilities::canGoPrevious},
            {"CanControl", &Capabilities::canControl},
        };
        for (const auto &[name, member] : caps)
            if (now.capabilities.*member != last_.capabilities.*member)
                props.insert(QLatin1String(name), now.capabilities.*member);
        last_ = now;
        if (props.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << PlayerInterface << props << QStringList();
        bus_.send(signal);
    }

    void seeked()
    {
        QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, PlayerInterface, QStringLiteral("Seeked"));
        signal << microseconds(player_.positionMs());
        bus_.send(signal);
    }

private:
    // Uses the effective capabilities, as the properties do. When control is lost while canPlay
    // and canPause were set, changed() thus reports CanPlay, CanPause and CanControl as false
    // together.
    Reported current() const { return {player_.status(), player_.track(), player_.volume(), capabilities()}; }

    PlayerControl &player_;
    QDBusConnection bus_;
    Reported last_;
    QString artUrl_; // the icon's file:// URL, empty when it is nowhere to be found
};

class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit MprisRoot(MprisObject *object)
        : QDBusAbstractAdaptor(object)
        , o_(object)
    {
    }

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Ondrivel"); }
    QString DesktopEntry() const { return QStringLiteral(ONDRIVEL_APP_ID); }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const { return QStringLiteral(ONDRIVEL_MIME_TYPES).split(u','); }

public slots:
    void Raise()
    {
        o_->later([o = o_] { o->player().raise(); });
    }
    void Quit()
    {
        // Queued so that the reply is on its way before the program begins to end.
        o_->later([o = o_] { o->player().quit(); });
    }

private:
    MprisObject *o_;
};

class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit MprisPlayer(MprisObject *object)
        : QDBusAbstractAdaptor(object)
        , o_(object)
    {
    }

    QString PlaybackStatus() const { return statusText(o_->player().status()); }
    // The list plays round again without end, always.
    QString LoopStatus() const { return QStringLiteral("Playlist"); }
    // One speed only. A rate of 0 is a pause (as the desktop's controllers
    // may ask); any other is taken as the one there is.
    double Rate() const { return 1.0; }
    void setRate(double rate)
    {
        if (rate == 0.0)
            o_->act(CanPause(), [o = o_] { o->player().pause(); });
    }
    QVariantMap Metadata() const { return o_->metadata(o_->player().track()); }
    double Volume() const { return volumeToBus(o_->player().volume()); }
    void setVolume(double volume)
    {
        if (o_->capabilities().canControl)
            o_->player().setVolume(volumeFromBus(volume));
    }
    qlonglong Position() const { return microseconds(o_->player().positionMs()); }
    bool CanGoNext() const { return o_->capabilities().canGoNext; }
    bool CanGoPrevious() const { return o_->capabilities().canGoPrevious; }
    bool CanPlay() const { return o_->capabilities().canPlay; }
    bool CanPause() const { return o_->capabilities().canPause; }
    bool CanSeek() const { return false; }
    bool CanControl() const { return o_->capabilities().canControl; }

public slots:
    void Next()
    {
        o_->act(CanGoNext(), [o = o_] { o->player().next(); });
    }
    void Previous()
    {
        o_->act(CanGoPrevious(), [o = o_] { o->player().previous(); });
    }
    void Pause()
    {
        o_->act(CanPause(), [o = o_] { o->player().pause(); });
    }
    void PlayPause()
    {
        o_->act(
            CanPause(), [o = o_] { o->player().playPause(); }, NotSupported);
    }
    void Stop()
    {
        o_->act(
            CanControl(), [o = o_] { o->player().stop(); }, NotSupported);
    }
    void Play()
    {
        o_->act(CanPlay(), [o = o_] { o->player().play(); });
    }
    // No seeking: CanSeek is false, and these do nothing.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    // Answers at once: what can be told from the URL alone is an error on
    // the bus; the file itself is looked at on a file job, and a missing
    // one is reported as a failed add is.
    void OpenUri(const QString &uri)
    {
        const QUrl url(uri);
        if (const auto path = platform::localPathOf(url); !path || !path->startsWith('/')) {
            o_->sendErrorReply(NotSupported, QStringLiteral("Only file URLs can be opened: %1").arg(uri));
            return;
        }
        o_->act(
            CanControl(),
            [o = o_, url] {
                platform::filesFromUrlsLater(o, {url}, [o](const FileList &files) { o->player().openFiles(files); });
            },
            NotSupported);
    }

signals:
    // Declares the signal in the interface's description; MprisObject::seeked() sends it as a
    // message of its own.
    void Seeked(qlonglong Position);

private:
    MprisObject *o_;
};

QString iconFile(const QString &programDir)
{
    const QDir dir(programDir);
    const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral(ONDRIVEL_ICON_FROM_PROGRAM)));
    if (QFileInfo(installed).isFile())
        return installed;
    // A build tree: its resources folder, found from any of the folders
    // its programs and tests lie in.
    for (QDir up = dir;;) {
        const QString copy = up.filePath(QStringLiteral("resources/icons/ondrivel.svg"));
        if (QFileInfo(copy).isFile())
            return QDir::cleanPath(copy);
        if (!up.cdUp())
            return {};
    }
}

Mpris::Mpris(PlayerControl &player, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , player_(player)
    , bus_(bus)
{
    if (!bus_.isConnected())
        return;
    // The adaptors are children of object_, which is a child of this, so Qt deletes them all. They
    // are attached before registerObject, so that the object appears with both interfaces.
    object_ = new MprisObject(player_, bus_, this);
    new MprisRoot(object_);
    new MprisPlayer(object_);
    if (!bus_.registerObject(ObjectPath, object_, QDBusConnection::ExportAdaptors))
        return;
    // The plain name goes to the first player. One started beside it finds that name taken and
    // gets the name with its process id, such as ".instance4711" at the end.
    for (const QString &name :
         {BaseService,
          BaseService + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid())}) {
        if (bus_.registerService(name)) {
            service_ = name;
            break;
        }
    }
    if (service_.isEmpty()) {
        // Without a name the object is withdrawn again. An empty service_ then tells the
        // destructor that there is nothing to undo.
        bus_.unregisterObject(ObjectPath);
        return;
    }
    // Set last, so the player reports changes only once the object and its name are on the bus.
    player_.setListeners([o = object_] { o->changed(); }, [o = object_] { o->seeked(); });
}

Mpris::~Mpris()
{
    if (service_.isEmpty())
        return;
    // Comes first because the listeners hold object_, which is deleted after this body; a later
    // change would otherwise call a dead object. The player must therefore outlive this one.
    player_.setListeners({}, {});
    bus_.unregisterService(service_);
    bus_.unregisterObject(ObjectPath);
}

} // namespace desktop

#include "Mpris.moc"

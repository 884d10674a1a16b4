#include "app/desktop/HandOver.h"

#include "platform/files/Intake.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <cstdint>
#include <ctime>

namespace desktop {

namespace {

const QString ObjectPath = QStringLiteral("/io/github/ondrivel/Ondrivel");
const QString Interface = QStringLiteral("io.github.ondrivel.Ondrivel.Files");
// A running instance answers at once (it takes the names and replies before
// looking at them); one that does not is not waited for long.
constexpr int AnswerTimeoutMs = 5000;
// A hand-over is stamped with its sending time. One that reaches a player
// this late (the player was frozen, or stopped by a debugger, meanwhile)
// may come after its sender has given up and started a player of its own:
// it is refused, with the margin left for the answer to travel back before
// the sender's limit.
constexpr std::int64_t StaleAfterUs = (AnswerTimeoutMs - 1500) * std::int64_t(1000);
const QString StaleError = QStringLiteral("io.github.ondrivel.Ondrivel.Error.Stale");

// The system-wide monotonic clock, the same in every process of the machine.
std::int64_t monotonicUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void registerTypes()
{
    qDBusRegisterMetaType<QList<QByteArray>>();
}

} // namespace

// The interface on the bus; the receiver is its object.
class HandOverAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.ondrivel.Ondrivel.Files")
public:
    explicit HandOverAdaptor(HandOverReceiver *receiver)
        : QDBusAbstractAdaptor(receiver)
        , receiver_(receiver)
    {
    }

public slots:
    // Absolute names, bytes as the file system has them.
    void AddFiles(const QList<QByteArray> &names) { receiver_->receive(names); }
    // The same, stamped with the sender's monotonic clock (microseconds).
    // A stamp from the future cannot be judged (another clock): taken.
    void AddFilesSentAt(const QList<QByteArray> &names, qlonglong sentAtUs, const QDBusMessage &message)
    {
        if (monotonicUs() - sentAtUs > StaleAfterUs) {
            message.setDelayedReply(true);
            receiver_->bus().send(message.createErrorReply(
                StaleError, QStringLiteral("The hand-over came too late: its sender has gone on alone.")));
            return;
        }
        receiver_->receive(names);
    }

private:
    HandOverReceiver *receiver_;
};

QString handOverService()
{
    return QStringLiteral(ONDRIVEL_APP_ID);
}

HandOverReceiver::HandOverReceiver(PlayerControl &player, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , player_(player)
    , bus_(bus)
{
    if (!bus_.isConnected() || !bus_.interface())
        return;
    registerTypes();
    new HandOverAdaptor(this);
    if (!bus_.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        return;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        handOverService(), QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    registered_ = reply.isValid();
    if (!registered_)
        bus_.unregisterObject(ObjectPath);
}

HandOverReceiver::~HandOverReceiver()
{
    if (!registered_)
        return;
    if (QDBusConnectionInterface *bus = bus_.interface())
        bus->unregisterService(handOverService());
    bus_.unregisterObject(ObjectPath);
}

void HandOverReceiver::receive(const QList<QByteArray> &absoluteNames)
{
    if (absoluteNames.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { player_.raise(); }, Qt::QueuedConnection);
        return;
    }
    // The folder listing and the checks happen in this instance, so that
    // the messages show in its window; the reply leaves when this returns.
    platform::filesFromNamesLater(this, absoluteNames, QByteArray("/"),
                                  [this](const FileList &files) { player_.openFiles(files); });
}

bool handOver(QDBusConnection bus, const QList<QByteArray> &absoluteNames)
{
    if (!bus.isConnected())
        return false;
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(handOverService(), ObjectPath, Interface,
                                                       QStringLiteral("AddFilesSentAt"));
    call.setAutoStartService(false);
    call << QVariant::fromValue(absoluteNames) << qlonglong(monotonicUs());
    // With the events going on while waiting, the receiver may also live in
    // this very process (the tests).
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, AnswerTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace desktop

#include "HandOver.moc"

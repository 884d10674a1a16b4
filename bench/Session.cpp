/*
 * Starts a D-Bus daemon of its own in a temporary folder, launches the player on it and talks to
 * the player over MPRIS with blocking, timed calls. The bus address, read from the daemon's
 * output, goes two ways: into the player's environment and into the client's connection, so both
 * meet on the same bus. Requests look up the player's bus name first, then pass through one
 * sending routine that times the answer and unpacks its value. The bus must be up before a client
 * or player is built on it, and must outlive them.
 */
#include "Session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace bench {

namespace {

// Matched as the start of a name, so an instance that adds a suffix of its own is found and
// counted too.
const QString Prefix = QStringLiteral("org.mpris.MediaPlayer2.ondrivel");
const QString Path = QStringLiteral("/org/mpris/MediaPlayer2");
const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The number after `name` in the text of /proc/<pid>/status: atol skips the blanks and stops at
// the unit, so "VmRSS:    5120 kB" gives 5120. A missing field gives 0.
long statusField(const std::string &text, const char *name)
{
    const std::size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(name));
}

} // namespace

PrivateBus::PrivateBus()
{
    char pattern[] = "/tmp/ondrivel-bus-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    dir_ = pattern;
    const std::string file = dir_ + "/address";
    if (!daemon_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, {}, file))
        return;
    // Up to 400 waits of 25 ms, about 10 s, cut short when the daemon dies. Without an address by
    // then address_ stays empty, which is what running() reports.
    for (int i = 0; i < 400 && daemon_.running(); ++i) {
        std::ifstream in(file);
        std::string line;
        // getline also succeeds on a line whose newline is not written yet, but then it reaches
        // the end of the file: such an address may be cut short, so it is read again.
        if (std::getline(in, line) && !in.eof()) {
            address_ = line;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

PrivateBus::~PrivateBus()
{
    // The daemon ends before its folder goes, as its output file lies in there.
    daemon_.stop(3);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

ProcessFigures processFigures(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/status");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcessFigures f;
    f.rssKb = statusField(text, "VmRSS:");
    f.threads = statusField(text, "Threads:");
    std::error_code ec;
    // With the error code, a process that has gone or a folder that may not be read ends the count
    // instead of throwing.
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        ++f.fds;
    return f;
}

Environment playerEnvironment(const PrivateBus &bus, const Environment &extra)
{
    Environment env = bus.environment();
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

namespace {

// A connection name of its own for each client: Qt shares a connection by
// its name, and clients on other buses may run at the same time, each in a
// thread of its own.
QString connectionName()
{
    static std::atomic<int> clients{0};
    return QStringLiteral("bench-mpris-%1").arg(++clients);
}

} // namespace

Mpris::Mpris(const PrivateBus &bus)
    : name_(connectionName())
    , bus_(std::make_unique<QDBusConnection>(
          QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name_)))
{
}

Mpris::~Mpris()
{
    // Qt closes a connection once no QDBusConnection object refers to it, so ours goes before the
    // name is given up.
    bus_.reset();
    QDBusConnection::disconnectFromBus(name_);
}

QString Mpris::service()
{
    // The bus is searched again only when no name is remembered or its owner has left. From an
    // empty start the shortest match wins, so the plain name is preferred to one with a suffix.
    if (service_.isEmpty() || !bus_->interface()->isServiceRegistered(service_))
        for (const QString &name : bus_->interface()->registeredServiceNames().value())
            if (name.startsWith(Prefix) && (service_.isEmpty() || name.size() < service_.size()))
                service_ = name;
    return service_;
}

int Mpris::instances()
{
    int n = 0;
    for (const QString &name : bus_->interface()->registeredServiceNames().value())
        n += name.startsWith(Prefix);
    return n;
}

bool Mpris::waitForPlayer(double seconds)
{
    const double until = steadySeconds() + seconds;
    // service() gives back a remembered name even when nothing has replaced it; forgetting it
    // makes the wait end only on a name the bus holds now.
    service_.clear();
    while (steadySeconds() < until) {
        if (!service().isEmpty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Sends `m` and waits for its answer, timed.
Mpris::Answer Mpris::send(QDBusMessage &m, int timeoutMs)
{
    const double from = steadySeconds();
    const QDBusMessage reply = bus_->call(m, QDBus::Block, timeoutMs);
    Answer a;
    a.seconds = steadySeconds() - from;
    a.ok = reply.type() == QDBusMessage::ReplyMessage;
    if (!a.ok) {
        a.error = reply.errorName();
    } else if (!reply.arguments().isEmpty()) {
        // Properties.Get wraps its value in a variant. A dictionary such as Metadata is still
        // undecoded D-Bus data at this point, and is turned into a map so that callers can look up
        // keys.
        a.value = reply.arguments().at(0).value<QDBusVariant>().variant();
        if (a.value.canConvert<QDBusArgument>())
            a.value = qdbus_cast<QVariantMap>(a.value.value<QDBusArgument>());
    }
    return a;
}

Mpris::Answer Mpris::call(const QString &method, const QVariantList &args, int timeoutMs)
{
    // The name is looked up before send() starts its clock, so the lookup is not part of the
    // answer's seconds.
    QDBusMessage m = QDBusMessage::createMethodCall(service(), Path, Player, method);
    m.setArguments(args);
    return send(m, timeoutMs);
}

Mpris::Answer Mpris::get(const QString &property, int timeoutMs)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m.setArguments({Player, property});
    Answer a = send(m, timeoutMs);
    if (a.ok && !a.value.isValid())
        a.ok = false; // a reply without the value
    return a;
}

Mpris::Answer Mpris::set(const QString &property, const QVariant &value, int timeoutMs)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Set"));
    // Set expects a variant as its third argument; the bare value would go out under its own type
    // and not match that signature.
    m.setArguments({Player, property, QVariant::fromValue(QDBusVariant(value))});
    return send(m, timeoutMs);
}

QString Mpris::file(int timeoutMs)
{
    const Answer a = get(QStringLiteral("Metadata"), timeoutMs);
    // A failed call leaves the value invalid, which becomes an empty map, an empty URL and so an
    // empty path.
    return QUrl(a.value.toMap().value(QStringLiteral("xesam:url")).toString()).toLocalFile();
}

QString Mpris::status(int timeoutMs)
{
    return get(QStringLiteral("PlaybackStatus"), timeoutMs).value.toString();
}

Program::Program(const std::string &binary, const PrivateBus &bus, const Environment &sound,
                 const std::vector<std::string> &files, const std::string &log)
    : mpris_(bus)
{
    std::vector<std::string> args = {binary};
    args.insert(args.end(), files.begin(), files.end());
    // A runtime folder of its own (0700, as a session's is): whatever the
    // program keeps there must not meet another instance on this machine.
    const std::string runtime = log + ".run";
    ::mkdir(runtime.c_str(), 0700);
    Environment env = playerEnvironment(bus, sound);
    env.emplace_back("XDG_RUNTIME_DIR", runtime);
    // Taken before the launch, so times measured from it include the program's start-up. A launch
    // that fails skips the 30 s wait for the name.
    startedAt_ = steadySeconds();
    ok_ = child_.start(args, env, {"DISPLAY", "WAYLAND_DISPLAY"}, log) && mpris_.waitForPlayer(30);
}

bool serverAndBusRunning(const char *name, const NullSink &sink, const PrivateBus &bus)
{
    if (!sink.running())
        std::printf("%s: skipped: %s\n", name, sink.reason().c_str());
    else if (!bus.running())
        std::printf("%s: skipped: dbus-daemon is missing or could not be started\n", name);
    return sink.running() && bus.running();
}

} // namespace bench

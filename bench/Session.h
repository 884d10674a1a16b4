#pragma once
// The program as the desktop sees it: a session bus of the benchmark's own
// (dbus-daemon), the program started on it, and an MPRIS client whose every
// call waits a bounded time and says how long the answer took.
#include "Child.h"
#include "NullSink.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

class QDBusConnection;
class QDBusMessage;

namespace bench {

class PrivateBus {
public:
    PrivateBus(); // running() false when dbus-daemon could not be started
    ~PrivateBus();
    bool running() const { return !address_.empty(); }
    const std::string &address() const { return address_; }
    Environment environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

private:
    Child daemon_;
    std::string dir_, address_;
};

// Whether the private sound server and bus a benchmark plays through are
// both there; when not, prints "`name`: skipped: why" and gives false.
bool serverAndBusRunning(const char *name, const NullSink &sink, const PrivateBus &bus);

// Resident memory, open descriptors and threads of a process, from /proc.
struct ProcessFigures {
    long rssKb = 0, fds = 0, threads = 0;
};
ProcessFigures processFigures(pid_t pid);

// What the program's start-up needs on a private bus and a null sink: the
// offscreen platform, and whatever `extra` adds (the sink's server).
Environment playerEnvironment(const PrivateBus &bus, const Environment &extra);

class Mpris {
public:
    explicit Mpris(const PrivateBus &bus);
    ~Mpris();

    struct Answer {
        bool ok = false;
        double seconds = 0; // the call's round trip
        QVariant value;     // a property's value (a{sv} as a QVariantMap)
        QString error;
    };
    Answer get(const QString &property, int timeoutMs = 5000);
    Answer call(const QString &method, const QVariantList &args = {}, int timeoutMs = 5000);
    Answer set(const QString &property, const QVariant &value, int timeoutMs = 5000);
    // The local file of the entry the program shows (Metadata's xesam:url),
    // empty when none or no answer.
    QString file(int timeoutMs = 5000);
    QString status(int timeoutMs = 5000); // PlaybackStatus, empty when no answer
    // The program's name on the bus (its first instance's), empty when none.
    QString serviceName() { return service(); }
    // How many names of the program's own the bus holds (one per window).
    int instances();
    // Waits until the program holds its name on the bus.
    bool waitForPlayer(double seconds);

private:
    QString service();
    Answer send(QDBusMessage &m, int timeoutMs);
    QString name_; // the connection's, this client's own
    std::unique_ptr<QDBusConnection> bus_;
    QString service_;
};

// The program started on a list, on a private bus, playing through what
// `sound` sets up (a server's address, a capture's driver), in a runtime
// folder of its own beside its log; ended (SIGTERM, then SIGKILL) with the
// object. ok() once it holds its name on the bus.
class Program {
public:
    Program(const std::string &binary, const PrivateBus &bus, const Environment &sound,
            const std::vector<std::string> &files, const std::string &log);
    ~Program() { stop(); }
    void stop() { child_.stop(5); }
    bool ok() const { return ok_; }
    double startedAt() const { return startedAt_; }
    pid_t pid() const { return child_.pid(); }
    Mpris &mpris() { return mpris_; }
    bool running() { return child_.running(); }

private:
    Child child_;
    Mpris mpris_;
    bool ok_ = false;
    double startedAt_ = 0;
};

} // namespace bench

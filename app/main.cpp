// Ondrivel: the program's entry.
#include "app/Ondrivel.h"
#include "app/desktop/CommandLine.h"
#include "app/desktop/HandOver.h"
#include "app/desktop/Termination.h"
#include "audio/Engine.h"
#include "audio/OutputPolicy.h"
#include "audio/PulseMemory.h"
#include "platform/files/FolderReading.h"
#include "platform/shell/WindowSystemStart.h"
#include "playback/Sequencer.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <SDL.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// How long the exit waits for the audio engine's threads.
constexpr std::chrono::seconds EngineTeardownLimit{2};

// The entry due next is opened ahead early enough to be open before the
// output's buffer shrinks ahead of the end (so that the join comes in step
// with what is heard), with a tick of the window to spare.
static_assert(std::chrono::milliseconds(playback::Sequencer::AheadMs) > audio::kOpenTimeout + audio::policy::kShrinkLeft
                      + std::chrono::milliseconds(playback::Sequencer::TickMs),
              "the entry ahead is opened before the buffer shrinks ahead of the end");

int print(const QString &text, std::FILE *stream, int status)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    return status;
}

// Hands the names (none: "show yourself") to an Ondrivel that runs already;
// true when one took them.
bool handOverTo(const QDBusConnection &bus, const QList<QByteArray> &names)
{
    return desktop::handOver(bus, desktop::absoluteNames(names, platform::currentDirectory()));
}

// The hand-over before anything opens a display, so that a start from a
// shell without one (a terminal over ssh, a script) still reaches the
// running player: a core application for the session bus alone, on a
// connection of its own that ends with it.
bool handOverEarly(int argc, char **argv, const QList<QByteArray> &names)
{
    QCoreApplication core(argc, argv);
    const QString name = QStringLiteral("ondrivel-handover");
    bool taken = false;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        taken = handOverTo(bus, names);
    }
    QDBusConnection::disconnectFromBus(name);
    return taken;
}

} // namespace

int main(int argc, char **argv)
{
    // Every thread that allocates would otherwise get a malloc arena of its
    // own, each reserving 64 MB of address space (the file jobs' and the
    // opens' short-lived threads among them): two are plenty for a player
    // whose mixer allocates nothing.
    mallopt(M_ARENA_MAX, 2);
    // And libpulse's memory pools bounded, before any thread could read
    // the environment it sets.
    audio::boundPulsePools();
    // First of all: SIGTERM, SIGINT and SIGHUP end the program through its
    // exit button. SDL, started later by the engine, must not take them.
    desktop::TerminationSignals::install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    // --help, --version and a wrong option need no display: answered before
    // the application object exists (an error waits for it only when an
    // option may be one the application object takes for itself).
    using Action = desktop::CommandLine::Action;
    const QList<QByteArray> arguments = desktop::argumentsOf(argc, argv);
    const desktop::CommandLine early = desktop::parseCommandLine(arguments);
    if (early.action == Action::Help || early.action == Action::Version)
        return print(early.output, stdout, 0);
    if (early.action == Action::UsageError && !desktop::mayHoldToolkitOptions(arguments))
        return print(early.output, stderr, desktop::UsageErrorStatus);
    // One player per session: an Ondrivel that runs already takes the names
    // (or comes to the front), and this start ends.
    const bool handOverTried = early.action == Action::Run && !early.newWindow;
    if (handOverTried && handOverEarly(argc, argv, early.names))
        return 0;

    // Without a reachable display: one line and status 1, no core dump.
    platform::WindowSystemStart windowSystemStart("ondrivel");
    platform::Application application(argc, argv);
    windowSystemStart.started();
    const desktop::CommandLine command = desktop::parseCommandLine(desktop::argumentsOf(argc, argv));
    if (command.action == Action::UsageError)
        return print(command.output, stderr, desktop::UsageErrorStatus);
    // Options of the application object's own (-platform, -display...) hid
    // the names from the early look: the hand-over is tried now.
    // The session bus under a name of the program's own: Qt's shared one
    // cannot be connected again should the bus restart.
    const QDBusConnection bus = desktop::SessionPresence::realSessionBus(QStringLiteral("ondrivel-session"));
    if (!handOverTried && !command.newWindow && handOverTo(bus, command.names))
        return 0;
    const QByteArray currentDir = platform::currentDirectory();
    // Otherwise this start plays them. Read now: the browser changes the
    // current directory once the window is up.
    DesktopSession session{bus, {}, command.names, currentDir, desktop::SessionPresence::realSessionBus};

    auto engine = std::make_unique<audio::Engine>();
    platform::QtDialogs dialogs;
    const int status = RunOndrivel(application, Services{*engine, *engine, dialogs}, session);
    // SIGTERM and the exit button end the program even while one of the
    // engine's threads waits on a file that does not answer.
    TearDownWithin(EngineTeardownLimit, status, [&engine] { engine.reset(); });
    return status;
}

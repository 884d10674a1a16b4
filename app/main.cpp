// Ondrivel: the program's entry.
#include "app/Ondrivel.h"
#include "app/desktop/CommandLine.h"
#include "app/desktop/HandOver.h"
#include "app/desktop/Termination.h"
#include "audio/Engine.h"
#include "platform/FolderReading.h"

#include <QDBusConnection>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// How long the exit waits for the audio engine's threads.
constexpr std::chrono::seconds EngineTeardownLimit{2};

int print(const QString &text, std::FILE *stream, int status)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // First of all: SIGTERM and SIGINT end the program through its exit
    // button. SDL, started later by the engine, must not take them.
    desktop::TerminationSignals::install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    // --help and --version need no display: answered before the application
    // object exists (other errors wait: the options the application object
    // takes for itself are still there).
    using Action = desktop::CommandLine::Action;
    const desktop::CommandLine early = desktop::parseCommandLine(desktop::argumentsOf(argc, argv));
    if (early.action == Action::Help || early.action == Action::Version)
        return print(early.output, stdout, 0);

    platform::Application application(argc, argv);
    const desktop::CommandLine command = desktop::parseCommandLine(desktop::argumentsOf(argc, argv));
    if (command.action == Action::UsageError)
        return print(command.output, stderr, desktop::UsageErrorStatus);
    // Files for an Ondrivel that runs already go to it, and this start ends.
    const QByteArray currentDir = platform::currentDirectory();
    if (!command.names.isEmpty()
        && desktop::handOver(QDBusConnection::sessionBus(), desktop::absoluteNames(command.names, currentDir)))
        return 0;
    // Otherwise this start plays them. Read now: the browser changes the
    // current directory once the window is up.
    DesktopSession session{QDBusConnection::sessionBus(), desktop::filesFromNames(command.names, currentDir)};

    auto engine = std::make_unique<audio::Engine>();
    platform::QtDialogs dialogs;
    const int status = RunOndrivel(application, Services{*engine, *engine, dialogs}, session);
    // SIGTERM and the exit button end the program even while one of the
    // engine's threads waits on a file that does not answer.
    TearDownWithin(EngineTeardownLimit, status, [&engine] { engine.reset(); });
    return status;
}

#include "app/Ondrivel.h"

#include "app/DesktopControl.h"
#include "app/desktop/Termination.h"
#include "platform/files/Intake.h"
#include "platform/widgets/Accessibility.h"
#include "playback/Sequencer.h"

#include <QFileInfo>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

QString ApplicationErrorText(const std::exception &e)
{
    // The kind of error: the exception's class name, without its namespace.
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                      std::free);
    QString kind = QString::fromUtf8(status == 0 && demangled ? demangled.get() : typeid(e).name());
    kind = kind.mid(kind.lastIndexOf(u':') + 1);
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QStringLiteral("Exception %1 dans le module %2.\n%3")
        .arg(kind, module, platform::Application::withFullStop(QString::fromUtf8(e.what())));
}

void ExposeToScreenReaders(TFormReadAudio &window)
{
    window.exposeToScreenReaders();
}

void KeepAwakeWhilePlaying(playback::Sequencer &sequencer, desktop::SleepInhibitor &inhibitor)
{
    const auto follow = [&sequencer, &inhibitor] {
        inhibitor.setPlaying(sequencer.state() == playback::Sequencer::State::Playing);
    };
    QObject::connect(&sequencer, &playback::Sequencer::stateChanged, &inhibitor, follow);
    // The exit stops the tick and deletes the player without a word to the
    // sequencer: the list has stopped playing then.
    if (platform::MediaDevice *player = sequencer.player())
        QObject::connect(player, &QObject::destroyed, &inhibitor, [&inhibitor] { inhibitor.setPlaying(false); });
    follow();
}

int RunOndrivel(platform::Application &application, const Services &services, const DesktopSession &desktop)
{
    application.setDialogs(&services.dialogs);
    platform::installAccessibility();
    std::unique_ptr<TFormReadAudio> window;
    // SIGTERM and SIGINT press the exit button once the window is there and
    // no box is open (one its loading shows included).
    desktop::ExitRequest exitRequest([&window] {
        if (!window)
            return false;
        window->pressExit();
        return true;
    });
    desktop::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &desktop::TerminationSignals::received, &exitRequest,
                     &desktop::ExitRequest::request);
    // The exit (a signal, or Quit from the desktop) closes the box that is
    // open; what was gathered meanwhile is not shown after it.
    QObject::connect(&exitRequest, &desktop::ExitRequest::requested, &application,
                     [&application] { application.reports().stop(); });
    try {
        window = std::make_unique<TFormReadAudio>(services);
    } catch (const std::exception &e) {
        services.dialogs.errorBox(ApplicationErrorText(e), QStringLiteral("Erreur d'application"));
        return 1;
    }
    ExposeToScreenReaders(*window);
    {
        DesktopControl control(*window, exitRequest);
        desktop::SessionPresence presence(control, desktop.bus, desktop.reconnect);
        desktop::SleepInhibitor sleepInhibitor(desktop.bus);
        KeepAwakeWhilePlaying(window->sequencer(), sleepInhibitor);
        // The command line's files, from the loop, as an event would bring
        // them.
        if (!desktop.files.paths.isEmpty() || !desktop.files.messages.isEmpty())
            QMetaObject::invokeMethod(
                &control, [&control, &desktop] { control.openFiles(desktop.files); }, Qt::QueuedConnection);
        if (!desktop.names.isEmpty())
            platform::filesFromNamesLater(&control, desktop.names, desktop.currentDir,
                                          [&control](const desktop::FileList &files) { control.openFiles(files); });
        application.exec();
    }
    window.reset(); // FormDestroy, then the controls (a player still there closes its device)
    return 0;
}

void TearDownWithin(std::chrono::milliseconds limit, int status, const std::function<void()> &teardown)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    const auto watch = [&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, limit, [&] { return done; })) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
    };
    std::thread deadline;
    try {
        deadline = std::thread(watch);
    } catch (const std::system_error &) {
        // No thread to keep the time: a teardown that could hang is not
        // begun. The process ends as it would once the limit had passed.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    teardown();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    deadline.join();
}

#include "app/desktop/Termination.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace desktop {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber)
{
    // Only what is safe in a signal handler: one write, errno kept.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

// How often a request waiting for a box to close looks again.
constexpr int RetryMs = 20;

} // namespace

bool TerminationSignals::install()
{
    if (pipeFds[0] >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipeFds[0] = fds[0];
    pipeFds[1] = fds[1];
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // SIGHUP too: the terminal the player was started from has gone, which
    // ends it as a request to end does, not the system's way (which would
    // leave the window and the bus name to a read held by a stalled share).
    const int ends[] = {SIGTERM, SIGINT, SIGHUP};
    for (int s : ends)
        sigaddset(&action.sa_mask, s);
    for (int s : ends)
        if (::sigaction(s, &action, nullptr) != 0)
            return false;
    return true;
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (pipeFds[0] < 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    // Signals caught before this watcher existed are reported too.
    QMetaObject::invokeMethod(this, &TerminationSignals::drain, Qt::QueuedConnection);
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit received(last);
}

ExitRequest::ExitRequest(std::function<bool()> exitButton, QObject *parent)
    : QObject(parent)
    , exitButton_(std::move(exitButton))
{
}

void ExitRequest::request()
{
    if (requested_)
        return;
    requested_ = true;
    emit requested();
    attempt();
}

void ExitRequest::attempt()
{
    // A box's own loop runs inside a handler: close the box and wait until
    // that handler has finished and the main loop runs again.
    if (QWidget *box = QApplication::activeModalWidget())
        box->close();
    if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1 || !exitButton_())
        retry();
}

void ExitRequest::retry()
{
    QTimer::singleShot(RetryMs, this, &ExitRequest::attempt);
}

} // namespace desktop

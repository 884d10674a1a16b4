#pragma once
// SIGTERM and SIGINT (the session ending, `systemctl stop`, Ctrl+C) end the
// program the way its exit button does, with exit status 0. The signal
// handlers only write the signal's number into a pipe; the event loop reads
// it and asks for the exit.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace desktop {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM and SIGINT, once per process. Call it
    // first thing in main, before any library can install its own: a signal
    // that arrives before a TerminationSignals exists waits in the pipe.
    // False when the pipe or the handlers cannot be set up.
    static bool install();

    // Reports the signals caught since install(). Needs install().
    explicit TerminationSignals(QObject *parent = nullptr);

signals:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *notifier_ = nullptr;
};

// Presses the exit button for a request from outside the window (a signal,
// the desktop's "quit") once the program is back in its main loop with no
// message box open. A box open at that moment is closed as its OK button
// would close it, so that the handler that opened it finishes before the
// player goes. `exitButton` answers false when it cannot press yet (no
// window while the window is being made): it is asked again a moment later.
// The button is pressed once, however many requests come.
class ExitRequest : public QObject {
    Q_OBJECT
public:
    explicit ExitRequest(std::function<bool()> exitButton, QObject *parent = nullptr);
    void request();

signals:
    // The first request, before anything closes: whoever shows boxes stops.
    void requested();

private:
    void attempt();
    void retry();

    std::function<bool()> exitButton_;
    bool requested_ = false;
};

} // namespace desktop

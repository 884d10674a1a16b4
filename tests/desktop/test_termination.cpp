// The way out from outside the window: SIGTERM and SIGINT end the real
// program with status 0, and an exit request waits until no box is open.
#include "app/desktop/Termination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <signal.h>

using testing::ElementsAre;

namespace {

// Whether the process has its own handler for `signalNumber` (the mask of
// caught signals in /proc/PID/status).
bool catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

} // namespace

TEST(Termination, SigtermAndSigintEndTheProgramWithStatusZero)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(ONDRIVEL_PROGRAM), {QStringLiteral(ONDRIVEL_DEMO_DIR "/demo.mp3")});
        ASSERT_TRUE(program.waitForStarted(10000));
        // Once the handler is in place a signal waits until the window is
        // there; before, it would end the process the system's way.
        for (int i = 0; i < 500 && !catches(program.processId(), signalNumber); ++i)
            QTest::qWait(20);
        ASSERT_TRUE(catches(program.processId(), signalNumber));
        ::kill(pid_t(program.processId()), signalNumber);
        ASSERT_TRUE(program.waitForFinished(30000)) << strsignal(signalNumber);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << strsignal(signalNumber);
        EXPECT_EQ(program.exitCode(), 0) << strsignal(signalNumber);
    }
}

TEST(Termination, AnExitRequestClosesTheOpenBoxAndRunsOnceItsHandlerHasFinished)
{
    QStringList log;
    QEventLoop mainLoop; // stands for the program's loop: the box's runs inside it
    desktop::ExitRequest exitRequest([&] {
        log << QStringLiteral("exit button");
        mainLoop.quit();
    });
    QTimer::singleShot(0, [&] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("caption"), QStringLiteral("text"),
                        QMessageBox::NoButton);
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setWindowModality(Qt::ApplicationModal);
        QTimer::singleShot(50, [&] {
            exitRequest.request();
            exitRequest.request();
        });
        box.exec();
        log << QStringLiteral("box closed");
    });
    QTimer::singleShot(10000, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();
    EXPECT_THAT(log, ElementsAre("box closed", "exit button"));
    exitRequest.request();
    EXPECT_EQ(log.size(), 2);
}

// The way out from outside the window: SIGTERM, SIGINT and SIGHUP end the real
// program with status 0, and an exit request waits until no box is open.
#include "DesktopSupport.h"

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

TEST(Termination, SigtermSigintAndSighupEndTheProgramWithStatusZero)
{
    // A copy of the program without its Data folder shows a box while its
    // window loads ("المجلد غير موجود"): the signal closes the box first.
    desktoptest::ScratchDir bare;
    const QString copy = QFile::decodeName(bare.path) + QStringLiteral("/ondrivel");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ONDRIVEL_PROGRAM), copy));
    const struct {
        int signalNumber;
        QString program;
    } cases[] = {
        {SIGTERM, QStringLiteral(ONDRIVEL_PROGRAM)},
        {SIGINT, QStringLiteral(ONDRIVEL_PROGRAM)},
        {SIGHUP, QStringLiteral(ONDRIVEL_PROGRAM)},
        {SIGTERM, copy},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(strsignal(c.signalNumber)) + " to " + c.program.toStdString();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(c.program, {QStringLiteral(ONDRIVEL_DEMO_DIR "/demo.mp3")});
        ASSERT_TRUE(program.waitForStarted(10000)) << what;
        // Once the handler is in place a signal waits until the window is
        // there; before, it would end the process the system's way.
        for (int i = 0; i < 500 && !catches(program.processId(), c.signalNumber); ++i)
            QTest::qWait(20);
        ASSERT_TRUE(catches(program.processId(), c.signalNumber)) << what;
        QTest::qWait(500); // the window loading, or up
        ::kill(pid_t(program.processId()), c.signalNumber);
        ASSERT_TRUE(program.waitForFinished(30000)) << what;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(program.exitCode(), 0) << what;
    }
}

TEST(Termination, AnExitRequestClosesTheOpenBoxAndPressesOnceItsHandlerHasFinishedAndTheWindowIsThere)
{
    QStringList log;
    QEventLoop mainLoop;     // stands for the program's loop: the box's runs inside it
    bool windowMade = false; // the window is being made when the request comes
    desktop::ExitRequest exitRequest([&] {
        if (!windowMade)
            return false;
        log << QStringLiteral("exit button");
        mainLoop.quit();
        return true;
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
        QTimer::singleShot(100, [&] { windowMade = true; });
    });
    QTimer::singleShot(10000, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();
    EXPECT_THAT(log, ElementsAre("box closed", "exit button"));
    exitRequest.request();
    EXPECT_EQ(log.size(), 2);
}

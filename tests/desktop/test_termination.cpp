// The way out from outside the window: SIGTERM, SIGINT and SIGHUP end the real
// program with status 0, and an exit request waits until no box is open; and
// the end of a start without a display.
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

TEST(Termination, WithoutADisplayTheProgramSaysSoInOneLineAndEndsWithStatusOne)
{
    // Qt's own end there is abort(): status 134, a core dump and a page of
    // advice. The program tells it in one line, with the reason Qt gave.
    desktoptest::ScratchDir runtime; // a Wayland socket folder with no compositor in it
    const QString runtimeDir = QFile::decodeName(runtime.path);
    const struct {
        const char *what;
        QList<std::pair<QString, QString>> set; // on top of no display at all
        const char *reason;                     // a regular expression
    } cases[] = {
        {"no display named", {}, "could not connect to display"},
        {"an X display no server answers", {{"DISPLAY", ":65001"}}, "could not connect to display :65001"},
        {"a Wayland session without its compositor",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", runtimeDir}},
         // The plug-in's reason, or where it is not installed the loader's.
         "Failed to create wl_display|platform plugin \"wayland\""},
    };
    for (const auto &c : cases) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        for (const auto &[name, value] : c.set)
            env.insert(name, value);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ONDRIVEL_PROGRAM), {QStringLiteral(ONDRIVEL_DEMO_DIR "/demo.mp3")});
        ASSERT_TRUE(program.waitForFinished(30000)) << c.what;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(program.exitCode(), 1) << c.what;
        const QByteArray out = program.readAllStandardError();
        EXPECT_THAT(out.toStdString(),
                    testing::MatchesRegex("ondrivel: the window cannot be created: no display could be reached "
                                          "\\(.*\\)\n"))
            << c.what;
        EXPECT_THAT(out.toStdString(), testing::ContainsRegex(c.reason)) << c.what;
        EXPECT_EQ(out.count('\n'), 1) << c.what;
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << c.what;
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

// A second start with names hands them to the running instance over the
// session bus (a private one here).
#include "DesktopSupport.h"

#include "app/desktop/HandOver.h"
#include "support/ListingLatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <functional>
#include <string>

#include <time.h>

using desktoptest::FakePlayer;
using testing::ElementsAre;
using testing::IsEmpty;

class HandOver : public desktoptest::PrivateBusTest {};

TEST_F(HandOver, TheRunningInstanceGetsTheFilesTheNamesStandFor)
{
    desktoptest::ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    for (const char *name : {"/b.mp3", "/a.mid"})
        ASSERT_TRUE(desktoptest::touch(dir + name));
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());

    EXPECT_TRUE(desktop::handOver(connect(), {dir, dir + "/missing.mp3"}));
    desktoptest::settle();
    ASSERT_THAT(running.calls, ElementsAre("openFiles"));
    EXPECT_THAT(running.opened[0].paths, ElementsAre(dir + "/a.mid", dir + "/b.mp3"));
    EXPECT_THAT(
        running.opened[0].messages,
        ElementsAre(QStringLiteral("الملف غير موجود: ") + platform::isolated(QFile::decodeName(dir + "/missing.mp3"))));
}

// The sender has its answer while the folder is still being listed (a share
// that does not answer), so it never starts a player of its own; the files
// come when listed. A listing that does not answer in time names what it
// held as not answered, and its late answer adds nothing.
TEST_F(HandOver, TheSenderIsAnsweredAtOnceAndTheFilesComeWhenListed)
{
    desktoptest::ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    ASSERT_TRUE(desktoptest::touch(dir + "/a.mp3"));
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());

    for (const bool inTime : {true, false}) {
        SCOPED_TRACE(inTime);
        running.calls.clear();
        running.opened.clear();
        const testsupport::FileJobLimit limit(std::chrono::milliseconds(inTime ? 20000 : 100));
        testsupport::ListingLatch latch(dir);
        EXPECT_TRUE(desktop::handOver(connect(), {dir}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return latch.held() >= 1; }, 20000));
        desktoptest::settle();
        if (inTime) {
            EXPECT_THAT(running.calls, IsEmpty());
            latch.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !running.calls.isEmpty(); }, 20000));
        latch.release();
        QTest::qWait(100); // a late answer, should it be delivered, would come now
        ASSERT_THAT(running.calls, ElementsAre("openFiles"));
        if (inTime) {
            EXPECT_THAT(running.opened[0].paths, ElementsAre(dir + "/a.mp3"));
            EXPECT_THAT(running.opened[0].messages, IsEmpty());
        } else {
            EXPECT_THAT(running.opened[0].paths, IsEmpty());
            EXPECT_THAT(running.opened[0].messages, IsEmpty());
            EXPECT_THAT(running.opened[0].unanswered, ElementsAre(QFile::decodeName(dir)));
        }
    }
}

// A share that answers every look-up slowly is working: however long the
// whole hand-over takes, every name arrives, in order. One that stops
// answering holds only what it has not looked up: the names before it come,
// and those from it on are named as not answered, in order.
TEST_F(HandOver, ASlowShareDeliversEveryNameAndAStalledOneNamesWhatItHeld)
{
    desktoptest::ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    QList<QByteArray> names;
    for (int i = 1; i <= 114; ++i)
        names.append(dir + "/slow/" + QByteArray::number(i).rightJustified(3, '0') + ".mp3");
    for (const QByteArray &name : names)
        ASSERT_TRUE(desktoptest::touch(name));
    ASSERT_TRUE(desktoptest::touch(dir + "/held/a.mp3"));
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());
    {
        const testsupport::FileJobLimit limit(std::chrono::milliseconds(300)); // 114 look-ups take 2.3 s
        const testsupport::SlowListing slow(dir + "/slow", std::chrono::milliseconds(20));
        EXPECT_TRUE(desktop::handOver(connect(), names));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !running.opened.empty(); }, 20000));
    }
    EXPECT_EQ(running.opened[0].paths, names);
    EXPECT_THAT(running.opened[0].messages, IsEmpty());
    EXPECT_THAT(running.opened[0].unanswered, IsEmpty());

    const testsupport::FileJobLimit limit(std::chrono::milliseconds(100));
    testsupport::ListingLatch latch(dir + "/held");
    EXPECT_TRUE(desktop::handOver(connect(), {names[0], dir + "/held/a.mp3", names[1], dir + "/gone.mp3"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.opened.size() == 2; }, 20000));
    EXPECT_THAT(running.opened[1].paths, ElementsAre(names[0]));
    EXPECT_THAT(running.opened[1].messages, IsEmpty());
    EXPECT_THAT(running.opened[1].unanswered,
                ElementsAre(QFile::decodeName(dir + "/held/a.mp3"), QFile::decodeName(names[1]),
                            QFile::decodeName(dir + "/gone.mp3")));
}

// Hand-overs join the list in the order they were sent, whatever the speed
// of their listings: a fast one waits until the slow one before it has come
// or been reported.
TEST_F(HandOver, HandOversArriveInTheOrderTheyWereSent)
{
    desktoptest::ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    for (const char *name : {"/slow/a.mp3", "/fast/b.mp3"})
        ASSERT_TRUE(desktoptest::touch(dir + name));
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        running.calls.clear();
        running.opened.clear();
        const testsupport::FileJobLimit limit(std::chrono::milliseconds(answers ? 20000 : 300));
        testsupport::ListingLatch latch(dir + "/slow");
        EXPECT_TRUE(desktop::handOver(connect(), {dir + "/slow"}));
        EXPECT_TRUE(desktop::handOver(connect(), {dir + "/fast/b.mp3"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return latch.held() == 1 && platform::fileJobsWaiting() <= 1; }, 20000));
        desktoptest::settle();
        if (answers) {
            EXPECT_THAT(running.calls, IsEmpty()); // the fast one waits
            latch.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.opened.size() == 2; }, 20000));
        if (answers)
            EXPECT_THAT(running.opened[0].paths, ElementsAre(dir + "/slow/a.mp3"));
        else
            EXPECT_THAT(running.opened[0].unanswered, ElementsAre(QFile::decodeName(dir + "/slow")));
        EXPECT_THAT(running.opened[1].paths, ElementsAre(dir + "/fast/b.mp3"));
    }
}

// A hand-over that reaches a player late (frozen meanwhile) may come after
// its sender gave up and plays the files itself: it is refused, and nothing
// is added. One in time is taken; so is one from an older sender, unstamped.
TEST_F(HandOver, ALateHandOverIsRefusedSoNoFilePlaysTwice)
{
    desktoptest::ScratchDir tmp;
    ASSERT_TRUE(desktoptest::touch(tmp.path + "/a.mp3"));
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qlonglong nowUs = qlonglong(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const struct {
        const char *method;
        qlonglong ageMs;
        bool taken;
    } cases[] = {
        {"AddFilesSentAt", 0, true},      {"AddFilesSentAt", 2000, true},     {"AddFilesSentAt", 3600, false},
        {"AddFilesSentAt", 60000, false}, {"AddFilesSentAt", -3600000, true}, {"AddFiles", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.ageMs));
        running.calls.clear();
        QDBusMessage call = QDBusMessage::createMethodCall(desktop::handOverService(), "/io/github/ondrivel/Ondrivel",
                                                           "io.github.ondrivel.Ondrivel.Files", c.method);
        call << QVariant::fromValue(QList<QByteArray>{tmp.path + "/a.mp3"});
        if (std::string(c.method) == "AddFilesSentAt")
            call << nowUs - c.ageMs * 1000;
        const QDBusMessage reply = connect().call(call, QDBus::BlockWithGui, 20000);
        EXPECT_EQ(reply.type() == QDBusMessage::ReplyMessage, c.taken) << reply.errorMessage().toStdString();
        if (!c.taken) {
            EXPECT_EQ(reply.errorName(), QStringLiteral("io.github.ondrivel.Ondrivel.Error.Stale"));
        }
        desktoptest::settle();
        if (c.taken) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !running.calls.isEmpty(); }, 20000));
        } else {
            QTest::qWait(50);
        }
        EXPECT_EQ(running.calls.size(), c.taken ? 1 : 0);
    }
}

TEST_F(HandOver, AStartWithoutNamesRaisesTheRunningWindow)
{
    FakePlayer running;
    desktop::HandOverReceiver receiver(running, connect());
    ASSERT_TRUE(receiver.registered());
    EXPECT_TRUE(desktop::handOver(connect(), {}));
    desktoptest::settle();
    EXPECT_THAT(running.calls, ElementsAre("raise"));
    EXPECT_THAT(running.opened, IsEmpty());
}

TEST_F(HandOver, WithoutARunningInstanceOrABusTheStartGoesOnAlone)
{
    EXPECT_FALSE(desktop::handOver(connect(), {"/a.mp3"}));
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                               QStringLiteral("handover-none"));
    EXPECT_FALSE(desktop::handOver(none, {"/a.mp3"}));
    FakePlayer player;
    EXPECT_FALSE(desktop::HandOverReceiver(player, none).registered());
    QDBusConnection::disconnectFromBus(QStringLiteral("handover-none"));
}

TEST_F(HandOver, WhenTheFirstInstanceEndsTheNextOneReceives)
{
    FakePlayer first, second;
    auto firstReceiver = std::make_unique<desktop::HandOverReceiver>(first, connect());
    desktop::HandOverReceiver secondReceiver(second, connect());
    ASSERT_TRUE(secondReceiver.registered()); // queued for the name
    firstReceiver.reset();
    desktoptest::settle();

    EXPECT_TRUE(desktop::handOver(connect(), {"/nowhere.mp3"}));
    desktoptest::settle();
    EXPECT_THAT(first.calls, IsEmpty());
    EXPECT_THAT(second.calls, ElementsAre("openFiles"));
}

// The program itself, on the private bus: it plays the files of its command
// line, shows them to the desktop, takes those of a later start (which ends
// at once, even from a shell without a display, and even after a Stop, which
// the files end), a start without names ends at once too, and the program
// ends on the desktop's "quit".
TEST_F(HandOver, TheProgramPlaysItsFilesAndThoseALaterStartHandsIt)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
    // Without any display: a core application's hand-over alone must do.
    QProcessEnvironment noDisplay = env;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        noDisplay.remove(QLatin1String(name));
    auto run = [&env](QProcess &program, const char *file, const QProcessEnvironment &environment = {}) {
        program.setProcessEnvironment(environment.isEmpty() ? env : environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args;
        if (file)
            args << QStringLiteral(ONDRIVEL_FIXTURES_DIR "/") + QLatin1String(file);
        program.start(QStringLiteral(ONDRIVEL_PROGRAM), args);
        return program.waitForStarted(10000);
    };
    auto handedOver = [&](const char *file) {
        QProcess later;
        return run(later, file, noDisplay) && later.waitForFinished(30000) && later.exitStatus() == QProcess::NormalExit
            && later.exitCode() == 0;
    };
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");
    const desktoptest::Client client{connect(), QStringLiteral("org.mpris.MediaPlayer2.ondrivel"),
                                     QStringLiteral("/org/mpris/MediaPlayer2")};
    auto playing = [&](const char *file) {
        const QString url =
            client.get(player, QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:url")).toString();
        return url.endsWith(QLatin1Char('/') + QLatin1String(file))
            && client.get(player, QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Playing");
    };
    auto waitFor = [](const std::function<bool()> &condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 30000)
            QTest::qWait(50);
        return condition();
    };

    QProcess first;
    ASSERT_TRUE(run(first, "tone_cbr.mp3"));
    EXPECT_TRUE(waitFor([&] { return playing("tone_cbr.mp3"); }));

    QProcess second;
    ASSERT_TRUE(run(second, "tone_vbr.mp3"));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    // Both entries in the first one's list now: it reaches the new one.
    client.call(player, QStringLiteral("Next"));
    EXPECT_TRUE(waitFor([&] { return playing("tone_vbr.mp3"); }));

    // Stopped, then a file handed over: the list starts again from its top.
    client.call(player, QStringLiteral("Stop"));
    EXPECT_TRUE(waitFor(
        [&] { return client.get(player, QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Stopped"); }));
    EXPECT_TRUE(handedOver("tone_vbr.mp3"));
    EXPECT_TRUE(waitFor([&] { return playing("tone_cbr.mp3"); }));
    // No names: the running one is asked to show itself, and plays on.
    EXPECT_TRUE(handedOver(nullptr));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(playing("tone_cbr.mp3"));

    client.call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

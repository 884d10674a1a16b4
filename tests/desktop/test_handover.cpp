// A second start with names hands them to the running instance over the
// session bus (a private one here).
#include "DesktopSupport.h"

#include "app/desktop/HandOver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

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
    EXPECT_THAT(running.opened[0].messages, ElementsAre(QStringLiteral("الملف غير موجود: ") +
                                                        QFile::decodeName(dir + "/missing.mp3")));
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

// The running player's names come back when the session bus restarts (a
// private one here, killed and started again at the same address).
#include "DesktopSupport.h"

#include "app/desktop/SessionPresence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

using desktoptest::FakePlayer;
using testing::Contains;

namespace {

const QString MprisService = QStringLiteral("org.mpris.MediaPlayer2.ondrivel");
const QString MprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The player's names answer on `bus`: a hand-over reaches it, and so does
// the media player interface.
void expectReachable(const QDBusConnection &bus, FakePlayer &player)
{
    player.calls.clear();
    EXPECT_TRUE(desktop::handOver(bus, {}));
    desktoptest::settle();
    EXPECT_THAT(player.calls, Contains("raise"));
    const desktoptest::Client mpris{bus, MprisService, MprisPath};
    EXPECT_EQ(mpris.get(PlayerInterface, QStringLiteral("PlaybackStatus")).toString(), QLatin1String("Stopped"));
}

} // namespace

TEST(DesktopSessionBus, ThePlayerTakesItsNamesBackWhenTheBusRestarts)
{
    desktoptest::ScratchDir tmp;
    const QString address = QStringLiteral("unix:path=") + QString::fromUtf8(tmp.path) + QStringLiteral("/bus");
    desktoptest::PrivateBus bus(address);
    FakePlayer player;
    const QString first = QStringLiteral("restart-first");
    // The connecting runs on a thread of its own: it takes the address
    // along as a copy that shares nothing with this thread's.
    desktop::SessionPresence presence(player, QDBusConnection::connectToBus(address, first),
                                      [listen = address.toStdString()](const QString &name) {
                                          return QDBusConnection::connectToBus(QString::fromStdString(listen), name);
                                      });
    QSignalSpy reconnected(&presence, &desktop::SessionPresence::reconnected);
    expectReachable(bus.connect(), player);

    // Twice: the bus away for more than a round of looking the second time,
    // so that an attempt finds no bus before one finds it.
    for (const int awayMs : {0, 3000}) {
        SCOPED_TRACE(awayMs);
        const qsizetype before = reconnected.size();
        bus.restart(awayMs);
        QElapsedTimer waited;
        waited.start();
        ASSERT_TRUE(reconnected.size() > before || reconnected.wait(10000));
        EXPECT_LT(waited.elapsed(), 2 * desktop::SessionPresence::RetryInterval.count() + 1000);
        EXPECT_TRUE(presence.bus().isConnected());
        expectReachable(bus.connect(), player);
    }
    bus.disconnectAll();
    QDBusConnection::disconnectFromBus(first);
}

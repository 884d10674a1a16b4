// The machine kept awake while the list plays: through the desktop portal,
// else through logind on the system bus, each a fake on a private bus of
// its own; released on every stop, also when an answer comes late; nothing
// at all where neither is there.
#include "DesktopSupport.h"
#include "FakeInhibitors.h"

#include "app/desktop/SleepInhibitor.h"
#include "platform/files/FileJob.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <optional>
#include <thread>

using desktop::SleepInhibitor;
using desktoptest::FakeLogind;
using desktoptest::FakePortal;
using desktoptest::PrivateBus;

namespace {

const QString SystemName = QStringLiteral("sleep-inhibitor-system");

// What Qt and the program log while a test runs.
QStringList logged;
void record(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged << message;
}

bool waitFor(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, 10000);
}

} // namespace

class SleepInhibitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session_ = std::make_unique<PrivateBus>();
        system_ = std::make_unique<PrivateBus>();
    }
    static void TearDownTestSuite()
    {
        session_.reset();
        system_.reset();
    }
    void TearDown() override
    {
        cleanUp();
        session_->disconnectAll();
        system_->disconnectAll();
    }
    void cleanUp()
    {
        inhibitor.reset();
        // Let what the inhibitor sent last reach the fakes before they go.
        desktoptest::settle();
        portal.reset();
        logind.reset();
        QDBusConnection::disconnectFromBus(SystemName);
        ASSERT_TRUE(waitFor([] { return platform::fileJobsWaiting() == 0; }));
    }

    static inline std::unique_ptr<PrivateBus> session_;
    static inline std::unique_ptr<PrivateBus> system_;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<FakeLogind> logind;
    std::unique_ptr<SleepInhibitor> inhibitor;

    // The system bus as the inhibitor connects to it: the private one,
    // counted, with the thread that connected.
    static inline std::atomic<int> systemConnects = 0;
    static inline std::atomic<std::thread::id> connectedOn;
    static SleepInhibitor::SystemBus privateSystemBus(const QString &address)
    {
        return [address] {
            ++systemConnects;
            connectedOn = std::this_thread::get_id();
            return QDBusConnection::connectToBus(address, SystemName);
        };
    }

    SleepInhibitor &make(std::optional<QDBusConnection> session = std::nullopt,
                         SleepInhibitor::SystemBus system = privateSystemBus(system_->address()))
    {
        systemConnects = 0;
        inhibitor = std::make_unique<SleepInhibitor>(session ? *session : session_->connect(), std::move(system));
        return *inhibitor;
    }
    // Lets the inhibitor's request be answered.
    bool answered() const
    {
        return waitFor([this] { return !inhibitor->asking(); });
    }
};

TEST_F(SleepInhibitorTest, ThePortalInhibitsSuspendWhileTheListPlaysAndIsReleasedAtEachStop)
{
    portal = std::make_unique<FakePortal>(session_->connect());
    logind = std::make_unique<FakeLogind>(system_->connect());
    SleepInhibitor &i = make();
    EXPECT_FALSE(i.asking());

    i.setPlaying(true);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(i.held());
    ASSERT_EQ(portal->inhibitions.size(), 1);
    const FakePortal::Inhibition &first = portal->inhibitions[0];
    EXPECT_EQ(first.flags, 4u); // suspend alone: not logout, user switch or idle
    EXPECT_EQ(first.window, QString());
    const QString reason = first.options.value(QStringLiteral("reason")).toString();
    EXPECT_EQ(reason, SleepInhibitor::reason());
    EXPECT_TRUE(reason.contains(QStringLiteral("قراءة القائمة")) && reason.contains(QStringLiteral("playing")))
        << reason.toStdString();
    EXPECT_FALSE(first.options.value(QStringLiteral("handle_token")).toString().isEmpty());

    // Playing on asks nothing more.
    i.setPlaying(true);
    desktoptest::settle();
    EXPECT_EQ(portal->inhibitions.size(), 1);

    // A pause or a stop releases it at once; playing again takes a new one.
    i.setPlaying(false);
    EXPECT_FALSE(i.held());
    ASSERT_TRUE(waitFor([&] { return portal->live() == 0; }));
    i.setPlaying(true);
    ASSERT_TRUE(answered());
    ASSERT_EQ(portal->inhibitions.size(), 2);
    EXPECT_NE(portal->inhibitions[1].handle, portal->inhibitions[0].handle);
    EXPECT_EQ(portal->live(), 1);

    // So does the end of the program.
    inhibitor.reset();
    EXPECT_TRUE(waitFor([&] { return portal->live() == 0; }));
    // The system bus was never needed.
    EXPECT_EQ(systemConnects, 0);
    EXPECT_TRUE(logind->locks.empty());
}

TEST_F(SleepInhibitorTest, LogindHoldsASleepLockWhereThePortalCannotHelp)
{
    const struct {
        const char *what;
        std::optional<FakePortal::Kind> portal;
        int portalAsked; // over two plays
    } cases[] = {
        {"no portal", std::nullopt, 0},
        // Asked once: what is not there is not asked again.
        {"a portal without Inhibit", FakePortal::Kind::Lacks, 1},
        // A refusal holds for that time alone.
        {"a portal that refuses", FakePortal::Kind::Refuses, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.portal)
            portal = std::make_unique<FakePortal>(session_->connect(), *c.portal);
        logind = std::make_unique<FakeLogind>(system_->connect());
        SleepInhibitor &i = make();

        i.setPlaying(true);
        ASSERT_TRUE(answered());
        EXPECT_TRUE(i.held());
        ASSERT_EQ(logind->locks.size(), 1);
        const FakeLogind::Lock &lock = logind->locks[0];
        EXPECT_EQ(lock.what, QStringLiteral("sleep"));
        EXPECT_EQ(lock.mode, QStringLiteral("block")); // a delay would last seconds only
        EXPECT_EQ(lock.who, QStringLiteral("Ondrivel"));
        EXPECT_EQ(lock.why, SleepInhibitor::reason());
        EXPECT_EQ(logind->live(), 1);
        // Connected once, off the UI thread.
        EXPECT_EQ(systemConnects, 1);
        EXPECT_NE(connectedOn.load(), std::this_thread::get_id());

        i.setPlaying(false);
        EXPECT_FALSE(i.held());
        EXPECT_TRUE(waitFor([&] { return logind->live() == 0; }));
        i.setPlaying(true);
        ASSERT_TRUE(answered());
        ASSERT_EQ(logind->locks.size(), 2);
        EXPECT_EQ(logind->live(), 1);
        EXPECT_EQ(systemConnects, 1);

        inhibitor.reset();
        EXPECT_TRUE(waitFor([&] { return logind->live() == 0; }));
        EXPECT_EQ(portal ? int(portal->inhibitions.size()) : 0, c.portalAsked);
        cleanUp();
    }
}

TEST_F(SleepInhibitorTest, AnAnswerThatComesAfterTheStopIsReleasedAsItComes)
{
    enum class Then { Pause, PauseAndPlay, Destroy };
    const struct {
        const char *what;
        bool portal;
        Then then;
        int live; // once answered
    } cases[] = {
        {"portal, paused", true, Then::Pause, 0},
        {"portal, paused and played again", true, Then::PauseAndPlay, 1},
        {"portal, ended", true, Then::Destroy, 0},
        {"logind, paused", false, Then::Pause, 0},
        {"logind, paused and played again", false, Then::PauseAndPlay, 1},
        {"logind, ended", false, Then::Destroy, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        desktoptest::HeldAnswers *fake = nullptr;
        std::function<int()> asked, live;
        if (c.portal) {
            portal = std::make_unique<FakePortal>(session_->connect());
            fake = portal.get();
            asked = [&] { return int(portal->inhibitions.size()); };
            live = [&] { return portal->live(); };
        } else {
            logind = std::make_unique<FakeLogind>(system_->connect());
            fake = logind.get();
            asked = [&] { return int(logind->locks.size()); };
            live = [&] { return logind->live(); };
        }
        fake->holdAnswers = true;
        SleepInhibitor &i = make();
        i.setPlaying(true);
        ASSERT_TRUE(waitFor([&] { return asked() == 1; }));
        EXPECT_TRUE(i.asking());
        switch (c.then) {
        case Then::Pause: i.setPlaying(false); break;
        case Then::PauseAndPlay:
            i.setPlaying(false);
            i.setPlaying(true);
            break;
        case Then::Destroy: inhibitor.reset(); break;
        }
        fake->answerHeld();
        if (inhibitor) {
            ASSERT_TRUE(answered());
            EXPECT_EQ(i.held(), c.live == 1);
        }
        EXPECT_TRUE(waitFor([&] { return live() == c.live; })) << live();
        desktoptest::settle();
        EXPECT_EQ(asked(), 1); // one request, whatever happened meanwhile
        EXPECT_EQ(live(), c.live);
        cleanUp();
    }
}

TEST_F(SleepInhibitorTest, WithNeitherWayThereNothingHappensAndNothingIsSaid)
{
    const QString absentBus = QStringLiteral("unix:path=/nonexistent/ondrivel-no-bus");
    const struct {
        const char *what;
        bool session;                     // on the private session bus, else on none
        SleepInhibitor::SystemBus system; // none: no system bus at all
    } cases[] = {
        {"buses without either", true, privateSystemBus(system_->address())},
        {"no system bus to reach", true, privateSystemBus(absentBus)},
        {"no bus at all", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(record);
        {
            SleepInhibitor &i = make(c.session ? std::nullopt : std::optional(QDBusConnection(QString())), c.system);
            for (bool playing : {true, false, true}) {
                i.setPlaying(playing);
                ASSERT_TRUE(answered());
                EXPECT_FALSE(i.held());
            }
            desktoptest::settle();
        }
        cleanUp();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    }
}

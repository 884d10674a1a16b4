// The media-player interface as a desktop's client sees it, on a private
// bus: properties from the player, methods acting through it once answered,
// and change signals only for changes.
#include "DesktopSupport.h"

#include "app/desktop/Mpris.h"
#include "platform/files/FileJob.h"
#include "support/ListingLatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using desktop::Capabilities;
using desktop::PlaybackStatus;
using desktoptest::Client;
using desktoptest::FakePlayer;
using desktoptest::SignalLog;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// Root and Player name two interfaces of the one object at Path; every property read or call below
// picks one of them, and the signal matches use Path too.
const QString Root = QStringLiteral("org.mpris.MediaPlayer2");
const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString Path = QStringLiteral("/org/mpris/MediaPlayer2");

} // namespace

// Each test sets the fields of the fake player directly and reads the effect through the client,
// so what it sees has gone through the bus. Actions asked for by the client come back as strings
// in `player.calls`.
class Mpris : public desktoptest::PrivateBusTest {
protected:
    FakePlayer player;
    // Held by pointer so that a test can end the service while the fixture lives on, as the name
    // test does.
    std::unique_ptr<desktop::Mpris> mpris;
    // Empty until SetUp: the client is built with the service name, which is known only once
    // `mpris` has taken one.
    std::optional<Client> client;

    void SetUp() override
    {
        mpris = std::make_unique<desktop::Mpris>(player, connect());
        client.emplace(Client{connect(), mpris->serviceName(), Path});
    }
    // The service goes before the base class takes down its part; left to the member's destructor
    // it would outlive that, as members are destroyed after TearDown.
    void TearDown() override
    {
        mpris.reset();
        PrivateBusTest::TearDown();
    }
    // Asks over the bus each time, so a field just set in the fake is seen without a call of
    // `player.changed()`.
    QVariant get(const QString &property) const { return client->get(Player, property); }
    QDBusMessage call(const QString &method, const QVariantList &args = {}) const
    {
        return client->call(Player, method, args);
    }
};

TEST_F(Mpris, TakesItsNameOrOneWithTheInstanceWhenTaken)
{
    EXPECT_EQ(mpris->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.ondrivel"));
    // The fixture's service holds the plain name during this block, which is what drives the
    // second one to the name with the process id.
    FakePlayer other;
    {
        desktop::Mpris second(other, connect());
        EXPECT_EQ(second.serviceName(),
                  QStringLiteral("org.mpris.MediaPlayer2.ondrivel.instance%1").arg(QCoreApplication::applicationPid()));
    }
    // Ending the holder must free the plain name; the settling gives the release time to go
    // through before a third service asks for it.
    mpris.reset();
    desktoptest::settle();
    EXPECT_EQ(desktop::Mpris(other, connect()).serviceName(), QStringLiteral("org.mpris.MediaPlayer2.ondrivel"));

    // A connection that never reached a bus: the service can still be built, and its empty name
    // tells that it took none.
    const QString none = QStringLiteral("mpris-none");
    EXPECT_TRUE(desktop::Mpris(other, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), none))
                    .serviceName()
                    .isEmpty());
    // Qt keeps named connections in a list of its own until they are disconnected by name.
    QDBusConnection::disconnectFromBus(none);
}

TEST_F(Mpris, RootInterfaceNamesTheProgram)
{
    const struct {
        const char *property;
        QVariant value;
    } cases[] = {
        {"Identity", QStringLiteral("Ondrivel")},
        {"DesktopEntry", QStringLiteral("io.github.ondrivel.Ondrivel")},
        {"CanRaise", true},
        {"CanQuit", true},
        {"HasTrackList", false},
        {"SupportedUriSchemes", QStringList{QStringLiteral("file")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(client->get(Root, QLatin1String(c.property)), c.value) << c.property;
    // Only two types are looked for, one for each kind of file; the list may hold more.
    const QStringList mime = client->get(Root, QStringLiteral("SupportedMimeTypes")).toStringList();
    EXPECT_TRUE(mime.contains(QStringLiteral("audio/mpeg")) && mime.contains(QStringLiteral("audio/midi")))
        << mime.join(u' ').toStdString();

    client->call(Root, QStringLiteral("Raise"));
    client->call(Root, QStringLiteral("Quit"));
    // The player is called after the answer has gone out, so the calls can be checked only once
    // the pending events have run.
    desktoptest::settle();
    EXPECT_THAT(player.calls, ElementsAre("raise", "quit"));
}

// The icon is found from the program's folder: the install's layout first
// (the package puts the program in lib/ondrivel, the icon in the hicolor
// theme under share), else a build tree's resources folder above it.
TEST(MprisIcon, FoundFromTheProgramsFolder)
{
    // Both paths are relative: the loop below puts them under the temporary folder of each case.
    const QString installed = QStringLiteral("share/icons/hicolor/scalable/apps/ondrivel.svg");
    const QString built = QStringLiteral("resources/icons/ondrivel.svg");
    // The second case has both icons: from lib/ondrivel the one in lib/resources is nearer, yet
    // the one under share wins. In the fifth, the search from tests/desktop meets tests/resources
    // before the resources folder at the top, and stops there.
    const struct {
        const char *what;
        QStringList files;   // made under a folder of its own
        const char *program; // the program's folder in it
        QString found;       // empty: none
    } cases[] = {
        {"installed", {installed}, "lib/ondrivel", installed},
        {"installed, beside a build tree", {installed, QStringLiteral("lib/") + built}, "lib/ondrivel", installed},
        {"a build tree's program", {built}, "app", built},
        {"a build tree's test", {built}, "tests/desktop", built},
        {"the nearest build tree",
         {built, QStringLiteral("tests/") + built},
         "tests/desktop",
         QStringLiteral("tests/") + built},
        {"neither", {QStringLiteral("share/icons/ondrivel.svg")}, "lib/ondrivel", {}},
    };
    for (const auto &c : cases) {
        // A new folder for each case, so that no icon made for an earlier case can be found in a
        // later one.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir root(dir.path());
        for (const QString &file : c.files) {
            ASSERT_TRUE(root.mkpath(QFileInfo(file).path()));
            QFile f(root.filePath(file));
            // Opening for writing creates the file; it stays empty, as only its being there
            // counts.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // No listed file need lie in the program's folder, so it is made on its own.
        ASSERT_TRUE(root.mkpath(QLatin1String(c.program)));
        const QString found = desktop::iconFile(root.filePath(QLatin1String(c.program)));
        EXPECT_EQ(found, c.found.isEmpty() ? QString() : root.filePath(c.found)) << c.what;
    }
}

TEST_F(Mpris, PlayerPropertiesTellWhatThePlayerSays)
{
    const std::pair<PlaybackStatus, const char *> statuses[] = {
        {PlaybackStatus::Stopped, "Stopped"}, {PlaybackStatus::Playing, "Playing"}, {PlaybackStatus::Paused, "Paused"}};
    for (const auto &[status, text] : statuses) {
        // Set without `player.changed()`: the property must follow the player at the moment of
        // reading, not at the last report.
        player.status_ = status;
        EXPECT_EQ(get(QStringLiteral("PlaybackStatus")).toString(), QLatin1String(text));
    }

    // Nothing loaded yet: the "no track" id alone.
    QVariantMap metadata = get(QStringLiteral("Metadata")).toMap();
    // The whole key list is compared, so a title, length or address left in the map with nothing
    // loaded would fail here.
    EXPECT_EQ(metadata.keys(), QStringList{QStringLiteral("mpris:trackid")});
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
              QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));

    // Arabic letters, a blank and a byte that is not UTF-8 in the name.
    const QByteArray file = "/m/\xd8\xb3\xd9\x88\xd8\xb1\xd8\xa9 1\xff.mp3";
    // The fields are the serial, the path in bytes, the length in milliseconds, the title and the
    // artist. With title and artist empty, the texts must come from the path.
    player.track_ = {7, file, 2500, {}, {}};
    player.position_ = 1234;
    metadata = get(QStringLiteral("Metadata")).toMap();
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
              QStringLiteral("/io/github/ondrivel/Ondrivel/Track/7"));
    // `mid(3)` drops the three bytes of "/m/" and leaves the file's name.
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QFile::decodeName(file.mid(3)));
    // The address is built from the bytes, not from the decoded name: the byte 0xFF stays %FF, so
    // the client can still reach the very file. The blank becomes %20 and the slashes stay.
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString(),
              QStringLiteral("file:///m/%D8%B3%D9%88%D8%B1%D8%A9%201%FF.mp3"));
    // Lengths go out in microseconds: 2500 ms become 2500000.
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")), QVariant(qlonglong(2500000)));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("m")});
    // The program's icon, a file that is there (the build tree's copy).
    const QUrl art(metadata.value(QStringLiteral("mpris:artUrl")).toString());
    EXPECT_TRUE(art.isLocalFile() && QFileInfo(art.toLocalFile()).isFile()) << art.toString().toStdString();
    EXPECT_EQ(art.fileName(), QStringLiteral("ondrivel.svg"));
    // A file directly under "/" has no folder whose name could stand in for the artist, so the key
    // is left out instead of being sent empty.
    player.track_ = {8, "/a.mid", 10, {}, {}};
    EXPECT_FALSE(get(QStringLiteral("Metadata")).toMap().contains(QStringLiteral("xesam:artist"))); // no folder
    // The tag's title before the file's name, its artist before the
    // folder's name; an album only from the tag.
    const struct {
        // The first four fields go into the track, the last three are what the client must see. In
        // the second row the empty title gives way to "a.mp3" and the empty artist to the folder
        // "m", while the album is kept.
        const char *path, *title, *artist, *album;
        const char *titleShown;
        const char *artistShown; // null: none
        const char *albumShown;
    } tagged[] = {
        {"/m/a.mp3", "Al-Fatiha", "Reciter", "Sura", "Al-Fatiha", "Reciter", "Sura"},
        {"/m/a.mp3", "", "", "Sura", "a.mp3", "m", "Sura"},
        {"/a.mp3", "Al-Fatiha", "Reciter", "", "Al-Fatiha", "Reciter", nullptr},
        {"/a.mp3", "", "", "", "a.mp3", nullptr, nullptr},
    };
    for (const auto &c : tagged) {
        player.track_ = {
            9, c.path, 10, QString::fromUtf8(c.title), QString::fromUtf8(c.artist), QString::fromUtf8(c.album)};
        metadata = get(QStringLiteral("Metadata")).toMap();
        const std::string which = std::string(c.path) + " " + c.title + " " + c.artist + " " + c.album;
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QString::fromUtf8(c.titleShown)) << which;
        // The key's presence is checked apart from its value: reading an absent key gives an empty
        // list, which could not be told from an empty artist.
        EXPECT_EQ(metadata.contains(QStringLiteral("xesam:artist")), c.artistShown != nullptr) << which;
        if (c.artistShown) {
            EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
                      QStringList{QString::fromUtf8(c.artistShown)})
                << which;
        }
        EXPECT_EQ(metadata.contains(QStringLiteral("xesam:album")), c.albumShown != nullptr) << which;
        if (c.albumShown) {
            EXPECT_EQ(metadata.value(QStringLiteral("xesam:album")).toString(), QString::fromUtf8(c.albumShown))
                << which;
        }
    }
    player.track_ = {7, file, 2500, {}, {}};
    EXPECT_EQ(get(QStringLiteral("LoopStatus")).toString(), QStringLiteral("Playlist"));
    // The position was set to 1234 ms above, and like the length it is told in microseconds.
    EXPECT_EQ(get(QStringLiteral("Position")), QVariant(qlonglong(1234000)));

    // The bar runs from 1 to 1000 and the volume from 0 to 1, so the volume is (bar - 1) / 999:
    // bar 1 gives 0, and bar 500 gives 499 / 999, a little under one half.
    for (const auto &[bar, volume] : {std::pair{1, 0.0}, {1000, 1.0}, {500, 499.0 / 999.0}}) {
        player.volume_ = bar;
        EXPECT_DOUBLE_EQ(get(QStringLiteral("Volume")).toDouble(), volume) << bar;
    }

    const QStringList caps = {QStringLiteral("CanPlay"), QStringLiteral("CanPause"), QStringLiteral("CanGoNext"),
                              QStringLiteral("CanGoPrevious"), QStringLiteral("CanControl")};
    // Alternating values in the same order as `caps`, so that a property wired to its neighbour's
    // field would show: the even places must be true and the odd ones false.
    player.capabilities_ = {true, false, true, false, true};
    for (qsizetype i = 0; i < caps.size(); ++i)
        EXPECT_EQ(get(caps[i]).toBool(), i % 2 == 0) << caps[i].toStdString();
    // Without control nothing is possible, whatever else the player says.
    player.capabilities_ = {true, true, true, true, false};
    for (const QString &cap : caps)
        EXPECT_FALSE(get(cap).toBool()) << cap.toStdString();
    // These two are fixed whatever the player can do: there is no seeking, and playing has one
    // speed.
    EXPECT_FALSE(get(QStringLiteral("CanSeek")).toBool());
    EXPECT_EQ(get(QStringLiteral("Rate")).toDouble(), 1.0);
}

TEST_F(Mpris, SettingTheVolumeMovesTheBar)
{
    // The way back is 1 + volume * 999, rounded: 0.5 gives 500.5 and so bar 501. Values outside 0
    // to 1 are held at the ends, -2 at bar 1 and 3 at bar 1000.
    for (const auto &[volume, bar] : {std::pair{0.0, 1}, {1.0, 1000}, {0.5, 501}, {-2.0, 1}, {3.0, 1000}}) {
        player.calls.clear();
        EXPECT_EQ(client->set(Player, QStringLiteral("Volume"), volume).type(), QDBusMessage::ReplyMessage);
        EXPECT_THAT(player.calls, ElementsAre(QStringLiteral("volume %1").arg(bar))) << volume;
    }
    player.calls.clear();
    // Without control the bar must not move; what the caller is answered is left open here.
    player.capabilities_.canControl = false;
    client->set(Player, QStringLiteral("Volume"), 0.5);
    EXPECT_THAT(player.calls, IsEmpty());
}

TEST_F(Mpris, RateZeroPausesAndOtherRatesChangeNothing)
{
    player.capabilities_ = {true, true, true, true, true};
    // A rate of 0 is taken as a request to pause. Other rates are answered without an error but
    // ignored, and the rate read back stays 1 even after the pause.
    for (const auto &[rate, calls] :
         {std::pair{0.0, QStringList{"pause"}}, {1.0, QStringList{}}, {2.0, QStringList{}}}) {
        player.calls.clear();
        EXPECT_EQ(client->set(Player, QStringLiteral("Rate"), rate).type(), QDBusMessage::ReplyMessage);
        desktoptest::settle();
        EXPECT_EQ(player.calls, calls) << rate;
        EXPECT_EQ(get(QStringLiteral("Rate")).toDouble(), 1.0);
    }
    player.calls.clear();
    // The pause asked for through the rate obeys the same capability as the Pause method.
    player.capabilities_.canPause = false;
    client->set(Player, QStringLiteral("Rate"), 0.0);
    desktoptest::settle();
    EXPECT_THAT(player.calls, IsEmpty());
}

TEST_F(Mpris, MethodsActThroughThePlayerWhenItCan)
{
    const struct {
        const char *method;
        // A pointer to the member lets the one loop switch off just the capability that the method
        // depends on. PlayPause hangs on `canPause`, not on `canPlay`.
        bool Capabilities::*capability;
        const char *call;
        // Play, Pause, Next and Previous are answered normally and do nothing when not possible;
        // PlayPause and Stop answer with an error.
        bool errorWhenNotPossible;
    } cases[] = {
        {"Play", &Capabilities::canPlay, "play", false},
        {"Pause", &Capabilities::canPause, "pause", false},
        {"PlayPause", &Capabilities::canPause, "playPause", true},
        {"Next", &Capabilities::canGoNext, "next", false},
        {"Previous", &Capabilities::canGoPrevious, "previous", false},
        {"Stop", &Capabilities::canControl, "stop", true},
    };
    for (const auto &c : cases) {
        player.calls.clear();
        // Everything is allowed again in each round, as the round before left one capability off.
        player.capabilities_ = {true, true, true, true, true};
        EXPECT_EQ(call(QLatin1String(c.method)).type(), QDBusMessage::ReplyMessage) << c.method;
        desktoptest::settle();
        EXPECT_THAT(player.calls, ElementsAre(c.call));

        player.calls.clear();
        player.capabilities_.*c.capability = false;
        const QDBusMessage refused = call(QLatin1String(c.method));
        EXPECT_EQ(refused.type() == QDBusMessage::ErrorMessage, c.errorWhenNotPossible) << c.method;
        // Even a refused call is given time to act, or a late action would be missed by the check
        // after it.
        desktoptest::settle();
        EXPECT_THAT(player.calls, IsEmpty()) << c.method;
    }
    // No seeking.
    player.calls.clear();
    // Both would be valid requests, a second forward and back to the start; neither may reach the
    // player.
    call(QStringLiteral("Seek"), {qlonglong(1000000)});
    call(QStringLiteral("SetPosition"),
         {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/io/github/ondrivel/Ondrivel/Track/1"))), qlonglong(0)});
    desktoptest::settle();
    EXPECT_THAT(player.calls, IsEmpty());
}

TEST_F(Mpris, TheCallerHasItsAnswerBeforeThePlayerActs)
{
    // The caller is another process; the player's action waits for it to
    // have its answer, as a message box the action opened would wait for
    // the user. Answered only after the action, the call would hang here.
    player.capabilities_.canPlay = true;
    QProcess caller;
    bool answeredWhileActing = false;
    // Runs inside the player's action and blocks there until the caller has ended. Had the answer
    // not been sent yet, the wait would run out after 5 seconds and leave the flag false.
    player.whileActing = [&] { answeredWhileActing = caller.waitForFinished(5000) && caller.exitCode() == 0; };
    // With --print-reply dbus-send stays until the answer is there, so its end with status 0 shows
    // that it was answered.
    caller.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--bus=") + address(), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=") + mpris->serviceName(), Path, Player + QStringLiteral(".Play")});
    ASSERT_TRUE(caller.waitForStarted(10000)) << "dbus-send missing: run scripts/setup --tests";
    // The service lives in this process and needs the event loop to see the call, so the wait runs
    // it in steps of 20 ms, for at most about 10 seconds.
    for (int i = 0; i < 500 && player.calls.isEmpty(); ++i)
        QTest::qWait(20);
    EXPECT_THAT(player.calls, ElementsAre("play"));
    EXPECT_TRUE(answeredWhileActing);
}

TEST_F(Mpris, OpenUriOpensLocalMp3AndMidiFilesOnly)
{
    desktoptest::ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    // A name with Arabic, a blank and a byte that is not UTF-8: the path handed to the player must
    // equal these bytes after the way through the percent-encoded address.
    const QByteArray file = dir + "/\xd8\xb3 1\xff.mp3";
    ASSERT_TRUE(desktoptest::touch(file));
    const QString url = QStringLiteral("file://") + QString::fromLatin1(file.toPercentEncoding("/"));

    // What the URL alone tells is refused on the bus; the rest is answered
    // at once and the files are looked at afterwards, a missing one being
    // reported as a failed add is.
    const struct {
        QString uri;
        bool refused;
        QList<QByteArray> paths;
        int messages;
    } cases[] = {
        {url, false, {file}, 0},
        {QStringLiteral("FILE://localhost") + url.mid(7), false, {file}, 0},
        {QStringLiteral("file://") + QString::fromLatin1(dir.toPercentEncoding("/")), false, {file}, 0}, // its folder
        {QStringLiteral("https://example.org/a.mp3"), true, {}, 0},
        {QStringLiteral("file://elsewhere") + url.mid(7), true, {}, 0},
        {QStringLiteral("file:///nonexistent/a.mp3"), false, {}, 1},
        {QStringLiteral("file://") + QString::fromLatin1(dir.toPercentEncoding("/")) + QStringLiteral("/x.txt"),
         false,
         {},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        player.calls.clear();
        player.opened.clear();
        const QDBusMessage reply = call(QStringLiteral("OpenUri"), {c.uri});
        EXPECT_EQ(reply.type() == QDBusMessage::ErrorMessage, c.refused);
        // The answer comes before the files are looked at, so the test waits until no file job is
        // left and then lets the result reach the player.
        ASSERT_TRUE(QTest::qWaitFor([&] { return platform::fileJobsWaiting() == 0; }, 20000));
        desktoptest::settle();
        if (c.refused) {
            EXPECT_THAT(player.calls, IsEmpty());
        } else {
            // The player hears of each accepted request exactly once, also when nothing was found;
            // then the list of paths is empty and one message says so.
            ASSERT_EQ(player.opened.size(), 1u);
            EXPECT_EQ(player.opened[0].paths, c.paths);
            EXPECT_EQ(player.opened[0].messages.size(), c.messages);
        }
    }
}

// The caller has its answer while the file is still being looked at (a
// share that does not answer); a look that takes too long adds no file and
// names the file as not answered.
TEST_F(Mpris, OpenUriAnswersAtOnceAndAFileNotFoundInTimeAddsNothing)
{
    desktoptest::ScratchDir tmp;
    const QByteArray file = tmp.path + "/a.mp3";
    ASSERT_TRUE(desktoptest::touch(file));
    // Holds up the look into this folder until `release()`, in the place of a share that does not
    // answer.
    testsupport::ListingLatch latch(tmp.path);
    // Shortens the time allowed for a file job to 100 ms; it must be in place before the call that
    // starts the job.
    const testsupport::FileJobLimit shortLimit(std::chrono::milliseconds(100));
    const QDBusMessage reply = call(QStringLiteral("OpenUri"), {QStringLiteral("file://") + QString::fromLatin1(file)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.opened.empty(); }, 20000));
    // Shows that the look really was held, so the empty result comes from the time limit and not
    // from a look that had ended.
    EXPECT_GE(latch.held(), 1);
    EXPECT_THAT(player.opened[0].paths, IsEmpty());
    EXPECT_THAT(player.opened[0].messages, IsEmpty());
    // A file that was not answered for is kept apart from the messages, which are for files looked
    // at and not taken.
    EXPECT_THAT(player.opened[0].unanswered, ElementsAre(QFile::decodeName(file)));
    latch.release();
    QTest::qWait(100); // a late answer, should it be delivered, would come now
    // The request was closed when the time ran out; the look freed now must not open the file a
    // second time.
    EXPECT_EQ(player.opened.size(), 1u);
}

TEST_F(Mpris, ChangesAreSignalledOnlyWhenSomethingReportedChanged)
{
    SignalLog log;
    // The empty service name takes the signal from whichever sender, so the path and the interface
    // alone do the choosing.
    ASSERT_TRUE(client->bus.connect(QString(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("PropertiesChanged"), &log, SLOT(add(QDBusMessage))));
    ASSERT_TRUE(client->bus.connect(QString(), Path, Player, QStringLiteral("Seeked"), &log, SLOT(add(QDBusMessage))));
    // A call's answer comes after every signal the player sent before it:
    // once it is back and the events are seen, all of them are in the log.
    auto delivered = [&] {
        // First the service's pending work, so that its signals are sent; then the call whose
        // answer follows them; then the events that bring them into the log.
        desktoptest::settle();
        get(QStringLiteral("PlaybackStatus"));
        QCoreApplication::processEvents();
    };
    // The log is emptied before the change, so it holds just what this one step caused.
    // `changed()` only tells that something may differ; the service has to find out what.
    auto step = [&](auto change) {
        log.messages.clear();
        change();
        player.changed();
        delivered();
    };

    step([] {});
    step([&] { player.position_ = 5000; }); // the position is never signalled
    EXPECT_THAT(log.messages, IsEmpty());

    step([&] { player.status_ = PlaybackStatus::Playing; });
    EXPECT_THAT(log.changes(), ElementsAre(QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}}));
    ASSERT_EQ(log.messages.size(), 1);
    // The first argument names the interface whose properties changed, and the map of changes
    // follows it.
    EXPECT_EQ(log.messages[0].arguments().value(0).toString(), Player);

    step([&] { player.track_ = {1, "/m/a.mp3", 1000, {}, {}}; });
    ASSERT_EQ(log.changes().size(), 1);
    EXPECT_EQ(log.changes()[0].keys(), QStringList{QStringLiteral("Metadata")});
    // The same entry loaded again is a new track.
    step([&] { player.track_.serial = 2; });
    // Path and length are the same as before; the serial alone moves the track id from Track/1 to
    // Track/2.
    ASSERT_EQ(log.changes().size(), 1);
    EXPECT_EQ(log.changes()[0].keys(), QStringList{QStringLiteral("Metadata")});

    // Three changes reported at once must arrive as one signal with three entries, not as three
    // signals.
    step([&] {
        player.capabilities_.canGoNext = true;
        player.capabilities_.canPause = true;
        player.volume_ = 1000;
    });
    ASSERT_EQ(log.changes().size(), 1);
    EXPECT_THAT(log.changes()[0].keys(), UnorderedElementsAre("CanGoNext", "CanPause", "Volume"));
    EXPECT_EQ(log.changes()[0].value(QStringLiteral("Volume")).toDouble(), 1.0);

    // Not done through `step`, which would call `changed()`: a jump is told by `seeked()` alone,
    // and exactly one message may follow from it.
    log.messages.clear();
    player.position_ = 0;
    player.seeked();
    delivered();
    ASSERT_EQ(log.messages.size(), 1);
    EXPECT_EQ(log.messages[0].member(), QStringLiteral("Seeked"));
    // The signal carries the new position, in microseconds like the Position property.
    EXPECT_EQ(log.messages[0].arguments().value(0), QVariant(qlonglong(0)));
}

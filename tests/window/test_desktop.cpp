// The window on the desktop: the media-player interface on a private bus
// while the real window plays on the scripted device, files from the command
// line and from a later start handing them over, and files dropped on the
// play list from a file manager.
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/Ondrivel.h"
#include "app/desktop/CommandLine.h"
#include "app/desktop/HandOver.h"
#include "app/desktop/Mpris.h"
#include "app/desktop/Termination.h"
#include "desktop/DesktopSupport.h"
#include "desktop/FakeInhibitors.h"
#include "playback/Sequencer.h"
#include "support/ListingLatch.h"

#include <QDBusObjectPath>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace windowtest {
namespace {

using desktoptest::Client;
using desktoptest::PrivateBus;
using desktoptest::ScratchDir;
using desktoptest::SignalLog;
using desktoptest::touch;
using MP = platform::MediaPlayer;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The components are the window's own: nothing outside reaches them but
// the tests' probe, and the desktop's side asks through DesktopWindow.
static_assert(!std::is_convertible_v<TFormReadAudio *, Ui::TFormReadAudio *>);
static_assert(std::is_convertible_v<TFormReadAudio *, DesktopWindow *>);

const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString Path = QStringLiteral("/org/mpris/MediaPlayer2");

class DesktopTest : public WindowTest {
protected:
    static void SetUpTestSuite() { bus_ = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus_.reset(); }
    void TearDown() override
    {
        mpris.reset();
        control.reset();
        bus_->disconnectAll();
        WindowTest::TearDown();
    }

    static inline std::unique_ptr<PrivateBus> bus_;
    // The desktop's "quit" presses the exit button.
    desktop::ExitRequest exitRequest{[this] {
        ui(w)->BitBtn1->click();
        return true;
    }};
    std::unique_ptr<DesktopControl> control;
    std::unique_ptr<desktop::Mpris> mpris;
    std::optional<Client> client;
    SignalLog log;

    // The window after start-up, on the bus, with a client that hears its
    // change signals.
    TFormReadAudio &onTheBus()
    {
        created();
        // The client's calls wait in an event loop of their own, where a
        // busy machine would let the window's tick run between two steps of
        // a test; here the tests tick by hand. The timer stays active, as
        // the list running is read from it.
        ui(w)->Timer1->setInterval(std::chrono::hours(24));
        control = std::make_unique<DesktopControl>(*w, exitRequest);
        mpris = std::make_unique<desktop::Mpris>(*control, bus_->connect());
        client.emplace(Client{bus_->connect(), mpris->serviceName(), Path});
        EXPECT_TRUE(client->bus.connect(QString(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("PropertiesChanged"), &log, SLOT(add(QDBusMessage))));
        EXPECT_TRUE(
            client->bus.connect(QString(), Path, Player, QStringLiteral("Seeked"), &log, SLOT(add(QDBusMessage))));
        return *w;
    }
    QVariant get(const char *property) const { return client->get(Player, QLatin1String(property)); }
    QString status() const { return get("PlaybackStatus").toString(); }
    QVariantMap metadata() const { return get("Metadata").toMap(); }
    QString trackId() const
    {
        return metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    }
    // Calls a method and lets what it put off happen.
    void call(const char *method)
    {
        EXPECT_EQ(client->call(Player, QLatin1String(method)).type(), QDBusMessage::ReplyMessage) << method;
        desktoptest::settle();
    }
    // Lets the change signals of what was just done arrive; returns them.
    QList<QDBusMessage> signalsOf(const std::function<void()> &action)
    {
        desktoptest::settle();
        log.messages.clear();
        action();
        desktoptest::settle();
        // A question answered after the signals were sent: they have come
        // in before its answer.
        client->get(Player, QStringLiteral("PlaybackStatus"));
        desktoptest::settle();
        return log.messages;
    }
    QList<QVariantMap> changesOf(const std::function<void()> &action)
    {
        signalsOf(action);
        return log.changes();
    }
    std::vector<std::string> actionsOf(const std::function<void()> &action)
    {
        mci.clearLog();
        action();
        return mci.actions();
    }
    std::string id() { return std::to_string(ui(w)->MediaPlayer1->device().DeviceID()); }
};

QStringList keys(const QVariantMap &m)
{
    return m.keys();
}

TEST_F(DesktopTest, TheDesktopSeesWhatTheWindowPlaysAndHearsOfChangesOnly)
{
    onTheBus();
    EXPECT_EQ(status(), QStringLiteral("Stopped"));
    EXPECT_EQ(trackId(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    for (const char *cap : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(get(cap).toBool()) << cap;
    EXPECT_TRUE(get("CanControl").toBool());

    // Something to start: playing is possible now, nothing else is.
    auto changes = changesOf([&] { add({"/m/a.mp3", "/m/b.mid"}); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_THAT(keys(changes[0]), UnorderedElementsAre("CanPlay", "CanPause"));

    changes = changesOf([&] { start(); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_THAT(keys(changes[0]), UnorderedElementsAre("PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious"));
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    QVariantMap track = metadata();
    EXPECT_EQ(track.value(QStringLiteral("xesam:url")).toString(), QStringLiteral("file:///m/a.mp3"));
    EXPECT_EQ(track.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("a.mp3"));
    EXPECT_EQ(track.value(QStringLiteral("mpris:length")), QVariant(qlonglong(10'000'000)));
    const QString first = trackId();

    // The ticks move the position and tell nobody.
    EXPECT_THAT(signalsOf([&] {
                    for (int i = 0; i < 5; ++i)
                        tick();
                }),
                IsEmpty());
    EXPECT_EQ(get("Position"), QVariant(qlonglong(500'000)));

    // The next entry: a new track, and only that.
    changes = changesOf([&] { playToEnd(); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_THAT(keys(changes[0]), ElementsAre("Metadata"));
    EXPECT_EQ(metadata().value(QStringLiteral("xesam:url")).toString(), QStringLiteral("file:///m/b.mid"));
    EXPECT_NE(trackId(), first);
    // Round again to the first entry: a new track too, though the same file.
    playToEnd();
    const QString again = trackId();
    EXPECT_NE(again, first);
    EXPECT_EQ(metadata().value(QStringLiteral("xesam:url")).toString(), QStringLiteral("file:///m/a.mp3"));

    // The user moves the volume bar.
    changes = changesOf([&] { ui(w)->ScrollBar2->setValue(500); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_DOUBLE_EQ(changes[0].value(QStringLiteral("Volume")).toDouble(), 499.0 / 999.0);

    // The list emptied: stopped, nothing to do.
    changes = changesOf([&] { ui(w)->Supprimertouslesfichiers1->trigger(); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_THAT(keys(changes[0]),
                UnorderedElementsAre("PlaybackStatus", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"));
    EXPECT_EQ(status(), QStringLiteral("Stopped"));
}

TEST_F(DesktopTest, MethodsDoWhatTheBarsButtonsAndTheStartButtonDo)
{
    onTheBus();
    add({"/m/a.mp3", "/m/b.mid"});

    // Play on a list that is not running starts it from its first entry.
    call("Play");
    EXPECT_TRUE(ui(w)->Timer1->isActive());
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    tick(3000);

    const std::string d = id();
    const struct {
        const char *method;
        std::vector<std::string> actions; // on the device, as the bar sends them
        const char *status;
        std::uint32_t position;
    } steps[] = {
        {"Pause", {"pause " + d}, "Paused", 3000},
        {"Pause", {}, "Paused", 3000}, // not a toggle
        {"PlayPause", {"play " + d}, "Playing", 3000},
        {"Play", {}, "Playing", 3000},
        {"PlayPause", {"pause " + d}, "Paused", 3000},
        {"Play", {"play " + d}, "Playing", 3000},
        // Read again from the start: the bar's previous and its post-click.
        {"Previous", {"seekToStart " + d, "play " + d}, "Playing", 0},
        // Stopped at the start, the list holding: Play reads it from there.
        {"Stop", {"stop " + d, "seekToStart " + d}, "Stopped", 0},
        {"Play", {"play " + d}, "Playing", 0},
    };
    for (const auto &s : steps) {
        const std::string what = std::string(s.method) + " to " + s.status;
        EXPECT_EQ(actionsOf([&] { call(s.method); }), s.actions) << what;
        EXPECT_EQ(status(), QLatin1String(s.status)) << what;
        EXPECT_EQ(device().position, s.position) << what;
        tick(0);
        EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3")) << what;
    }

    // Reading again (3 s and more in) is a jump in the same track.
    const QString track = trackId();
    tick(3000);
    const QList<QDBusMessage> jumped = signalsOf([&] { call("Previous"); });
    ASSERT_EQ(jumped.size(), 1);
    EXPECT_EQ(jumped[0].member(), QStringLiteral("Seeked"));
    EXPECT_EQ(jumped[0].arguments().value(0), QVariant(qlonglong(0)));
    EXPECT_EQ(trackId(), track);

    // The volume moves the bar as the user would: the MP3 playing follows.
    EXPECT_EQ(client->set(Player, QStringLiteral("Volume"), 0.5).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(ui(w)->ScrollBar2->value(), 501);
    EXPECT_EQ(device().volume, 501u);
    EXPECT_DOUBLE_EQ(get("Volume").toDouble(), 500.0 / 999.0);

    // The bar's next: to the end, where the entry counts as playing on its
    // way to the next; the window's tick, running meanwhile, plays the entry
    // after.
    ui(w)->MediaPlayer1->device().Click(MP::btNext);
    EXPECT_EQ(control->status(), desktop::PlaybackStatus::Playing);
    tick(0);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MID"));
    // The desktop's loads the entry after at once.
    call("Next");
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    EXPECT_TRUE(dialogs.boxes.empty());

    // Raise shows the window; Quit presses the exit button once no box is
    // open.
    w->hide();
    client->call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
    desktoptest::settle();
    EXPECT_TRUE(w->isVisible());
    client->call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
    desktoptest::settle();
    EXPECT_EQ(ui(w)->MediaPlayer1, nullptr);
    EXPECT_FALSE(w->isVisible());
}

// Previous goes back an entry early in one (the list loops: before the first
// comes the last) and reads the entry again from its start later on; Next
// and Previous leave a paused or stopped list paused or stopped.
TEST_F(DesktopTest, NextAndPreviousKeepThePlayingStateAndPreviousGoesBackEarlyInAnEntry)
{
    onTheBus();
    add({"/m/a.mp3", "/m/b.mid", "/m/c.mp3"});
    start();
    const struct {
        std::uint32_t playedMs; // played before the state is set
        const char *state;      // "Pause", "Stop" or nothing: as it plays
        const char *method;
        const char *title;
        const char *status;
        bool seeked; // read again: the desktop hears of a jump
    } steps[] = {
        {500, nullptr, "Previous", "(3/3) C.MP3", "Playing", false},
        {2999, nullptr, "Previous", "(2/3) B.MID", "Playing", false},
        {3000, nullptr, "Previous", "(2/3) B.MID", "Playing", true},
        {100, nullptr, "Next", "(3/3) C.MP3", "Playing", false},
        {100, nullptr, "Next", "(1/3) A.MP3", "Playing", false},
        {100, "Pause", "Next", "(2/3) B.MID", "Paused", false},
        {0, nullptr, "Previous", "(1/3) A.MP3", "Paused", false},
        {0, "Play", "Previous", "(3/3) C.MP3", "Playing", false},
        {5000, "Pause", "Previous", "(3/3) C.MP3", "Paused", true},
        {0, "Stop", "Next", "(1/3) A.MP3", "Stopped", false},
        {0, nullptr, "Previous", "(3/3) C.MP3", "Stopped", false},
        {0, nullptr, "Next", "(1/3) A.MP3", "Stopped", false},
    };
    for (const auto &s : steps) {
        const std::string what = std::string(s.method) + " to " + s.title + " " + s.status;
        tick(s.playedMs);
        if (s.state)
            call(s.state);
        const QList<QDBusMessage> heard = signalsOf([&] { call(s.method); });
        EXPECT_EQ(title(), QLatin1String(s.title)) << what;
        EXPECT_EQ(status(), QLatin1String(s.status)) << what;
        EXPECT_EQ(device().position, 0u) << what;
        const bool seeked = std::any_of(heard.begin(), heard.end(),
                                        [](const QDBusMessage &m) { return m.member() == QLatin1String("Seeked"); });
        EXPECT_EQ(seeked, s.seeked) << what;
        // The tick leaves a paused or stopped entry where it is.
        tick(0);
        EXPECT_EQ(title(), QLatin1String(s.title)) << what;
        EXPECT_EQ(status(), QLatin1String(s.status)) << what;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The status the desktop hears is what the list means to do: a pause while
// the next entry opens is heard at once, though the device has not moved;
// a list whose whole round failed is heard stopped, and playing again when
// it comes back by itself.
TEST_F(DesktopTest, TheStatusHeardIsWhatTheListMeansWhereverTheDeviceIs)
{
    onTheBus();
    mci.pendingOpens.insert("/m/b.mp3");
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    playToEnd(); // b opening
    QList<QVariantMap> changes = changesOf([&] { call("Pause"); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    changes = changesOf([&] { call("Play"); });
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));

    mci.openResults["/m/a.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    changes = changesOf([&] {
        mci.finishOpen("/m/b.mp3", platform::MCIERR_FILE_NOT_FOUND);
        tick(0); // b fails
        tick(0); // so does a: the whole round
    });
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.back().value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    mci.openResults.clear();
    changes = changesOf([&] {
        for (int i = 0; i < playback::Sequencer::RetryTicks; ++i)
            tick(0);
    });
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.back().value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    EXPECT_EQ(device().mode, platform::MciMode::Playing);
}

// An MP3's tag names the artist and the album, read after the load by a
// file job: the UI thread never reads the file, and a share that holds the
// read holds nothing else.
TEST_F(DesktopTest, AnMp3sTagNamesItsArtistAndAlbumAndIsNeverReadByTheWindow)
{
    ScratchDir dir;
    const QByteArray tagged = dir.path + "/Reciter/tagged.mp3", plain = dir.path + "/Reciter/plain.mp3",
                     midi = dir.path + "/Reciter/tagged.mid", held = dir.path + "/share/held.mp3";
    // ID3v2.4, UTF-8 frames: the artist and the album.
    const auto textFrame = [](const char *id, const QByteArray &text) {
        const qsizetype size = text.size() + 1;
        return QByteArray(id) + QByteArray("\0\0\0", 3) + char(size) + QByteArray("\0\0\3", 3) + text;
    };
    const QByteArray frames = textFrame("TPE1", "Ø¹Ø¨Ø¯") + textFrame("TALB", "Sura");
    const QByteArray tag = QByteArray("ID3\4\0\0\0\0\0", 9) + char(frames.size()) + frames;
    for (const QByteArray &path : {tagged, plain, midi, held})
        ASSERT_TRUE(touch(path));
    for (const QByteArray &path : {tagged, midi, held}) {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tag);
    }
    onTheBus();
    for (const QByteArray &path : {tagged, plain, midi, held})
        w->playList().append({path});
    const auto artistAndAlbum = [&] {
        settleFiles();
        const QVariantMap m = metadata();
        return std::pair(m.value(QStringLiteral("xesam:artist")).toStringList().join(u'|'),
                         m.value(QStringLiteral("xesam:album")).toString());
    };
    const auto folder = [](const char *name) { return std::pair(QString::fromUtf8(name), QString()); };
    start();
    EXPECT_EQ(artistAndAlbum(), std::pair(QString::fromUtf8("Ø¹Ø¨Ø¯"), QStringLiteral("Sura")));
    playToEnd();
    EXPECT_EQ(artistAndAlbum(), folder("Reciter")); // no tag: the folder's name
    playToEnd();
    EXPECT_EQ(artistAndAlbum(), folder("Reciter")); // not an MP3: not read

    const testsupport::FileJobLimit limit(std::chrono::milliseconds(100));
    testsupport::ListingLatch latch(dir.path + "/share");
    playToEnd();
    EXPECT_TRUE(QTest::qWaitFor([&] { return latch.held() == 1; }, 20000));
    EXPECT_EQ(artistAndAlbum(), folder("share")); // the read is given up
    tick();
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    latch.release();
    QTest::qWait(50); // a tag that comes too late is dropped
    EXPECT_EQ(artistAndAlbum(), folder("share"));
    EXPECT_EQ(latch.heldOnOwnThread(), 0);
}

TEST_F(DesktopTest, WhatCannotBeDoneIsNotOfferedAndAnErrorIsShownAsTheBarShowsIt)
{
    onTheBus();
    mci.openResults["/m/bad.mp3"] = platform::MCIERR_INVALID_FILE;
    add({"/m/bad.mp3", "/m/b.mid"});
    start();
    settle();
    dialogs.boxes.clear(); // the failed open's report
    // The first entry could not be opened: until the next tick loads the
    // second, there is nothing to pause, skip or read again.
    ASSERT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), 0);
    for (const char *cap : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(get(cap).toBool()) << cap;
    EXPECT_EQ(status(), QStringLiteral("Playing")); // the list moves on
    call("Next");
    EXPECT_TRUE(dialogs.boxes.empty());

    // Asked all the same, the player answers as its bar does.
    control->next();
    ui(w)->MediaPlayer1->press(MP::btNext);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Aucun périphérique MCI ouvert."));
    EXPECT_EQ(dialogs.boxes[0].text, dialogs.boxes[1].text);
    EXPECT_EQ(dialogs.boxes[0].caption, dialogs.boxes[1].caption);

    tick(0);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MID"));
    for (const char *cap : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_TRUE(get(cap).toBool()) << cap;
}

// The list's state decides: playing keeps the machine awake (here through a
// fake portal), every way out of playing releases it.
TEST_F(DesktopTest, TheMachineIsKeptAwakeWhileTheListPlaysAndNoLonger)
{
    onTheBus();
    desktoptest::FakePortal portal(bus_->connect());
    desktop::SleepInhibitor inhibitor(bus_->connect(), nullptr);
    KeepAwakeWhilePlaying(w->sequencer(), inhibitor);
    add({"/m/a.mp3", "/m/b.mid"});

    const struct {
        const char *what;
        std::function<void()> action;
        int asked; // inhibitions asked for so far
        bool held;
    } steps[] = {
        {"added, not started", [] {}, 0, false},
        {"the start", [&] { start(); }, 1, true},
        {"the desktop's pause", [&] { call("Pause"); }, 1, false},
        {"the desktop's play", [&] { call("Play"); }, 2, true},
        {"the next entry", [&] { call("Next"); }, 2, true},
        {"the desktop's stop", [&] { call("Stop"); }, 2, false},
        {"the desktop's play", [&] { call("Play"); }, 3, true},
        {"the bar's pause", [&] { ui(w)->MediaPlayer1->device().Click(MP::btPause); }, 3, false},
        {"the bar's pause again", [&] { ui(w)->MediaPlayer1->device().Click(MP::btPause); }, 4, true},
        {"the list emptied", [&] { ui(w)->Supprimertouslesfichiers1->trigger(); }, 4, false},
        {"added and started",
         [&] {
             w->AddFiles({"/m/a.mp3"}); // as the adds do: the start button is enabled again
             start();
         },
         5, true},
        {"the exit button", [&] { ui(w)->BitBtn1->click(); }, 5, false},
    };
    for (const auto &s : steps) {
        s.action();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return portal.inhibitions.size() == s.asked && portal.live() == int(s.held) && !inhibitor.asking(); },
            10000))
            << s.what << ": asked " << portal.inhibitions.size() << ", held " << portal.live();
        desktoptest::settle();
        EXPECT_EQ(portal.inhibitions.size(), s.asked) << s.what;
        EXPECT_EQ(inhibitor.held(), s.held) << s.what;
    }
}

// ---- files from outside ------------------------------------------------------

class FilesFromOutside : public DesktopTest {
protected:
    ScratchDir tmp;
    const QByteArray &dir = tmp.path;
    void SetUp() override
    {
        DesktopTest::SetUp();
        for (const char *name : {"/album/b.mp3", "/album/A.MID", "/album/notes.txt", "/\xe9t\xe9.mp3"})
            ASSERT_TRUE(touch(dir + name)) << name;
    }
    QString missing() const
    {
        return QStringLiteral("الملف غير موجود: ") + platform::isolated(QFile::decodeName(dir + "/gone.mp3"));
    }
};

TEST_F(FilesFromOutside, TheCommandLinesFilesAreAddedAndStartedOnceTheWindowIsUp)
{
    // Looked up off the UI thread once the window is up.
    DesktopSession session{bus_->connect(), {}, {"album", "gone.mp3", "\xe9t\xe9.mp3"}, dir, {}};
    std::vector<std::string> entries;
    bool running = false;
    QString busStatus;
    // Once the run is in its loop, with the files opened.
    QTimer::singleShot(100, [&] {
        settleFiles();
        QCoreApplication::processEvents(); // the start the files' arrival queues
        entries = realPaths(ui(FormReadAudio)->ListBox1);
        running = ui(FormReadAudio)->Timer1->isActive();
        busStatus = Client{bus_->connect(), QStringLiteral("org.mpris.MediaPlayer2.ondrivel"), Path}
                        .get(Player, QStringLiteral("PlaybackStatus"))
                        .toString();
        ui(FormReadAudio)->BitBtn1->click();
    });
    EXPECT_EQ(RunOndrivel(*app(), Services{mci, midi, dialogs}, session), 0);

    EXPECT_THAT(entries,
                ElementsAre((dir + "/album/A.MID").toStdString(), (dir + "/album/b.mp3").toStdString(),
                            (dir + "/\xe9t\xe9.mp3").toStdString()));
    EXPECT_TRUE(running);
    EXPECT_EQ(busStatus, QStringLiteral("Playing"));
    EXPECT_EQ(opens().back(), "open auto " + (dir + "/album/A.MID").toStdString());
    // One box for the name that gave nothing (beside the default folder's
    // at activation, when the test's folder has none: that folder is read
    // off the UI thread, so either box may come first).
    const QString gone = QStringLiteral("الملف غير موجود: ") + platform::isolated("gone.mp3");
    const auto box = std::find_if(dialogs.boxes.begin(), dialogs.boxes.end(),
                                  [&](const auto &b) { return b.text == gone; });
    ASSERT_NE(box, dialogs.boxes.end());
    EXPECT_EQ(std::count_if(dialogs.boxes.begin(), dialogs.boxes.end(), [&](const auto &b) { return b.text == gone; }),
              1);
    EXPECT_EQ(box->kind, "message");
    EXPECT_EQ(box->caption, QStringLiteral("(1/3) A.MID"));
}

TEST_F(FilesFromOutside, ALaterStartHandsItsFilesToTheRunningWindow)
{
    for (bool wasRunning : {false, true}) {
        SCOPED_TRACE(wasRunning ? "list running" : "list not running");
        onTheBus();
        desktop::HandOverReceiver receiver(*control, bus_->connect());
        ASSERT_TRUE(receiver.registered());
        add({"/m/first.mp3"});
        if (wasRunning) {
            start();
            tick(2000);
        }
        const std::uint16_t before = ui(w)->MediaPlayer1->device().DeviceID();
        dialogs.boxes.clear();

        ASSERT_TRUE(desktop::handOver(bus_->connect(), {dir + "/album", dir + "/gone.mp3", dir + "/album/notes.txt"}));
        desktoptest::settle();

        EXPECT_THAT(
            realPaths(ui(w)->ListBox1),
            ElementsAre("/m/first.mp3", (dir + "/album/A.MID").toStdString(), (dir + "/album/b.mp3").toStdString()));
        const std::string album = playlist::lowerCased(QFile::decodeName(dir + "/album/")).toStdString();
        EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAre("/m/first.mp3", album + "a.mid", album + "b.mp3"));
        EXPECT_FALSE(ui(w)->N1->isEnabled());
        EXPECT_TRUE(ui(w)->Timer1->isActive());
        if (wasRunning) {
            // Playback goes on where it was.
            EXPECT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), before);
            EXPECT_EQ(device().position, 2000u);
            EXPECT_EQ(w->FileIndex(), 1);
        } else {
            EXPECT_EQ(title(), QStringLiteral("(1/3) FIRST.MP3"));
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  missing() + QStringLiteral("\nالملف ليس من نوع MP3 أو MIDI: ")
                      + platform::isolated(QFile::decodeName(dir + "/album/notes.txt")));
        mpris.reset();
        control.reset();
    }
}

TEST_F(FilesFromOutside, FilesHandedOverAfterAStopStartTheListAndAPauseHoldsIt)
{
    onTheBus();
    desktop::HandOverReceiver receiver(*control, bus_->connect());
    ASSERT_TRUE(receiver.registered());
    add({"/m/first.mp3"});
    start();
    tick(2000);
    call("Stop");
    ASSERT_EQ(status(), QStringLiteral("Stopped"));

    // As after any other idle state: the list starts from its first entry.
    ASSERT_TRUE(desktop::handOver(bus_->connect(), {dir + "/album/b.mp3"}));
    desktoptest::settle();
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    EXPECT_EQ(title(), QStringLiteral("(1/2) FIRST.MP3"));
    EXPECT_EQ(device().position, 0u);

    // A pause is the user's: the new entry joins the list, which stays paused.
    tick(1000);
    call("Pause");
    ASSERT_TRUE(desktop::handOver(bus_->connect(), {dir + "/album/A.MID"}));
    desktoptest::settle();
    EXPECT_EQ(status(), QStringLiteral("Paused"));
    EXPECT_EQ(ui(w)->ListBox1->count(), 3);
    EXPECT_EQ(device().position, 1000u);
}

// ---- drag and drop -----------------------------------------------------------

class DropTest : public FilesFromOutside {
protected:
    // A drag from a file manager carrying `uriList`, proposing a move as a
    // file manager does by default: whether the list takes it, and the
    // action it takes it with.
    std::pair<bool, Qt::DropAction> drop(const QByteArray &uriList, bool waitForFiles = true)
    {
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), uriList);
        QWidget *target = ui(w)->ListBox1->viewport();
        const QPoint at(10, 10);
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, {});
        enter.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return {false, Qt::IgnoreAction};
        QDropEvent dropped(at, offered, &data, Qt::LeftButton, {});
        dropped.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(target, &dropped);
        if (waitForFiles)
            settleFiles(); // the files are found off the UI thread
        return {dropped.isAccepted(), dropped.dropAction()};
    }
    QByteArray url(const QByteArray &path) const { return "file://" + path.toPercentEncoding("/"); }
};

TEST_F(DropTest, LocalMp3AndMidiFilesAndFoldersAreAddedAndNothingElse)
{
    created();
    EXPECT_TRUE(ui(w)->ListBox1->viewport()->acceptDrops());
    // Undo available, start button off: the drop acts as an add.
    add({"/m/first.mp3"});
    w->playList().selectAll();
    ui(w)->Supprimerlefichierslectionn1->trigger();
    ui(w)->Button2->click();
    dialogs.boxes.clear();
    ASSERT_TRUE(ui(w)->N1->isEnabled());
    ASSERT_FALSE(ui(w)->Button2->isEnabled());

    const QByteArray latin1 = dir + "/\xe9t\xe9.mp3"; // not UTF-8
    const auto [taken, action] = drop(url(latin1) + "\r\n" + url(dir + "/album") + "\r\n"
                                      + url(dir + "/album/notes.txt") + "\r\n" + url(dir + "/gone.mp3")
                                      + "\r\nhttps://example.org/x.mp3\r\n");
    EXPECT_TRUE(taken);
    EXPECT_EQ(action, Qt::CopyAction); // never a move: the file manager keeps its files
    EXPECT_THAT(
        realPaths(ui(w)->ListBox1),
        ElementsAre(latin1.toStdString(), (dir + "/album/A.MID").toStdString(), (dir + "/album/b.mp3").toStdString()));
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    EXPECT_TRUE(ui(w)->Button2->isEnabled());
    EXPECT_TRUE(dialogs.boxes.empty());

    // The entry plays by its real name.
    ui(w)->Button2->click();
    EXPECT_EQ(opens().back(), "open auto " + latin1.toStdString());
}

// What the file system did not answer for in time is named in one error
// box, the application title as its caption, while what was looked up
// joins the list: from a hand-over and from a drop alike (which leaves out
// what is not audio without a word, but never what it could not look at).
TEST_F(DropTest, NamesTheFileSystemDidNotAnswerForAreReportedInTheErrorBox)
{
    ASSERT_TRUE(touch(dir + "/held/x.mp3"));
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "drop" : "hand-over");
        onTheBus();
        desktop::HandOverReceiver receiver(*control, bus_->connect());
        ASSERT_TRUE(receiver.registered());
        const testsupport::FileJobLimit limit(std::chrono::milliseconds(100));
        testsupport::ListingLatch latch(dir + "/held");
        if (dropped)
            drop(url(dir + "/album") + "\r\n" + url(dir + "/held/x.mp3") + "\r\n");
        else
            ASSERT_TRUE(desktop::handOver(bus_->connect(), {dir + "/album", dir + "/held/x.mp3"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes.empty(); }, 20000));
        EXPECT_THAT(realPaths(ui(w)->ListBox1),
                    ElementsAre((dir + "/album/A.MID").toStdString(), (dir + "/album/b.mp3").toStdString()));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].text,
                  QStringLiteral("القرص لا يستجيب، ولم يتم ضم 1 من الأسماء للقائمة:\n")
                      + platform::isolated(QFile::decodeName(dir + "/held/x.mp3")) + QStringLiteral("."));
        EXPECT_EQ(dialogs.boxes[0].caption, app()->Title());
        mpris.reset();
        control.reset();
    }
}

// Listing a large folder handed over or dropped takes seconds: meanwhile the
// pointer over the window is the busy one, and nothing else of the window
// changes. It is back as it was, a pointer set by anything else included,
// as soon as the last of the adds under way has been added, or reported as
// not answered (the box already shows the plain pointer).
TEST_F(DropTest, ThePointerIsBusyWhileFilesFromOutsideAreListed)
{
    ASSERT_TRUE(touch(dir + "/held/x.mp3"));
    const auto pointer = [] {
        const QCursor *c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::CustomCursor; // CustomCursor: none
    };
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); // someone else's, beneath ours
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "drop" : "hand-over");
        onTheBus();
        desktop::HandOverReceiver receiver(*control, bus_->connect());
        ASSERT_TRUE(receiver.registered());
        const auto send = [&](const QByteArray &path) {
            if (dropped)
                drop(url(path) + "\r\n", false);
            else
                ASSERT_TRUE(desktop::handOver(bus_->connect(), {path}));
        };
        std::vector<Qt::CursorShape> atEachAdd;
        QObject::connect(w->playList().model(), &QAbstractItemModel::rowsInserted, w.get(),
                         [&] { atEachAdd.push_back(pointer()); });
        const QImage look = w->grab().toImage();
        std::vector<Qt::CursorShape> ownPointers;
        for (const QWidget *c : w->findChildren<QWidget *>())
            ownPointers.push_back(c->cursor().shape());

        {
            // Two adds under way: the one held, and one behind it in the
            // queue (added in the order they were sent).
            testsupport::ListingLatch latch(dir + "/held");
            send(dir + "/held");
            send(dir + "/album");
            ASSERT_TRUE(QTest::qWaitFor([&] { return latch.held() > 0 && platform::fileJobsWaiting() == 1; }, 20000));
            EXPECT_EQ(pointer(), Qt::BusyCursor);
            EXPECT_EQ(w->grab().toImage(), look);
            EXPECT_EQ(ui(w)->ListBox1->count(), 0);
            latch.release();
            settleFiles();
        }
        EXPECT_EQ(ui(w)->ListBox1->count(), 3);
        // The held folder's file, while the other add still waited; then the
        // other one's, the last.
        EXPECT_THAT(atEachAdd, ElementsAre(Qt::BusyCursor, Qt::WaitCursor));
        EXPECT_EQ(pointer(), Qt::WaitCursor);

        {
            // One that stalls: reported once the jobs' limit has passed.
            const testsupport::FileJobLimit limit(std::chrono::milliseconds(1000));
            testsupport::ListingLatch latch(dir + "/held");
            std::vector<Qt::CursorShape> atTheBox;
            dialogs.whileShown = [&] { atTheBox.push_back(pointer()); };
            send(dir + "/held/x.mp3");
            EXPECT_EQ(pointer(), Qt::BusyCursor);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !atTheBox.empty(); }, 20000));
            EXPECT_THAT(atTheBox, ElementsAre(Qt::WaitCursor));
            dialogs.whileShown = nullptr;
        }
        EXPECT_EQ(pointer(), Qt::WaitCursor);
        std::vector<Qt::CursorShape> ownPointersAfter;
        for (const QWidget *c : w->findChildren<QWidget *>())
            ownPointersAfter.push_back(c->cursor().shape());
        EXPECT_EQ(ownPointersAfter, ownPointers);
        mpris.reset();
        control.reset();
    }
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DropTest, ADragWithoutALocalFileIsRefusedAndOneWithoutAudioChangesNothing)
{
    created();
    add({"/m/first.mp3"});
    w->playList().selectAll();
    ui(w)->Supprimerlefichierslectionn1->trigger();
    for (const QByteArray &uris : {QByteArray("https://example.org/x.mp3\r\n"), QByteArray()})
        EXPECT_FALSE(drop(uris).first) << uris.constData();
    EXPECT_TRUE(drop(url(dir + "/album/notes.txt") + "\r\n").first);
    EXPECT_EQ(ui(w)->ListBox1->count(), 0);
    EXPECT_TRUE(ui(w)->N1->isEnabled()); // the removal can still be undone

    // Nothing is ever dragged out of the file browser.
    EXPECT_FALSE(ui(w)->FileListBox1->dragEnabled());
}

} // namespace
} // namespace windowtest

// The player's button bar as the window uses it: play, pause, next and
// previous on the scripted device, the post-click step, the bar's two
// states and the hidden image buttons.
#include "WindowFixture.h"

using namespace windowtest;
using MP = platform::MediaPlayer;
using testing::ElementsAre;

namespace {

class TransportTest : public WindowTest {
protected:
    // Centre of a visible button: 29 px wide, neighbours sharing an edge.
    static QPoint centreOf(MP::TMPBtnType b)
    {
        const int index = b == MP::btPlay ? 0 : b == MP::btPause ? 1 : b == MP::btNext ? 2 : 3;
        return {index * 28 + 14, 12};
    }
    void click(MP::TMPBtnType b) { QTest::mouseClick(ui(w)->MediaPlayer1, Qt::LeftButton, {}, centreOf(b)); }
    platform::MciMode mode() { return device().mode; }
    std::uint32_t position() { return device().position; }
};

TEST_F(TransportTest, PrevPlaysTheCurrentEntryAgainFromItsStart)
{
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        created();
        add({"/m/a.mp3", "/m/b.mp3"});
        start();
        playToEnd(); // b plays
        tick(3000);
        if (paused)
            click(MP::btPause);
        ASSERT_EQ(mode(), paused ? platform::MciMode::Paused : platform::MciMode::Playing);
        const QString before = title();
        const int index = w->FileIndex();
        const std::string id = std::to_string(ui(w)->MediaPlayer1->device().DeviceID());
        mci.clearLog();

        click(MP::btPrev);
        // The default action (to the start, stopped), then the post-click's
        // Play.
        EXPECT_THAT(mci.actions(), ElementsAre("seekToStart " + id, "play " + id));
        EXPECT_EQ(position(), 0u);
        EXPECT_EQ(mode(), platform::MciMode::Playing);
        EXPECT_EQ(title(), before);
        EXPECT_EQ(w->FileIndex(), index);
        tick();
        EXPECT_EQ(title(), before); // the list does not go back
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(TransportTest, NextLetsTheFollowingTickLoadTheEntryAfter)
{
    struct Case {
        const char *what;
        std::vector<const char *> entries;
        int played; // entries played to their end before the press
        bool paused;
        const char *after; // title once the next tick has run
    } cases[] = {
        {"first of three, playing", {"/m/a.mp3", "/m/b.mid", "/m/c.mp3"}, 0, false, "(2/3) B.MID"},
        {"first of three, paused", {"/m/a.mp3", "/m/b.mid", "/m/c.mp3"}, 0, true, "(2/3) B.MID"},
        {"last of three", {"/m/a.mp3", "/m/b.mid", "/m/c.mp3"}, 2, false, "(1/3) A.MP3"},
        {"only entry", {"/m/one.mp3"}, 0, false, "(1/1) ONE.MP3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        created();
        for (const char *e : c.entries)
            add({e});
        start();
        for (int i = 0; i < c.played; ++i)
            playToEnd();
        tick(1500);
        if (c.paused)
            click(MP::btPause);
        const std::uint16_t id = ui(w)->MediaPlayer1->device().DeviceID();

        click(MP::btNext);
        EXPECT_EQ(mci.device(id).position, mci.device(id).length);
        EXPECT_EQ(mci.device(id).mode, platform::MciMode::Stopped);
        mci.clearLog();

        handler(w).Timer1Timer(ui(w)->Timer1); // the next tick, no time passing
        EXPECT_EQ(title(), QString::fromUtf8(c.after));
        EXPECT_EQ(opens().size(), 1u);
        EXPECT_EQ(mode(), platform::MciMode::Playing);
        EXPECT_EQ(position(), 0u);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(TransportTest, PauseTogglesAndPlayResumes)
{
    created();
    add({"/m/a.mp3"});
    start();
    tick(2000);
    click(MP::btPause);
    EXPECT_EQ(mode(), platform::MciMode::Paused);
    tick(5000); // the paused entry holds the list and the gauge
    EXPECT_EQ(position(), 2000u);
    EXPECT_EQ(ui(w)->Gauge1->Progress(), 2000);
    click(MP::btPause);
    EXPECT_EQ(mode(), platform::MciMode::Playing);
    click(MP::btPause);
    click(MP::btPlay);
    EXPECT_EQ(mode(), platform::MciMode::Playing);
    EXPECT_EQ(position(), 2000u);
    mci.clearLog();
    click(MP::btPlay); // while playing: nothing changes
    EXPECT_EQ(position(), 2000u);
    EXPECT_EQ(mode(), platform::MciMode::Playing);
}

// After an entry failed to open the player holds no device: a press shows
// the player's error and its post-click step does not run (its Play would
// raise a second box).
TEST_F(TransportTest, WithoutADeviceAPressShowsTheErrorAndSkipsThePostClick)
{
    created();
    mci.openResults["/m/gone.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    add({"/m/gone.mp3"});
    start();
    ASSERT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), 0);
    ASSERT_TRUE(ui(w)->MediaPlayer1->isEnabled());
    for (MP::TMPBtnType b : {MP::btPrev, MP::btPlay, MP::btPause, MP::btNext}) {
        dialogs.boxes.clear();
        mci.clearLog();
        click(b);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << b;
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Aucun périphérique MCI ouvert."));
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/1) GONE.MP3"));
        EXPECT_TRUE(mci.actions().empty());
    }
    // The space key presses the focused button (the one last clicked) the
    // same way.
    dialogs.boxes.clear();
    QTest::keyClick(ui(w)->MediaPlayer1, Qt::Key_Space);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(TransportTest, TheBarIsDeadBeforeTheFirstStartAndAfterTheListIsEmptied)
{
    auto pressEverything = [&] {
        for (MP::TMPBtnType b : {MP::btPlay, MP::btPause, MP::btNext, MP::btPrev})
            click(b);
        QTest::keyClick(ui(w)->MediaPlayer1, Qt::Key_Right);
        QTest::keyClick(ui(w)->MediaPlayer1, Qt::Key_Space);
    };
    created();
    add({"/m/a.mp3", "/m/b.mp3"});
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    pressEverything();
    EXPECT_TRUE(mci.actions().empty());

    start();
    EXPECT_TRUE(ui(w)->MediaPlayer1->isEnabled());
    tick(1000);
    ui(w)->Supprimertouslesfichiers1->trigger();
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    mci.clearLog();
    pressEverything();
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(TransportTest, TheHiddenImageButtonsAreBound)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3"});
    EXPECT_FALSE(ui(w)->BtnPlay->isVisibleTo(w.get()));
    emit ui(w)->BtnPlay->Click(); // the start command
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_TRUE(ui(w)->Timer1->isActive());
    tick(1000);
    emit ui(w)->BtnPause->Click();
    EXPECT_EQ(mode(), platform::MciMode::Paused);
    emit ui(w)->BtnPause->Click();
    EXPECT_EQ(mode(), platform::MciMode::Playing);
    emit ui(w)->BtnRewind->Click(); // to the start, and stays stopped there
    EXPECT_EQ(position(), 0u);
    EXPECT_EQ(mode(), platform::MciMode::Stopped);
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace

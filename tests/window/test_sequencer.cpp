// The start command, the tick and the loading of entries on the scripted
// media device.
#include "WindowFixture.h"

using namespace windowtest;
using testing::ElementsAre;

namespace {

const QString EmptyList = QString::fromUtf8("لا يوجد ملفات في القائمة للقراءة  ");

TEST_F(WindowTest, StartWithAnEmptyListRefusesAndDisablesTheButton)
{
    created();
    start();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error-dialog");
    EXPECT_EQ(dialogs.boxes[0].text, EmptyList);
    EXPECT_FALSE(ui(w)->Button2->isEnabled());
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    EXPECT_TRUE(mci.actions().empty());
}

TEST_F(WindowTest, StartLoadsTheFirstEntryAndRuns)
{
    created();
    add({"/Music/Sura 1.MP3", "/music/b.mid"});
    EXPECT_EQ(ui(w)->ListBox1->itemText(0), QStringLiteral("/music/sura 1.mp3"));
    start();
    // Reopen of what the player was set to (the sequencer), then entry 0 by
    // its real path, given the bar's volume and played; the start's own play
    // goes on with it.
    const auto seq = std::to_string(1), id = std::to_string(3);
    EXPECT_THAT(mci.actions(),
                ElementsAre("close 1", "open seq", "close 2", "open auto /Music/Sura 1.MP3", "volume " + id + " 1000",
                            "play " + id, "play " + id));
    EXPECT_EQ(title(), QStringLiteral("(1/2) SURA 1.MP3"));
    EXPECT_EQ(app()->Hint(), title());
    EXPECT_EQ(ui(w)->ligne_statut->text(), title());
    EXPECT_EQ(ui(w)->Label1->text(), QStringLiteral("SURA 1"));
    EXPECT_EQ(w->windowTitle(), title()); // the task bar
    EXPECT_TRUE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_TRUE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_FALSE(ui(w)->MediaPlayer1->device().AutoEnable());
    EXPECT_TRUE(ui(w)->Timer1->isActive());
    EXPECT_EQ(w->FileIndex(), 1);
    EXPECT_FALSE(w->FirstLoad());
    // The gauge came to the front of the painted elements, under the
    // controls.
    const auto &kids = w->children();
    EXPECT_GT(kids.indexOf(ui(w)->Gauge1), kids.indexOf(ui(w)->Label3));
    EXPECT_EQ(kids.indexOf(ui(w)->Gauge1) + 1, kids.indexOf(ui(w)->ListBox2));
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 10000);
}

// An entry whose file is still being read: its texts are shown at once, the
// gauge keeps its values, and only once it is open does it get the bar's
// volume and play, in the order of an entry opened at once.
TEST_F(WindowTest, AnEntryStillOpeningGetsItsVolumeAndPlaysOnceOpen)
{
    created();
    mci.pendingOpens.insert("/m/slow.mp3");
    mci.lengths["/m/slow.mp3"] = 8000;
    add({"/m/a.mp3", "/m/slow.mp3"});
    start();
    playToEnd();
    const auto id = std::to_string(ui(w)->MediaPlayer1->device().DeviceID());
    const int percent = ui(w)->Gauge1->PercentDone();
    mci.clearLog();
    EXPECT_EQ(title(), QStringLiteral("(2/2) SLOW.MP3"));
    tick();
    tick();
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 10000);
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), percent);

    mci.finishOpen("/m/slow.mp3");
    tick();
    EXPECT_THAT(mci.actions(), ElementsAre("volume " + id + " 1000", "play " + id));
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 8000);
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowTest, ListsWrapRoundWithoutEnd)
{
    struct Case {
        std::vector<const char *> entries;
        std::vector<const char *> titles; // at each load
    } cases[] = {
        {{"/m/one.mid"}, {"(1/1) ONE.MID", "(1/1) ONE.MID", "(1/1) ONE.MID"}},
        {{"/m/a.mp3", "/m/b.mid"}, {"(1/2) A.MP3", "(2/2) B.MID", "(1/2) A.MP3", "(2/2) B.MID", "(1/2) A.MP3"}},
    };
    for (const auto &c : cases) {
        created();
        for (const char *e : c.entries)
            add({e});
        start();
        std::vector<QString> seen{title()};
        while (seen.size() < c.titles.size()) {
            playToEnd();
            seen.push_back(title());
        }
        for (size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(seen[i], QString::fromUtf8(c.titles[i])) << i;
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(WindowTest, WhileAnEntryPlaysOnlyTheGaugeMoves)
{
    created();
    mci.lengths["/m/a.mp3"] = 1000;
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    mci.clearLog();
    const int percents[] = {0, 50, 99}; // truncated, not rounded
    const std::uint32_t steps[] = {0, 500, 499};
    for (int i = 0; i < 3; ++i) {
        tick(steps[i]);
        EXPECT_EQ(ui(w)->Gauge1->PercentDone(), percents[i]);
    }
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    // Paused: the list holds.
    device().mode = platform::MciMode::Paused;
    tick(5000);
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), 99);
}

TEST_F(WindowTest, EntriesAddedWhilePlayingAreReachedWithTheCountOfTheirTime)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    add({"/m/c.mp3"});
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(2/3) B.MP3"));
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(3/3) C.MP3"));
    add({"/m/d.mp3"});
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(4/4) D.MP3"));
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(1/4) A.MP3"));
}

TEST_F(WindowTest, AShortenedListStartsAgainAtTheFirstEntry)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    start();
    playToEnd(); // b plays, FileIndex 2
    ui(w)->ListBox1->model()->removeRows(1, 2);
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(1/1) A.MP3"));
    EXPECT_EQ(w->FileIndex(), 1);
}

TEST_F(WindowTest, StartWhileTheFifthEntryPlaysRestartsAtTheFirst)
{
    created();
    add({"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3", "/m/5.mp3", "/m/6.mp3"});
    start();
    for (int i = 0; i < 4; ++i)
        playToEnd();
    ASSERT_EQ(title(), QStringLiteral("(5/6) 5.MP3"));
    tick(300);
    mci.clearLog();
    start();
    EXPECT_EQ(title(), QStringLiteral("(1/6) 1.MP3"));
    EXPECT_EQ(w->FileIndex(), 1);
    EXPECT_THAT(opens(), ElementsAre("open auto /m/5.mp3", "open auto /m/1.mp3"));
    EXPECT_EQ(device().mode, platform::MciMode::Playing);
    EXPECT_EQ(device().position, 0u);
}

TEST_F(WindowTest, AnEntryOfLengthZeroIsPassedOverAtTheNextTick)
{
    created();
    mci.lengths["/m/empty.mid"] = 0;
    add({"/m/empty.mid", "/m/b.mp3"});
    start();
    EXPECT_EQ(title(), QStringLiteral("(1/2) EMPTY.MID"));
    EXPECT_FALSE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), 0);
    tick(0);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
    EXPECT_TRUE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
}

// A failed open is reported from the event loop, after the tick, and the
// list goes on with the next entry while the box is shown: an unattended
// list never waits on a person. One box at a time; each failing file is
// reported once per start command.
TEST_F(WindowTest, AFailedOpenIsReportedOnceAndTheListGoesOnWhileTheBoxIsShown)
{
    created();
    mci.openResults["/m/b.mp3x"] = platform::MCIERR_NO_DEVICE_FOR_TYPE;
    mci.openResults["/m/d.mid"] = platform::MCIERR_INVALID_FILE;
    add({"/m/a.mp3", "/m/b.mp3x", "/m/c.mid", "/m/d.mid"});
    start();
    mci.advance(400);
    handler(w).Timer1Timer(ui(w)->Timer1); // gauge at 4 %
    playToEnd();                           // b fails
    // The failing entry's texts are shown; the gauge keeps its values; the
    // report waits for the event loop.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ui(w)->Label1->text(), QStringLiteral("B"));
    EXPECT_FALSE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 10000);
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), 4);
    EXPECT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), 0);
    EXPECT_EQ(w->FileIndex(), 2); // past the failed entry

    // While the box is shown, ticks go on: c plays, d fails without a box
    // of its own, a plays again.
    std::vector<QString> titlesDuringBox;
    dialogs.whileShown = [&] {
        tick();      // c
        playToEnd(); // d fails
        tick();      // a
        titlesDuringBox.push_back(title());
        QTest::qWait(350); // the real 100 ms timer too
        dialogs.whileShown = nullptr;
    };
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Aucun périphérique ne prend en charge ce type de fichier."));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(2/4) B.MP3X"));
    EXPECT_EQ(dialogs.maxDepth, 1);
    EXPECT_THAT(titlesDuringBox, ElementsAre(QStringLiteral("(1/4) A.MP3")));
    EXPECT_TRUE(ui(w)->Timer1->isActive());

    // Later rounds: b is passed over without a box; d, which failed while
    // the box was shown, gets its one report now.
    playToEnd(); // b fails again
    settle();
    tick();      // c
    playToEnd(); // d fails again
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].caption, QStringLiteral("(4/4) D.MID"));
    tick();      // a
    playToEnd(); // b
    tick();
    playToEnd(); // d
    settle();
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(ui(w)->Label1->text(), QStringLiteral("D")); // its texts still show

    // A new start command reports again.
    start();
    playToEnd(); // b
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[2].caption, QStringLiteral("(2/4) B.MP3X"));
}

// An entry whose file stopped reading midway ends at the last frame read
// and the list goes on; the loss is told once, in the error box, with the
// entry's track text as caption, from the event loop after the entry is left.
TEST_F(WindowTest, AnEntryCutByAReadErrorIsReportedOnceInTheErrorBox)
{
    created();
    mci.readFailsAt["/m/a.mp3"] = 4000;
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 4000);
    playToEnd(); // a, cut; b plays
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Impossible de lire le fichier."));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(device().mode, platform::MciMode::Playing);
    playToEnd(); // b
    playToEnd(); // a, cut again
    settle();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
}

TEST_F(WindowTest, TheListStaysStartableWhenTheEntryLoadedLastHasGone)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    playToEnd(); // b loaded last
    mci.openResults["/m/b.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    start();
    settle();
    EXPECT_TRUE(dialogs.boxes.empty()); // the reopen's failure says nothing about the list
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(device().mode, platform::MciMode::Playing);
    EXPECT_TRUE(ui(w)->Timer1->isActive());

    // The first entry itself gone: reported once, then the list goes on.
    mci.openResults["/m/a.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    mci.openResults.erase("/m/b.mp3");
    start();
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/2) A.MP3"));
    EXPECT_FALSE(w->FirstLoad());
    EXPECT_TRUE(ui(w)->MediaPlayer1->isEnabled());
    tick();
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// The gauge's scale follows a length made exact after the load (an MP3
// without a length header), so its percentage is right.
TEST_F(WindowTest, TheGaugeFollowsALengthCorrectedAfterTheLoad)
{
    created();
    mci.lengths["/m/long.mp3"] = 3795000;
    add({"/m/long.mp3"});
    start();
    ASSERT_EQ(ui(w)->Gauge1->MaxValue(), 3795000);
    device().length = 7200000;
    mci.advance(40000);
    handler(w).Timer1Timer(ui(w)->Timer1);
    EXPECT_EQ(ui(w)->Gauge1->MaxValue(), 7200000);
    EXPECT_EQ(ui(w)->Gauge1->PercentDone(), 0);
}

TEST_F(WindowTest, TheTickFollowsItsRealTimer)
{
    created();
    mci.lengths["/m/a.mp3"] = 1000;
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    mci.advance(1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return title() == QStringLiteral("(2/2) B.MP3"); }, 5000));
}

} // namespace

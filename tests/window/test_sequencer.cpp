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
    EXPECT_FALSE(w->Button2->isEnabled());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_TRUE(mci.actions().empty());
}

TEST_F(WindowTest, StartLoadsTheFirstEntryAndRuns)
{
    created();
    add({"/Music/Sura 1.MP3", "/music/b.mid"});
    EXPECT_EQ(w->ListBox1->itemText(0), QStringLiteral("/music/sura 1.mp3"));
    start();
    // Reopen of what the player was set to (the sequencer), then entry 0 by
    // its real path, given the bar's volume and played; the start's own play
    // goes on with it.
    const auto seq = std::to_string(1), id = std::to_string(3);
    EXPECT_THAT(mci.actions(), ElementsAre("close 1", "open seq", "close 2", "open auto /Music/Sura 1.MP3",
                                           "volume " + id + " 1000", "play " + id, "play " + id));
    EXPECT_EQ(title(), QStringLiteral("(1/2) SURA 1.MP3"));
    EXPECT_EQ(app()->Hint(), title());
    EXPECT_EQ(w->ligne_statut->text(), title());
    EXPECT_EQ(w->Label1->text(), QStringLiteral("SURA 1"));
    EXPECT_EQ(w->windowTitle(), title()); // the task bar
    EXPECT_TRUE(w->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_TRUE(w->MediaPlayer1->isEnabled());
    EXPECT_FALSE(w->MediaPlayer1->AutoEnable());
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_EQ(w->FileIndex(), 1);
    EXPECT_FALSE(w->FirstLoad());
    // The gauge came to the front of the painted elements, under the
    // controls.
    const auto &kids = w->children();
    EXPECT_GT(kids.indexOf(w->Gauge1), kids.indexOf(w->Label3));
    EXPECT_EQ(kids.indexOf(w->Gauge1) + 1, kids.indexOf(w->ListBox2));
    EXPECT_EQ(w->Gauge1->MaxValue(), 10000);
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
        EXPECT_EQ(w->Gauge1->PercentDone(), percents[i]);
    }
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    // Paused: the list holds.
    device().mode = platform::MciMode::Paused;
    tick(5000);
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(w->Gauge1->PercentDone(), 99);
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
    w->ListBox1->model()->removeRows(1, 2);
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
    EXPECT_FALSE(w->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_EQ(w->Gauge1->PercentDone(), 0);
    tick(0);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
    EXPECT_TRUE(w->ScrollBar2->isVisibleTo(w.get()));
}

TEST_F(WindowTest, AFailedOpenIsReportedOnceAndTheListGoesOn)
{
    created();
    mci.openResults["/m/b.mp3x"] = platform::MCIERR_NO_DEVICE_FOR_TYPE;
    add({"/m/a.mp3", "/m/b.mp3x", "/m/c.mid"});
    start();
    w->Gauge1->setProgress(0);
    mci.advance(400);
    w->Timer1Timer(w->Timer1); // gauge at 4 %
    // While the report is shown, ticks keep arriving: none may act, and no
    // second box may open.
    std::size_t opensDuringBox = 0;
    dialogs.whileShown = [&] {
        const std::size_t before = opens().size();
        for (int i = 0; i < 5; ++i)
            tick();
        QTest::qWait(350); // the real 100 ms timer too
        opensDuringBox = opens().size() - before;
    };
    playToEnd();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Aucun périphérique ne prend en charge ce type de fichier."));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(2/3) B.MP3X"));
    EXPECT_EQ(dialogs.maxDepth, 1);
    EXPECT_EQ(opensDuringBox, 0u);
    // The failing entry's texts are shown; the gauge keeps its values.
    EXPECT_EQ(w->Label1->text(), QStringLiteral("B"));
    EXPECT_FALSE(w->ScrollBar2->isVisibleTo(w.get()));
    EXPECT_EQ(w->Gauge1->MaxValue(), 10000);
    EXPECT_EQ(w->MediaPlayer1->DeviceID(), 0);
    EXPECT_EQ(w->FileIndex(), 2); // past the failed entry
    // The next tick goes on with the following entry, and later ticks report
    // nothing more.
    dialogs.whileShown = nullptr;
    tick();
    EXPECT_EQ(title(), QStringLiteral("(3/3) C.MID"));
    tick();
    tick();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(w->Timer1->isActive());
}

TEST_F(WindowTest, AListWhoseEveryEntryFailsStopsAfterOneRound)
{
    created();
    mci.openResults["/m/gone.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    mci.openResults["/m/bad.mid"] = platform::MCIERR_INVALID_FILE;
    add({"/m/gone.mp3", "/m/bad.mid"});
    start(); // entry 0 fails inside the start command
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/2) GONE.MP3"));
    EXPECT_TRUE(w->Timer1->isActive());
    tick(); // entry 1 fails too: a whole round
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].caption, QStringLiteral("(2/2) BAD.MID"));
    EXPECT_FALSE(w->Timer1->isActive());
    QTest::qWait(300);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    // A one-entry list that fails: one box, and the start leaves no tick.
    created();
    add({"/m/gone.mp3"});
    start();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_FALSE(w->Timer1->isActive());
}

TEST_F(WindowTest, TheListStaysStartableWhenTheEntryLoadedLastHasGone)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    playToEnd(); // b loaded last
    mci.openResults["/m/b.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    start();
    EXPECT_TRUE(dialogs.boxes.empty()); // the reopen's failure says nothing about the list
    EXPECT_EQ(title(), QStringLiteral("(1/2) A.MP3"));
    EXPECT_EQ(device().mode, platform::MciMode::Playing);
    EXPECT_TRUE(w->Timer1->isActive());

    // The first entry itself gone: reported once, then the list goes on.
    mci.openResults["/m/a.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    mci.openResults.erase("/m/b.mp3");
    start();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/2) A.MP3"));
    EXPECT_FALSE(w->FirstLoad());
    EXPECT_TRUE(w->MediaPlayer1->isEnabled());
    tick();
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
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

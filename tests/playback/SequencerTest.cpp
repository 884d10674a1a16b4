// The sequencer on the media player and the play list, with the scripted
// device: what it loads and when, what it tells the window, and what it does
// when an entry cannot be opened.
#include "playback/Sequencer.h"
#include "support/ScriptedMci.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

using playback::Sequencer;
using testing::ElementsAre;

namespace {

class SequencerTest : public ::testing::Test {
protected:
    testsupport::ScriptedMci mci;
    platform::MediaDevice player;
    playlist::PlayList list;
    QTimer timer;
    Sequencer sequencer{&player, &list, &timer};
    std::vector<std::string> shown; // track texts, in order
    std::vector<std::string> failures;

    void SetUp() override
    {
        player.setMci(&mci);
        player.setDeviceType(platform::MediaDevice::dtSequencer);
        player.Open();
        QObject::connect(&sequencer, &Sequencer::entryShown,
                         [this](const QString &, const QString &track, bool) { shown.push_back(track.toStdString()); });
        QObject::connect(&sequencer, &Sequencer::loadFailed, [this](const QString &, const QString &caption) {
            failures.push_back(caption.toStdString());
        });
    }
    void add(std::initializer_list<const char *> files)
    {
        for (const char *f : files)
            list.append({QByteArray(f)});
    }
    void playToEnd()
    {
        mci.advance(mci.device(player.DeviceID()).length);
        sequencer.tick();
    }
};

} // namespace

TEST_F(SequencerTest, PlaysTheListRoundAndRoundWithItsTrackTexts)
{
    add({"/m/a.mp3", "/m/B.mid"});
    QSignalSpy loaded(&sequencer, &Sequencer::entryLoaded);
    sequencer.start();
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(player.Enabled());
    EXPECT_FALSE(sequencer.FirstLoad());
    playToEnd();
    playToEnd();
    EXPECT_THAT(shown, ElementsAre("(1/2) A.MP3", "(2/2) B.MID", "(1/2) A.MP3"));
    EXPECT_EQ(loaded.count(), 3);
    EXPECT_EQ(loaded.at(0).at(0).toInt(), 10000); // the gauge's scale: the entry's length
    EXPECT_EQ(list.FileIndex(), 1);
}

TEST_F(SequencerTest, AnEmptyListIsRefusedAndNothingChanges)
{
    QSignalSpy refused(&sequencer, &Sequencer::emptyListRefused);
    mci.clearLog();
    sequencer.start();
    EXPECT_EQ(refused.count(), 1);
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(mci.actions().empty());
}

TEST_F(SequencerTest, TheTickWaitsForThePlayingEntryToEnd)
{
    add({"/m/a.mp3", "/m/b.mp3"});
    QSignalSpy progress(&sequencer, &Sequencer::progress);
    sequencer.start();
    mci.advance(4000);
    sequencer.tick();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(progress.last().at(0).toInt(), 4000);
}

TEST_F(SequencerTest, StoppingForAnEmptyListStopsTheTickAndGreysThePlayer)
{
    add({"/m/a.mp3"});
    sequencer.start();
    sequencer.stopForEmptyList();
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(player.Enabled());
    EXPECT_TRUE(player.AutoEnable());
}

// A failed open moves on at once; its report comes from the event loop,
// once per file and start command.
TEST_F(SequencerTest, AFailedOpenMovesOnAndIsReportedLaterOnce)
{
    mci.openResults["/m/bad.mp3"] = platform::MCIERR_INVALID_FILE;
    add({"/m/a.mp3", "/m/bad.mp3", "/m/c.mp3"});
    sequencer.start();
    playToEnd(); // bad fails
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(player.DeviceID(), 0);
    sequencer.tick(); // c, without waiting for anyone
    EXPECT_EQ(shown.back(), "(3/3) C.MP3");
    QCoreApplication::processEvents();
    EXPECT_THAT(failures, ElementsAre("(2/3) BAD.MP3"));
    playToEnd(); // a
    playToEnd(); // bad again: no second report
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(list.FileIndex(), 2);
}

// Failures in a row make one report, as a folder gone takes all its files
// at once; a file passed over so is reported when it fails again after its
// run has been broken by an entry that opened.
TEST_F(SequencerTest, FailuresInARowAreReportedOnceARun)
{
    for (const char *bad : {"/m/bad1.mp3", "/m/bad2.mp3"})
        mci.openResults[bad] = platform::MCIERR_INVALID_FILE;
    add({"/m/a.mp3", "/m/bad1.mp3", "/m/bad2.mp3", "/m/c.mp3"});
    sequencer.start();
    playToEnd(); // bad1
    QCoreApplication::processEvents();
    sequencer.tick(); // bad2, its report's box closed already
    QCoreApplication::processEvents();
    EXPECT_THAT(failures, ElementsAre("(2/4) BAD1.MP3"));
    sequencer.tick(); // c
    playToEnd();      // a
    playToEnd();      // bad1 again: reported already
    sequencer.tick(); // bad2: reported now
    QCoreApplication::processEvents();
    EXPECT_THAT(failures, ElementsAre("(2/4) BAD1.MP3", "(3/4) BAD2.MP3"));
}

// An entry whose file stopped reading midway plays to the last frame read;
// the list goes on and the loss is reported when the entry is left, by the
// rules of a failed open: one report for it and the failed opens that
// follow it in a row, each file once per start command, whether the next
// entry was opened on leaving or joined ahead by the device service. The
// device reopened by a start is no entry left.
TEST_F(SequencerTest, AnEntryCutByAReadErrorIsReportedOnceWhenLeft)
{
    for (bool chaining : {false, true}) {
        SCOPED_TRACE(chaining ? "joined ahead" : "opened on leaving");
        list.removeAll();
        failures.clear();
        mci.chaining = chaining;
        mci.readFailsAt["/m/cut.mp3"] = 4000;
        mci.openResults["/m/gone.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
        add({"/m/cut.mp3", "/m/gone.mp3", "/m/b.mp3"});
        QSignalSpy messages(&sequencer, &Sequencer::loadFailed);
        sequencer.start();
        mci.advance(2000);
        sequencer.tick();
        QCoreApplication::processEvents();
        EXPECT_TRUE(failures.empty()) << "nothing while it plays";
        playToEnd(); // cut ends at 4 s; gone fails in the same run
        EXPECT_EQ(shown.back(), "(2/3) GONE.MP3");
        QCoreApplication::processEvents();
        EXPECT_THAT(failures, ElementsAre("(1/3) CUT.MP3"));
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toString().toStdString(), "Impossible de lire le fichier");
        sequencer.tick(); // b
        playToEnd();      // cut again: reported already
        playToEnd();      // so gone, passed over in its run, is reported now
        sequencer.tick();
        QCoreApplication::processEvents();
        EXPECT_THAT(failures, ElementsAre("(1/3) CUT.MP3", "(2/3) GONE.MP3"));
        EXPECT_EQ(shown.back(), "(3/3) B.MP3");
        sequencer.start(); // reported again after a new start
        playToEnd();
        QCoreApplication::processEvents();
        EXPECT_EQ(failures.size(), 3u);
        EXPECT_EQ(failures.back(), "(1/3) CUT.MP3");
        sequencer.start(); // reopens cut, loaded last: not left yet
        QCoreApplication::processEvents();
        EXPECT_EQ(failures.size(), 3u);
    }
}

TEST_F(SequencerTest, AChangedLengthIsToldOnceAtTheNextTick)
{
    add({"/m/a.mp3"});
    QSignalSpy changed(&sequencer, &Sequencer::lengthChanged);
    sequencer.start();
    mci.device(player.DeviceID()).length = 20000;
    sequencer.tick();
    sequencer.tick();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 20000);
}

// ---- entries whose file is read after the open returns ----------------------

// The tick waits for an entry still opening: the gauge keeps its values and
// nothing plays; once open, the entry starts as one opened at once does.
TEST_F(SequencerTest, AnEntryStillOpeningIsWaitedForThenStarts)
{
    mci.pendingOpens.insert("/m/a.mp3");
    mci.lengths["/m/a.mp3"] = 7000;
    add({"/m/a.mp3", "/m/b.mp3"});
    QSignalSpy opened(&sequencer, &Sequencer::entryOpened);
    QSignalSpy loaded(&sequencer, &Sequencer::entryLoaded);
    QSignalSpy progress(&sequencer, &Sequencer::progress);
    sequencer.start();
    mci.clearLog();
    for (int i = 0; i < 3; ++i) {
        mci.advance(100);
        sequencer.tick();
    }
    EXPECT_THAT(shown, ElementsAre("(1/2) A.MP3"));
    EXPECT_EQ(opened.count() + loaded.count() + progress.count(), 0);
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_TRUE(timer.isActive());

    mci.finishOpen("/m/a.mp3");
    sequencer.tick();
    EXPECT_THAT(mci.actions(), ElementsAre("play " + std::to_string(player.DeviceID())));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_TRUE(opened.at(0).at(0).toBool());
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).toInt(), 7000);
    EXPECT_EQ(progress.count(), 1);
    playToEnd();
    EXPECT_EQ(shown.back(), "(2/2) B.MP3");
}

// An open that fails later, or takes too long, is a failed open: the
// device is released, the report comes from the event loop, the list goes
// on with the next entry.
TEST_F(SequencerTest, AnOpenThatFailsLaterIsReportedAndTheListGoesOn)
{
    mci.errorTexts[platform::MCIERR_OPEN_TIMEOUT] = "Le fichier ne répond pas";
    for (platform::MciError error : {platform::MCIERR_INVALID_FILE, platform::MCIERR_OPEN_TIMEOUT}) {
        SCOPED_TRACE(error);
        list.removeAll();
        failures.clear();
        mci.pendingOpens.insert("/m/a.mid");
        add({"/m/a.mid", "/m/b.mp3"});
        QSignalSpy messages(&sequencer, &Sequencer::loadFailed);
        sequencer.start();
        const std::uint16_t opening = player.DeviceID();
        sequencer.tick();
        mci.finishOpen("/m/a.mid", error);
        sequencer.tick();
        EXPECT_EQ(player.DeviceID(), 0);
        EXPECT_FALSE(mci.isOpen(opening));
        sequencer.tick();
        EXPECT_EQ(shown.back(), "(2/2) B.MP3");
        QCoreApplication::processEvents();
        EXPECT_THAT(failures, ElementsAre("(1/2) A.MID"));
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toString().toStdString(), mci.errorTexts[error]);
    }
}

// While an entry opens, the list may change or be started again: the
// entry removed plays on as a playing one would and the next one due stays
// due; a new start opens the first entry afresh; an emptied list plays
// nothing when the open ends.
TEST_F(SequencerTest, ChangesWhileAnEntryOpens)
{
    mci.pendingOpens.insert("/m/a.mp3");
    add({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    sequencer.start();
    list.selectionModel()->select(list.model()->index(0, 0), QItemSelectionModel::Select);
    ASSERT_EQ(list.removeSelected(), playlist::PlayList::Removal::Removed);
    mci.finishOpen("/m/a.mp3");
    sequencer.tick();
    EXPECT_EQ(mci.device(player.DeviceID()).mode, platform::MciMode::Playing);
    playToEnd();
    EXPECT_EQ(shown.back(), "(1/2) B.MP3");

    mci.pendingOpens.insert("/m/b.mp3");
    sequencer.start();
    const std::uint16_t first = player.DeviceID();
    sequencer.start();
    EXPECT_FALSE(mci.isOpen(first));
    EXPECT_THAT(shown, ElementsAre("(1/3) A.MP3", "(1/2) B.MP3", "(1/2) B.MP3", "(1/2) B.MP3"));

    list.removeAll();
    sequencer.stopForEmptyList();
    mci.finishOpen("/m/b.mp3");
    mci.clearLog();
    sequencer.tick();
    EXPECT_TRUE(mci.actions().empty());
}

// The SoundFont is readied once, when the first MIDI entry joins the list,
// whichever way it comes.
TEST_F(SequencerTest, TheSequencerIsPreparedWhenTheFirstMidiEntryComes)
{
    add({"/m/a.mp3", "/m/b.MP3"});
    EXPECT_EQ(mci.sequencerPreparations, 0);
    add({"/m/c.mp3", "/m/d.Mid"});
    EXPECT_EQ(mci.sequencerPreparations, 1);
    add({"/m/e.rmi"});
    list.removeAll();
    list.undo();
    EXPECT_EQ(mci.sequencerPreparations, 1);
}

// A skip made while paused or stopped leaves the entry it loads paused or
// stopped, also when that entry's file is read over several ticks.
TEST_F(SequencerTest, ASkipKeepsThePausedOrStoppedStateOverASlowOpen)
{
    const struct {
        const char *name;
        void (*hold)(Sequencer &);
        platform::MediaDevice::TMPModes expected;
    } cases[] = {
        {"paused", [](Sequencer &s) { s.pause(); }, platform::MediaDevice::mpPaused},
        {"stopped", [](Sequencer &s) { s.stop(); }, platform::MediaDevice::mpStopped},
    };
    add({"/m/a.mp3", "/m/b.mp3"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mci.pendingOpens.clear();
        sequencer.start();
        c.hold(sequencer);
        mci.pendingOpens.insert("/m/a.mp3");
        mci.pendingOpens.insert("/m/b.mp3");
        ASSERT_EQ(sequencer.next(), Sequencer::Skip::Moved);
        sequencer.tick(); // still opening
        mci.finishOpen("/m/a.mp3");
        mci.finishOpen("/m/b.mp3");
        sequencer.tick();
        EXPECT_EQ(player.Mode(), c.expected);
        mci.advance(1000);
        sequencer.tick(); // a later tick does not start it either
        EXPECT_EQ(player.Mode(), c.expected);
        EXPECT_EQ(player.Position(), 0);
    }
}

// The list at a change of entry: every command of the desktop and of the bar,
// at every step between one entry's end and the next one's start, leaves the
// list meaning what the command asked and playing (or holding) the right
// entry; and a list whose every entry fails comes back by itself.
#include "Commands.h"
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/desktop/Termination.h"
#include "playback/Sequencer.h"

#include <algorithm>
#include <chrono>

namespace windowtest {
namespace {

using desktop::PlaybackStatus;
using platform::MciMode;

class ChangeOverTest : public WindowTest {
protected:
    desktop::ExitRequest exitRequest{[] { return true; }};
    std::unique_ptr<DesktopControl> control;

    void TearDown() override
    {
        control.reset();
        WindowTest::TearDown();
    }
    // The window after start-up with the desktop's controller; the tests
    // tick by hand, the real timer staying active (the list running is read
    // from it) but never firing.
    void setUpWindow()
    {
        created();
        ui(w)->Timer1->setInterval(std::chrono::hours(24));
        control = std::make_unique<DesktopControl>(*w, exitRequest);
    }

    // The steps of the change from a to b, in the order they come. b's file
    // takes a while to be read.
    enum class Step {
        Ended,   // a has played to its end; the tick has not seen it yet
        Opening, // the tick has opened b; its file is still being read
        Opened,  // b is open; the tick has not started it yet
        Started, // the tick has started b
    };
    void reach(Step step)
    {
        mci.pendingOpens.insert("/m/b.mp3");
        add({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
        start();
        tick(1000);
        mci.advance(device().length);
        if (step == Step::Ended)
            return;
        tick(0);
        if (step == Step::Opening)
            return;
        mci.finishOpen("/m/b.mp3");
        if (step == Step::Opened)
            return;
        tick(0);
    }

    void send(Command command) { windowtest::send(*w, *control, command); }
};

const char *const StepNames[] = {"ended", "opening", "opened", "started"};

// The words of the tables' rows: the status the desktop is told, and the
// titles of the three entries.
constexpr PlaybackStatus Playing = PlaybackStatus::Playing, Paused = PlaybackStatus::Paused,
                         Stopped = PlaybackStatus::Stopped;
const char *const A = "(1/3) A.MP3", *const B = "(2/3) B.MP3", *const Cc = "(3/3) C.MP3";

TEST_F(ChangeOverTest, EveryCommandAtEveryStepActsOnWhatTheListMeans)
{
    using C = Command;
    using S = Step;
    const struct {
        Step step;
        std::vector<Command> commands; // in one tick's time, in this order
        PlaybackStatus status;         // at once, and once the list has settled
        const char *title;             // the entry it then plays or holds
    } rows[] = {
        // a at its end: the desktop's next loads the entry due, b; its
        // previous reads a again (played 3 s and more); the bar's pause
        // finds nothing playing and means nothing.
        {S::Ended, {C::Next}, Playing, B},
        {S::Ended, {C::Previous}, Playing, A},
        {S::Ended, {C::Pause}, Paused, B},
        {S::Ended, {C::Play}, Playing, B},
        {S::Ended, {C::PlayPause}, Paused, B},
        {S::Ended, {C::Stop}, Stopped, B},
        {S::Ended, {C::BarPause}, Playing, B},
        {S::Ended, {C::BarNext}, Playing, B},
        // b opening, or open and not yet started: it counts as playing.
        {S::Opening, {C::Next}, Playing, Cc},
        {S::Opening, {C::Previous}, Playing, A},
        {S::Opening, {C::Pause}, Paused, B},
        {S::Opening, {C::Play}, Playing, B},
        {S::Opening, {C::PlayPause}, Paused, B},
        {S::Opening, {C::Stop}, Stopped, B},
        {S::Opening, {C::BarPause}, Playing, B},
        {S::Opening, {C::BarNext}, Playing, Cc},
        {S::Opened, {C::Next}, Playing, Cc},
        {S::Opened, {C::Previous}, Playing, A},
        {S::Opened, {C::Pause}, Paused, B},
        {S::Opened, {C::Play}, Playing, B},
        {S::Opened, {C::PlayPause}, Paused, B},
        {S::Opened, {C::Stop}, Stopped, B},
        {S::Opened, {C::BarPause}, Playing, B},
        {S::Opened, {C::BarNext}, Playing, Cc},
        // b playing, just started.
        {S::Started, {C::Next}, Playing, Cc},
        {S::Started, {C::Previous}, Playing, A},
        {S::Started, {C::Pause}, Paused, B},
        {S::Started, {C::Play}, Playing, B},
        {S::Started, {C::PlayPause}, Paused, B},
        {S::Started, {C::Stop}, Stopped, B},
        {S::Started, {C::BarPause}, Paused, B},
        {S::Started, {C::BarNext}, Playing, Cc},
        // Several in the same tick.
        {S::Ended, {C::Next, C::Next}, Playing, Cc},
        {S::Ended, {C::Pause, C::Next}, Paused, B},
        {S::Ended, {C::Stop, C::Previous}, Stopped, A},
        {S::Opening, {C::Pause, C::BarNext}, Playing, Cc}, // the bar's next plays, also from paused
        {S::Opening, {C::BarNext, C::Next}, Playing, Cc},
        {S::Opening, {C::Stop, C::Play}, Playing, B},
        {S::Opened, {C::Pause, C::PlayPause}, Playing, B},
        {S::Opened, {C::BarNext, C::Previous}, Playing, A},
        {S::Opened, {C::Next, C::Pause}, Paused, Cc},
        {S::Started, {C::BarPause, C::Pause}, Paused, B},
        {S::Started, {C::BarPause, C::BarNext}, Playing, Cc},
        {S::Started, {C::Pause, C::BarPause}, Playing, B},
    };
    for (const auto &row : rows) {
        std::string what = StepNames[int(row.step)];
        for (Command c : row.commands)
            what += std::string(", ") + commandName(c);
        SCOPED_TRACE(what);
        setUpWindow();
        reach(row.step);
        for (Command c : row.commands)
            send(c);
        EXPECT_EQ(control->status(), row.status);

        // Whatever is still being read opens; the ticks go on.
        for (int i = 0; i < 3; ++i) {
            mci.finishOpen("/m/b.mp3");
            tick(0);
        }
        tick(500);
        EXPECT_EQ(title().toStdString(), row.title);
        EXPECT_EQ(control->status(), row.status);
        EXPECT_EQ(device().mode, modeFor(row.status));
        EXPECT_EQ(device().position, row.status == Playing ? 500u : 0u);

        // Nothing leaves the list stopped for good: a play plays that entry.
        control->play();
        tick(500);
        EXPECT_EQ(title().toStdString(), row.title);
        EXPECT_EQ(control->status(), Playing);
        EXPECT_EQ(device().mode, MciMode::Playing);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// When every entry of a round fails (the folder they are in gone for a
// while), the tick tries the entry due once every few seconds, without a
// report beyond the round's one; as soon as one opens, the list plays on
// without any command.
TEST_F(ChangeOverTest, AListWhoseEveryEntryFailsTriesSlowlyAndPlaysOnceOneOpens)
{
    const int RetryTicks = playback::Sequencer::RetryTicks;
    const std::vector<std::vector<const char *>> lists = {{"/m/gone.mp3"}, {"/m/gone.mp3", "/m/bad.mid"}};
    for (const auto &entries : lists) {
        SCOPED_TRACE(entries.size());
        setUpWindow();
        for (const char *e : entries) {
            mci.openResults[e] = platform::MCIERR_FILE_NOT_FOUND;
            add({e});
        }
        start(); // entry 0 fails inside the start command
        for (size_t i = 1; i < entries.size(); ++i) {
            settle(); // its box closed at once
            tick();   // the others fail too: a whole round
        }
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(1/%1) GONE.MP3").arg(entries.size()));
        EXPECT_TRUE(ui(w)->Timer1->isActive());
        EXPECT_EQ(control->status(), PlaybackStatus::Stopped);

        // One try every RetryTicks ticks, the entries in turn, reported by
        // nobody.
        mci.clearLog();
        for (size_t n = 0; n < 2; ++n) {
            for (int i = 0; i < RetryTicks - 1; ++i)
                tick();
            EXPECT_EQ(opens().size(), n);
            tick();
            settle();
            ASSERT_EQ(opens().size(), n + 1);
            EXPECT_EQ(opens().back(), std::string("open auto ") + entries[n % entries.size()]);
        }
        EXPECT_EQ(dialogs.boxes.size(), 1u);

        // The first file is back: it plays at its turn, by itself.
        mci.openResults.erase("/m/gone.mp3");
        for (size_t i = 0; i < entries.size() * RetryTicks; ++i)
            tick();
        EXPECT_EQ(title(), QStringLiteral("(1/%1) GONE.MP3").arg(entries.size()));
        EXPECT_EQ(device().mode, MciMode::Playing);
        EXPECT_EQ(control->status(), PlaybackStatus::Playing);
        settle();
        EXPECT_EQ(dialogs.boxes.size(), 1u);
    }
}

// With a device service that joins entries, the entry due next is opened
// ahead while the one playing nears its end, and started by the service at
// that end. Every command at each step of that keeps the list's rules: the
// list plays (or holds) what the command asked, and what plays after is
// what the list says is due.
class AheadTest : public ChangeOverTest {
protected:
    enum class Step {
        Opening, // a plays, 5 s left; b opened ahead, its file still being read
        Ahead,   // b open ahead and waiting for a's end
        Joined,  // a has played to its end, the service started b; the tick has not seen it
    };
    void reach(Step step)
    {
        mci.chaining = true;
        mci.lengths["/m/a.mp3"] = 30000;
        mci.pendingOpens.insert("/m/b.mp3");
        add({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
        start();
        tick(25000); // 5 s left: the tick opens b ahead
        if (step == Step::Opening)
            return;
        mci.finishOpen("/m/b.mp3");
        tick(0); // and asks for the join
        if (step == Step::Ahead)
            return;
        mci.advance(5000 + 80);
    }
    void selectAndRemove(std::initializer_list<int> rows)
    {
        for (int r : rows)
            ui(w)->ListBox1->setSelected(r, true);
        ui(w)->Supprimerlefichierslectionn1->trigger();
    }
    int playing() const
    {
        return int(std::count_if(mci.devices.begin(), mci.devices.end(),
                                 [](const auto &d) { return d.second.mode == MciMode::Playing; }));
    }
};

TEST_F(AheadTest, EveryCommandWhileTheNextEntryIsOpenedAheadKeepsTheListsRules)
{
    using C = Command;
    using S = Step;
    const struct {
        Step step;
        Command command;
        PlaybackStatus status; // at once, and once the list has settled
        const char *title;     // the entry it then plays or holds
        const char *after;     // the entry that plays once that one ends
    } rows[] = {
        // a still playing, b ahead: Next takes b as it is; a's own commands
        // act on a; the bar's next leaves a at its end for the tick.
        {S::Opening, C::Next, Playing, B, Cc},
        {S::Opening, C::Previous, Playing, A, B},
        {S::Opening, C::Pause, Paused, A, B},
        {S::Opening, C::Stop, Stopped, A, B},
        {S::Opening, C::BarNext, Playing, B, Cc},
        {S::Ahead, C::Next, Playing, B, Cc},
        {S::Ahead, C::Previous, Playing, A, B},
        {S::Ahead, C::Pause, Paused, A, B},
        {S::Ahead, C::Play, Playing, A, B},
        {S::Ahead, C::PlayPause, Paused, A, B},
        {S::Ahead, C::Stop, Stopped, A, B},
        {S::Ahead, C::BarPause, Paused, A, B},
        {S::Ahead, C::BarNext, Playing, B, Cc},
        // b already sounds: every command acts on b, as heard.
        {S::Joined, C::Next, Playing, Cc, A},
        {S::Joined, C::Previous, Playing, A, B},
        {S::Joined, C::Pause, Paused, B, Cc},
        {S::Joined, C::Play, Playing, B, Cc},
        {S::Joined, C::PlayPause, Paused, B, Cc},
        {S::Joined, C::Stop, Stopped, B, Cc},
        {S::Joined, C::BarPause, Paused, B, Cc},
        {S::Joined, C::BarNext, Playing, Cc, A},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(StepNames[int(row.step)]) + ", " + commandName(row.command));
        setUpWindow();
        reach(row.step);
        send(row.command);
        EXPECT_EQ(control->status(), row.status);
        for (int i = 0; i < 3; ++i) {
            mci.finishOpen("/m/b.mp3");
            tick(0);
        }
        EXPECT_EQ(title().toStdString(), row.title);
        EXPECT_EQ(control->status(), row.status);
        EXPECT_EQ(device().mode, modeFor(row.status));
        EXPECT_LE(playing(), 1);

        // Played on to its end, it is followed by the entry the list has due.
        control->play();
        tick(0);
        mci.advance(device().length - device().position + 10);
        tick(0);
        for (int i = 0; i < 3; ++i) {
            mci.finishOpen("/m/b.mp3");
            tick(0);
        }
        EXPECT_EQ(title().toStdString(), row.after);
        EXPECT_EQ(device().mode, MciMode::Playing);
        EXPECT_EQ(playing(), 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// An edit of the list while b is opened ahead: whatever is due when a ends
// is what follows it, joined; an entry that is not due any more is closed.
TEST_F(AheadTest, AnEditWhileTheNextEntryIsOpenedAheadRedirectsIt)
{
    enum Edit { RemoveB, RemoveBAndUndo, RemoveA, AddAtEnd, RemoveBCAddD, RemoveAllButA };
    const struct {
        const char *what;
        Edit edit;
        const char *after; // what follows a
    } rows[] = {
        {"b removed", RemoveB, "(2/2) C.MP3"},
        {"b removed and the removal undone", RemoveBAndUndo, "(3/3) C.MP3"}, // c stays due
        {"a removed", RemoveA, "(1/2) B.MP3"},
        {"a file added at the end", AddAtEnd, "(2/4) B.MP3"},
        {"b and c removed, then d added", RemoveBCAddD, "(2/2) D.MP3"},
        {"every entry but a removed", RemoveAllButA, "(1/1) A.MP3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        setUpWindow();
        reach(Step::Ahead);
        switch (row.edit) {
        case RemoveB: selectAndRemove({1}); break;
        case RemoveBAndUndo:
            selectAndRemove({1});
            ui(w)->N1->trigger();
            break;
        case RemoveA: selectAndRemove({0}); break;
        case AddAtEnd: add({"/m/d.mp3"}); break;
        case RemoveBCAddD:
            selectAndRemove({1, 2});
            add({"/m/d.mp3"});
            break;
        case RemoveAllButA: selectAndRemove({1, 2}); break;
        }
        tick(0);
        mci.finishOpen("/m/b.mp3");
        tick(0);
        // Exactly one device waits for a's end: the one due.
        ASSERT_EQ(mci.chained.size(), 1u);
        const std::uint16_t held = ui(w)->MediaPlayer1->device().DeviceID();
        ASSERT_EQ(mci.chained.begin()->first, held);
        const std::uint16_t next = mci.chained.begin()->second;
        EXPECT_EQ(mci.devices.size(), 2u) << "only a and the entry due are open";

        mci.advance(5000 + 80); // a ends by playing: the service starts the one due
        EXPECT_EQ(mci.device(next).mode, MciMode::Playing);
        EXPECT_EQ(mci.device(next).position, 80u);
        tick(0);
        EXPECT_EQ(title().toStdString(), row.after);
        EXPECT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), next);
        EXPECT_EQ(playing(), 1);
        EXPECT_EQ(mci.devices.size(), 1u + mci.chained.size());
    }
}

// Removing every entry, and the start button, while b waits: the list
// stops (no device waits any more), or starts again from a.
TEST_F(AheadTest, RemovingEveryEntryOrStartingAgainLeavesNothingWaiting)
{
    setUpWindow();
    reach(Step::Ahead);
    ui(w)->Supprimertouslesfichiers1->trigger();
    EXPECT_TRUE(mci.chained.empty());
    EXPECT_EQ(mci.devices.size(), 1u);
    EXPECT_EQ(control->status(), PlaybackStatus::Stopped);

    setUpWindow();
    reach(Step::Joined);
    start();
    EXPECT_EQ(title().toStdString(), "(1/3) A.MP3");
    EXPECT_EQ(device().position, 0u);
    EXPECT_EQ(device().mode, MciMode::Playing);
    EXPECT_EQ(playing(), 1);
}

} // namespace
} // namespace windowtest

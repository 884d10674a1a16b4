// Editing the play list: removals that keep the list's cursor on the entry
// due next, the reset when the list becomes empty, the one-level undo,
// select-all and the context menu's enabling.
#include "WindowFixture.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QTemporaryDir>

using namespace windowtest;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

class EditingTest : public WindowTest {
protected:
    // Entries carry paths with capitals, so that the shown (lower-cased)
    // text and the real path differ.
    void addAbcd() { add({"/M/A.mp3", "/M/B.mp3", "/M/C.mp3", "/M/D.mp3"}); }
    void select(std::initializer_list<int> rows)
    {
        for (int r : rows)
            ui(w)->ListBox1->setSelected(r, true);
    }
    int selectedCount(const platform::ListBox *list) const { return list->selectedCount(); }
    void removeSelected() { ui(w)->Supprimerlefichierslectionn1->trigger(); }
    void removeAll() { ui(w)->Supprimertouslesfichiers1->trigger(); }
    void undo() { ui(w)->N1->trigger(); }
    void openMenu() { emit ui(w)->PopupMenu1->aboutToShow(); }
    void ctrlA(Qt::KeyboardModifiers extra = {})
    {
        QTest::keyClick(ui(w)->ListBox1, Qt::Key_A, Qt::ControlModifier | extra);
    }
    int count(const std::string &command) const
    {
        int n = 0;
        for (const auto &a : mci.actions())
            n += a.rfind(command + " ", 0) == 0;
        return n;
    }
    // A, B, C, D started and played on to B: B is playing, FileIndex 2.
    void playingB()
    {
        created();
        addAbcd();
        start();
        playToEnd();
        ASSERT_EQ(title(), QStringLiteral("(2/4) B.MP3"));
        ASSERT_EQ(w->FileIndex(), 2);
        mci.clearLog();
    }
};

TEST_F(EditingTest, RemovalKeepsTheCursorOnTheEntryDueNext)
{
    struct Case {
        const char *what;
        int playing; // index of the playing entry in A, B, C, D
        std::vector<int> removed;
        std::vector<std::string> left;
        int fileIndex;
        const char *nextOpen; // what the tick opens when the playing entry ends
        const char *nextTitle;
    } cases[] = {
        {"A before B", 1, {0}, {"/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}, 1, "/M/C.mp3", "(2/3) C.MP3"},
        {"B itself", 1, {1}, {"/m/a.mp3", "/m/c.mp3", "/m/d.mp3"}, 1, "/M/C.mp3", "(2/3) C.MP3"},
        {"C after B", 1, {2}, {"/m/a.mp3", "/m/b.mp3", "/m/d.mp3"}, 2, "/M/D.mp3", "(3/3) D.MP3"},
        {"D after B", 1, {3}, {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}, 2, "/M/C.mp3", "(3/3) C.MP3"},
        {"A and C", 1, {0, 2}, {"/m/b.mp3", "/m/d.mp3"}, 1, "/M/D.mp3", "(2/2) D.MP3"},
        {"B and C", 1, {1, 2}, {"/m/a.mp3", "/m/d.mp3"}, 1, "/M/D.mp3", "(2/2) D.MP3"},
        // The last entry plays: the cursor goes down with the count and the
        // list wraps to its first entry.
        {"B while D plays", 3, {1}, {"/m/a.mp3", "/m/c.mp3", "/m/d.mp3"}, 3, "/M/A.mp3", "(1/3) A.MP3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        created();
        addAbcd();
        start();
        for (int i = 0; i < c.playing; ++i)
            playToEnd();
        const std::uint16_t playingId = ui(w)->MediaPlayer1->device().DeviceID();
        mci.clearLog();

        for (int r : c.removed)
            ui(w)->ListBox1->setSelected(r, true);
        removeSelected();

        EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAreArray(c.left));
        EXPECT_EQ(w->FileIndex(), c.fileIndex);
        EXPECT_EQ(selectedCount(ui(w)->ListBox1), 0);
        // The playing entry is not interrupted, even when it was removed.
        EXPECT_TRUE(mci.actions().empty());
        EXPECT_EQ(mci.device(playingId).mode, platform::MciMode::Playing);
        EXPECT_TRUE(ui(w)->Timer1->isActive());

        playToEnd();
        EXPECT_EQ(mci.actions().at(1), std::string("open auto ") + c.nextOpen); // by its real path
        EXPECT_EQ(title(), QString::fromUtf8(c.nextTitle));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(EditingTest, SelectAllThenRemoveEmptiesTheListAndResetsOnce)
{
    created();
    addAbcd();
    start();
    tick(300);
    const QString lastTitle = title();
    const std::uint16_t id = ui(w)->MediaPlayer1->device().DeviceID();
    mci.clearLog();

    ctrlA();
    EXPECT_EQ(selectedCount(ui(w)->ListBox1), 4);
    removeSelected();

    EXPECT_EQ(ui(w)->ListBox1->count(), 0);
    EXPECT_THAT(realPaths(ui(w)->ListBox2), ElementsAre("/M/A.mp3", "/M/B.mp3", "/M/C.mp3", "/M/D.mp3"));
    EXPECT_TRUE(ui(w)->N1->isEnabled());
    // The reset, once.
    EXPECT_THAT(mci.actions(), ElementsAre("stop " + std::to_string(id)));
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    EXPECT_FALSE(ui(w)->Button2->isEnabled());
    EXPECT_TRUE(ui(w)->MediaPlayer1->device().AutoEnable());
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_EQ(ui(w)->Gauge1->Progress(), 0);
    EXPECT_EQ(ui(w)->Label1->text(), QString());
    // A stood before the cursor: it went down by one, to 0.
    EXPECT_EQ(w->FileIndex(), 0);
    // Left as the last load made it.
    EXPECT_EQ(title(), lastTitle);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(EditingTest, CtrlASelectsAllWithShiftOrAltAndLetsTheKeyGoOn)
{
    created();
    ctrlA(); // empty list: nothing to select, nothing happens
    EXPECT_EQ(ui(w)->ListBox1->count(), 0);

    addAbcd();
    for (Qt::KeyboardModifiers extra :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier)}) {
        ui(w)->ListBox1->clearSelection();
        ctrlA(extra);
        EXPECT_EQ(selectedCount(ui(w)->ListBox1), 4) << extra.toInt();
    }

    // Not marked as handled, whatever the key.
    for (auto [key, mods] : {std::pair{int(Qt::Key_A), Qt::KeyboardModifiers(Qt::ControlModifier)},
                             std::pair{int(Qt::Key_B), Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        int k = key;
        handler(w).ListBox1KeyDown(ui(w)->ListBox1, k, mods);
        EXPECT_EQ(k, key);
    }
    // A without Ctrl, or Ctrl with another key, does not select all.
    for (auto [key, mods] : {std::pair{int(Qt::Key_A), Qt::KeyboardModifiers()},
                             std::pair{int(Qt::Key_A), Qt::KeyboardModifiers(Qt::ShiftModifier)},
                             std::pair{int(Qt::Key_Q), Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        ui(w)->ListBox1->clearSelection();
        int k = key;
        handler(w).ListBox1KeyDown(ui(w)->ListBox1, k, mods);
        EXPECT_EQ(selectedCount(ui(w)->ListBox1), 0) << key << " " << mods.toInt();
    }
}

TEST_F(EditingTest, UndoRestoresTheListAsBeforeTheLastRemovalWithItsRealPaths)
{
    created();
    addAbcd();
    select({0});
    removeSelected();
    select({1}); // C in B, C, D
    removeSelected();
    EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAre("/m/b.mp3", "/m/d.mp3"));

    ui(w)->Button2->setEnabled(false);
    undo();
    EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAre("/m/b.mp3", "/m/c.mp3", "/m/d.mp3"));
    EXPECT_THAT(realPaths(ui(w)->ListBox1), ElementsAre("/M/B.mp3", "/M/C.mp3", "/M/D.mp3"));
    EXPECT_EQ(selectedCount(ui(w)->ListBox1), 0);
    EXPECT_TRUE(ui(w)->Button2->isEnabled());
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    // The store keeps its copy; the undo is simply no longer offered.
    EXPECT_EQ(ui(w)->ListBox2->count(), 3);

    // The restored entries open their real files.
    start();
    playToEnd();
    EXPECT_THAT(opens(), ElementsAre("open seq", "open auto /M/B.mp3", "open auto /M/C.mp3"));
}

// The undo raises the cursor again by the entries it brings back before
// it: B, which was playing, is not loaded a second time.
TEST_F(EditingTest, UndoAfterRemovingBeforeThePlayingEntryKeepsTheEntryDueNext)
{
    playingB();
    select({0});
    removeSelected();
    EXPECT_EQ(w->FileIndex(), 1);
    undo();
    EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAre("/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"));
    EXPECT_EQ(w->FileIndex(), 2);
    EXPECT_TRUE(ui(w)->Timer1->isActive());
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(3/4) C.MP3"));
}

TEST_F(EditingTest, RemoveAllAndItsUndo)
{
    playingB();
    select({2});
    removeAll();
    EXPECT_EQ(ui(w)->ListBox1->count(), 0);
    EXPECT_THAT(texts(ui(w)->ListBox2), ElementsAre("/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"));
    EXPECT_EQ(count("stop"), 1);
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    EXPECT_FALSE(ui(w)->Button2->isEnabled());
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_TRUE(ui(w)->MediaPlayer1->device().AutoEnable());
    EXPECT_EQ(ui(w)->Label1->text(), QString());
    EXPECT_EQ(w->FileIndex(), 2);

    // The menu right after: nothing to remove, the undo offered.
    openMenu();
    EXPECT_FALSE(ui(w)->Supprimerlefichierslectionn1->isEnabled());
    EXPECT_FALSE(ui(w)->Supprimertouslesfichiers1->isEnabled());
    EXPECT_TRUE(ui(w)->N1->isEnabled());

    mci.clearLog();
    undo();
    EXPECT_THAT(realPaths(ui(w)->ListBox1), ElementsAre("/M/A.mp3", "/M/B.mp3", "/M/C.mp3", "/M/D.mp3"));
    EXPECT_EQ(selectedCount(ui(w)->ListBox1), 0);
    EXPECT_TRUE(ui(w)->Button2->isEnabled());
    // Playback stays stopped.
    EXPECT_TRUE(mci.actions().empty());
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_EQ(w->FileIndex(), 2);
}

TEST_F(EditingTest, TheMenuOffersOnlyWhatHasSomethingToActOnAndTheHandlersAgree)
{
    created();
    openMenu();
    EXPECT_FALSE(ui(w)->Supprimerlefichierslectionn1->isEnabled());
    EXPECT_FALSE(ui(w)->Supprimertouslesfichiers1->isEnabled());
    EXPECT_FALSE(ui(w)->N1->isEnabled());

    addAbcd();
    openMenu();
    EXPECT_FALSE(ui(w)->Supprimerlefichierslectionn1->isEnabled());
    EXPECT_TRUE(ui(w)->Supprimertouslesfichiers1->isEnabled());
    select({3});
    openMenu();
    EXPECT_TRUE(ui(w)->Supprimerlefichierslectionn1->isEnabled());

    // Called with nothing to act on, the removals copy nothing and leave the
    // undo as it was.
    ui(w)->ListBox1->clearSelection();
    handler(w).Supprimerlefichierslectionn1Click(ui(w)->Supprimerlefichierslectionn1);
    EXPECT_EQ(ui(w)->ListBox1->count(), 4);
    EXPECT_EQ(ui(w)->ListBox2->count(), 0);
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    ui(w)->ListBox1->model()->removeRows(0, ui(w)->ListBox1->count());
    handler(w).Supprimertouslesfichiers1Click(ui(w)->Supprimertouslesfichiers1);
    EXPECT_EQ(ui(w)->ListBox2->count(), 0);
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    EXPECT_TRUE(mci.actions().empty());
}

TEST_F(EditingTest, AnAddAfterARemovalLosesTheUndo)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QFile f(tmp.path() + "/E.mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    created();
    addAbcd();
    select({0, 1});
    removeSelected();
    EXPECT_TRUE(ui(w)->N1->isEnabled());
    ui(w)->DirectoryListBox1->setDirectory(tmp.path());
    ui(w)->Button1->click();
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    openMenu();
    EXPECT_FALSE(ui(w)->N1->isEnabled()); // the opening does not touch it
    EXPECT_THAT(realPaths(ui(w)->ListBox1), ElementsAre("/M/C.mp3", "/M/D.mp3", (tmp.path() + "/E.mp3").toStdString()));
}

// The last open failed, so the player holds no device. The removal has
// succeeded: the reset completes, with no error about a device that there
// is nothing to stop on.
TEST_F(EditingTest, TheResetCompletesWhenThePlayerHoldsNoDevice)
{
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "remove all" : "remove selected");
        created();
        mci.openResults["/M/gone.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
        add({"/M/gone.mp3"});
        start();
        settle();
        ASSERT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u); // the failed open's own report
        dialogs.boxes.clear();
        ASSERT_TRUE(ui(w)->MediaPlayer1->isEnabled());
        ASSERT_FALSE(ui(w)->MediaPlayer1->device().AutoEnable());
        ui(w)->Gauge1->setProgress(40);
        ui(w)->Timer1->start();

        if (all) {
            removeAll();
        } else {
            ctrlA();
            removeSelected();
        }
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(ui(w)->ListBox1->count(), 0);
        EXPECT_THAT(realPaths(ui(w)->ListBox2), ElementsAre("/M/gone.mp3"));
        EXPECT_TRUE(ui(w)->N1->isEnabled());
        EXPECT_FALSE(ui(w)->Timer1->isActive());
        EXPECT_FALSE(ui(w)->Button2->isEnabled());
        EXPECT_TRUE(ui(w)->MediaPlayer1->device().AutoEnable());
        EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
        EXPECT_EQ(ui(w)->Gauge1->Progress(), 0);
        EXPECT_EQ(ui(w)->Label1->text(), QString());
    }
}

} // namespace

namespace {

// The context menu on the real window: a right-click asks for the menu
// without touching the selection, so the menu acts on what the user
// selected; Shift+F10 opens it too.
TEST_F(EditingTest, TheMenuOpensOnARightClickOrShiftF10AndActsOnTheSelection)
{
    created();
    addAbcd();
    w->activateWindow();
    QWidget *view = ui(w)->ListBox1->viewport();
    auto rowCentre = [&](int row) {
        return ui(w)->ListBox1->visualRect(ui(w)->ListBox1->model()->index(row, 0)).center();
    };
    QTest::mouseClick(view, Qt::LeftButton, {}, rowCentre(0));
    ASSERT_TRUE(ui(w)->ListBox1->isSelected(0));
    // A right-click: the press and release, then the menu request that the
    // window system sends with them.
    QTest::mouseClick(view, Qt::RightButton, {}, rowCentre(1));
    QContextMenuEvent request(QContextMenuEvent::Mouse, rowCentre(1), view->mapToGlobal(rowCentre(1)));
    QCoreApplication::sendEvent(view, &request);
    EXPECT_TRUE(ui(w)->PopupMenu1->isVisible());
    EXPECT_TRUE(ui(w)->ListBox1->isSelected(0));
    EXPECT_FALSE(ui(w)->ListBox1->isSelected(1));
    ui(w)->PopupMenu1->close();

    QTest::keyClick(ui(w)->ListBox1, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(ui(w)->PopupMenu1->isVisible());
    ui(w)->PopupMenu1->close();

    removeSelected();
    EXPECT_THAT(texts(ui(w)->ListBox1), ElementsAre("/m/b.mp3", "/m/c.mp3", "/m/d.mp3"));
}

} // namespace

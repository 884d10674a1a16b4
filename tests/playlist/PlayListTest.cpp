// The play list's rules on the list itself: the entry rule of the adds, the
// cursor kept on the entry due next through removals, the one-level undo,
// select-all, and the cursor's wrap to the first entry.
#include "playlist/PlayList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

using playlist::PlayList;
using testing::ElementsAre;
using testing::ElementsAreArray;
using Removal = PlayList::Removal;

namespace {

std::vector<std::string> names(const PlayList &list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.at(i).file.toStdString());
    return out;
}

// A list of the given files with the cursor at `fileIndex` (entries before
// it have been loaded: the one at fileIndex - 1 plays).
void fill(PlayList &list, std::initializer_list<const char *> files, int fileIndex = 0)
{
    QList<QByteArray> all;
    for (const char *f : files)
        all.append(f);
    list.append(all);
    list.restart();
    for (int i = 0; i < fileIndex; ++i)
        list.advance();
}

void select(PlayList &list, const std::vector<int> &rows)
{
    for (int r : rows)
        list.selectionModel()->select(list.model()->index(r, 0), QItemSelectionModel::Select);
}

} // namespace

TEST(PlayList, AnEntryShowsItsPathLowerCasedInAToZOnlyAndKeepsTheRealName)
{
    const struct {
        QByteArray file;
        QString text;
    } cases[] = {
        {"/D/Audio/Sura 001.MP3", "/d/audio/sura 001.mp3"},
        {"/Coran/سورة ÉTÉ.MID", QString::fromUtf8("/coran/سورة ÉtÉ.mid")},
        // Not UTF-8 (Latin-1 "é", Windows-1256 Arabic): shown with
        // replacement characters, opened by its real bytes.
        {"/M/Caf\xE9.MP3", QString::fromUtf8("/m/caf\xEF\xBF\xBD.mp3")},
        {"/M/\xD3\xE6\xD1\xC9.mp3", QString::fromUtf8("/m/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.mp3")},
        // On one line whatever the name holds: control characters by their
        // symbols.
        {"/M/Two\nLines\t.MP3", QStringLiteral("/m/two\u240alines\u2409.mp3")},
    };
    for (const auto &c : cases) {
        const auto e = playlist::Entry::forFile(c.file);
        EXPECT_EQ(e.text(), c.text) << c.file.toStdString();
        EXPECT_EQ(e.file, c.file);
    }
}

TEST(PlayList, AddsAppendInOrderWithDuplicates)
{
    PlayList list;
    EXPECT_EQ(list.append({"/m/a.mp3", "/m/b.mid"}), 2);
    EXPECT_EQ(list.append({"/m/a.mp3"}), 1);
    EXPECT_THAT(names(list), ElementsAre("/m/a.mp3", "/m/b.mid", "/m/a.mp3"));
    EXPECT_EQ(list.model()->index(1, 0).data().toString(), QStringLiteral("/m/b.mid"));
}

// Removals while B plays (cursor 2) and others: the cursor goes down by the
// removed entries before it, so the entry due next stays next.
TEST(PlayList, RemovingSelectedEntriesKeepsTheCursorOnTheEntryDueNext)
{
    const struct {
        const char *what;
        int fileIndex;
        std::vector<int> selected;
        std::vector<std::string> left;
        int fileIndexAfter;
        int dueAfter; // entry loaded next, after the wrap
    } cases[] = {
        {"before the playing one", 2, {0}, {"B", "C", "D"}, 1, 1},
        {"the playing one", 2, {1}, {"A", "C", "D"}, 1, 1},
        {"the one due next", 2, {2}, {"A", "B", "D"}, 2, 2},
        {"after the one due next", 2, {3}, {"A", "B", "C"}, 2, 2},
        {"two before, one after", 3, {0, 1, 3}, {"C"}, 1, 0},
        {"before the last, which plays", 4, {1}, {"A", "C", "D"}, 3, 0},
        {"the due one and all after it", 1, {1, 2, 3}, {"A"}, 1, 0},
        {"nothing loaded yet", 0, {0, 2}, {"B", "D"}, 0, 0},
    };
    for (const auto &c : cases) {
        PlayList list;
        fill(list, {"A", "B", "C", "D"}, c.fileIndex);
        select(list, c.selected);
        EXPECT_EQ(list.removeSelected(), Removal::Removed) << c.what;
        EXPECT_THAT(names(list), ElementsAreArray(c.left)) << c.what;
        EXPECT_EQ(list.FileIndex(), c.fileIndexAfter) << c.what;
        EXPECT_EQ(list.entryDue(), c.dueAfter) << c.what;
        EXPECT_EQ(list.selectedCount(), 0) << c.what;
    }
}

TEST(PlayList, RemovalsThatEmptyTheListSayItOnce)
{
    PlayList list;
    fill(list, {"A", "B", "C"}, 2);
    list.selectAll();
    EXPECT_EQ(list.selectedCount(), 3);
    EXPECT_EQ(list.removeSelected(), Removal::Emptied);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.FileIndex(), 0);
    EXPECT_EQ(list.entryDue(), -1);

    fill(list, {"A", "B"}, 2);
    EXPECT_EQ(list.removeAll(), Removal::Emptied);
    EXPECT_EQ(list.FileIndex(), 2); // the next start sets it to 0
}

TEST(PlayList, RemovalsWithNothingToRemoveChangeNothing)
{
    PlayList empty;
    QSignalSpy emptyUndo(&empty, &PlayList::undoAvailabilitySet);
    EXPECT_EQ(empty.removeAll(), Removal::Nothing);
    empty.selectAll();
    EXPECT_EQ(empty.selectedCount(), 0);
    EXPECT_EQ(empty.removeSelected(), Removal::Nothing);

    PlayList list;
    fill(list, {"A", "B"}, 1);
    QSignalSpy undo(&list, &PlayList::undoAvailabilitySet);
    EXPECT_EQ(list.removeSelected(), Removal::Nothing); // nothing selected
    EXPECT_FALSE(list.undoAvailable());
    EXPECT_EQ(undo.count() + emptyUndo.count(), 0);
    EXPECT_EQ(list.FileIndex(), 1);
    EXPECT_EQ(list.count(), 2);
}

TEST(PlayList, UndoRestoresTheListAsItWasBeforeTheLastRemoval)
{
    PlayList list;
    fill(list, {"A", "B", "C", "D"});
    QSignalSpy undo(&list, &PlayList::undoAvailabilitySet);
    select(list, {0});
    list.removeSelected();
    select(list, {1});
    list.removeSelected(); // B, D left
    EXPECT_TRUE(list.undoAvailable());
    EXPECT_THAT(names(list), ElementsAre("B", "D"));
    select(list, {0});
    EXPECT_TRUE(list.undo());
    EXPECT_THAT(names(list), ElementsAre("B", "C", "D"));
    EXPECT_EQ(list.selectedCount(), 0);
    EXPECT_FALSE(list.undoAvailable());
    EXPECT_FALSE(list.undo()); // one level
    // Offered by each removal, gone with the undo.
    ASSERT_EQ(undo.count(), 3);
    EXPECT_TRUE(undo.at(0).at(0).toBool());
    EXPECT_TRUE(undo.at(1).at(0).toBool());
    EXPECT_FALSE(undo.at(2).at(0).toBool());

    // Undo after remove-all brings every entry back, none selected.
    list.removeAll();
    EXPECT_TRUE(list.undo());
    EXPECT_THAT(names(list), ElementsAre("B", "C", "D"));
}

// The undo raises the cursor by the restored entries before the entry due
// next, so that entry stays next: with A, B, C, D, B playing and A removed,
// the undo must not have B loaded again.
TEST(PlayList, UndoKeepsTheSameEntryDueNext)
{
    const struct {
        const char *what;
        int fileIndex;
        std::vector<int> removed;
        int fileIndexAfterUndo;
    } cases[] = {
        {"one before the playing one", 2, {0}, 2},
        {"the playing one", 2, {1}, 2},
        {"the one due next: the one after it stays next", 2, {2}, 3},
        {"after the one due next", 2, {3}, 2},
        {"before the last, which plays: past the end again", 4, {1}, 4},
        {"nothing loaded yet", 0, {0, 1}, 2},
    };
    for (const auto &c : cases) {
        PlayList list;
        fill(list, {"A", "B", "C", "D"}, c.fileIndex);
        select(list, c.removed);
        list.removeSelected();
        ASSERT_TRUE(list.undo()) << c.what;
        EXPECT_EQ(list.FileIndex(), c.fileIndexAfterUndo) << c.what;
    }

    // After a removal that emptied the list playback has stopped; the
    // cursor is left for the next start to reset.
    PlayList list;
    fill(list, {"A", "B"}, 1);
    list.removeAll();
    list.undo();
    EXPECT_EQ(list.FileIndex(), 1);
}

TEST(PlayList, AnAddOfNothingChangesNothing)
{
    PlayList list;
    fill(list, {"A", "B"});
    list.removeAll();
    QSignalSpy undo(&list, &PlayList::undoAvailabilitySet);
    EXPECT_EQ(list.append({}), 0);
    EXPECT_TRUE(list.undoAvailable());
    EXPECT_EQ(undo.count(), 0);
}

TEST(PlayList, AnAddAfterARemovalLosesTheUndo)
{
    PlayList list;
    fill(list, {"A", "B"});
    list.removeAll();
    list.append({"C"});
    EXPECT_FALSE(list.undoAvailable());
    EXPECT_FALSE(list.undo());
    EXPECT_THAT(names(list), ElementsAre("C"));
}

TEST(PlayList, TheCursorWrapsToTheFirstEntryPastTheEnd)
{
    PlayList list;
    EXPECT_EQ(list.entryDue(), -1);
    fill(list, {"A", "B"}, 2);
    EXPECT_EQ(list.entryDue(), 0);
    EXPECT_EQ(list.FileIndex(), 0);
    list.advance();
    EXPECT_EQ(list.entryDue(), 1);
}

TEST(PlayList, SteppingBackMakesTheEntryBeforeTheOneLoadedLastDueAndLoops)
{
    const struct {
        int count;
        int fileIndex; // the entry at fileIndex - 1 was loaded last
        int due;
    } cases[] = {
        {3, 2, 0}, // B playing: A
        {3, 3, 1}, // C, the cursor past the end: B
        {3, 1, 2}, // A, the first: the last
        {3, 0, 2}, // nothing loaded since the start: the last
        {1, 1, 0}, // the only entry: itself again
        {3, 7, 1}, // the cursor far past the end (entries removed): as from the last
    };
    for (const auto &c : cases) {
        PlayList list;
        if (c.count == 1)
            fill(list, {"A"}, c.fileIndex);
        else
            fill(list, {"A", "B", "C"}, c.fileIndex);
        list.stepBack();
        EXPECT_EQ(list.entryDue(), c.due) << c.count << " entries, cursor " << c.fileIndex;
    }
    PlayList empty;
    empty.stepBack();
    EXPECT_EQ(empty.entryDue(), -1);
}

TEST(PlayList, ManyScatteredRemovalsKeepTheOthersInOrder)
{
    // Enough separate runs that the model is reset rather than told run by
    // run; the result must be the same.
    PlayList list;
    QList<QByteArray> files;
    for (int i = 0; i < 1000; ++i)
        files.append(QByteArray::number(i));
    list.append(files);
    for (int i = 0; i < 600; ++i)
        list.advance();
    std::vector<int> odd;
    for (int i = 1; i < 1000; i += 2)
        odd.push_back(i);
    select(list, odd);
    EXPECT_EQ(list.removeSelected(), Removal::Removed);
    ASSERT_EQ(list.count(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(list.at(i).file, QByteArray::number(2 * i));
    EXPECT_EQ(list.FileIndex(), 300);
    EXPECT_EQ(list.model()->rowCount(), 500);
}

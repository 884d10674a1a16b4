// The three linked browsing controls on real temporary folders.
#include "platform/widgets/FolderBrowser.h"
#include "support/ListingLatch.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
// Reaches the file list's type-ahead clock and its folder hand-over.
struct FileListBoxTester {
    // Replaces the time source of the list's type-ahead, so a test sets the moment of each key
    // itself and never has to sleep.
    static void setClock(FileListBox &list, std::function<qint64()> clock) { list.clock_ = std::move(clock); }
    // Hands names to the list without reading any folder. The caller thus picks the order in which
    // they arrive, and `dir` and the files need not exist.
    static void showFiles(FileListBox &list, const QString &dir, const QStringList &files)
    {
        QList<FolderName> names;
        // Each name goes in twice: as the bytes used on disk and as the text shown.
        for (const QString &f : files)
            names.append({QFile::encodeName(f), f});
        list.showFiles(QFile::encodeName(dir), names);
    }
};
} // namespace platform

using platform::DirectoryListBox;
using platform::DriveComboBox;
using platform::EInOutError;
using platform::FileListBox;
using platform::FileListBoxTester;
using platform::FolderName;

namespace {

// Makes an empty file, closed when `f` goes out of scope. A failed ASSERT_TRUE leaves only this
// helper: the test that called it runs on, marked as failed.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Lets a move made on the user's behalf (read off the UI thread) show, and
// the process's current directory follow it.
void settle(const DirectoryListBox &dirs)
{
    // Two waits in this order: Directory() is only worth comparing with once the move is over, and
    // the process's directory may follow later. qWaitFor runs the event loop meanwhile, without
    // which the answer could not arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dirs.moving(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir::currentPath() == dirs.Directory(); }, 20000));
}

QStringList rowTexts(const QListWidget &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out.append(list.item(i)->text());
    return out;
}

class FolderBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // startDir is saved before any test moves the process, since the current directory belongs
        // to the whole process and would leak into the next test.
        ASSERT_TRUE(tmp.isValid());
        startDir = QDir::currentPath();
        // The temporary path may lead through a symbolic link, while QDir::currentPath() gives the
        // resolved one. Without the canonical form the comparisons of the two would fail on such a
        // system.
        root = QDir(tmp.path()).canonicalPath();
    }
    // Runs before `tmp` is destroyed, so the process has left the temporary tree by the time it is
    // deleted.
    void TearDown() override { QDir::setCurrent(startDir); }

    // Files (and folders, names ending in "/") under the temporary root.
    QString make(const QString &sub, const QStringList &entries)
    {
        // An empty `sub` means the root itself. mkpath also makes missing parents and accepts a
        // folder that exists, so make("top/Alpha", ...) can add to a "top" made earlier. The path
        // returned has no slash at its end, as the tests compare it directly with Directory().
        const QString dir = sub.isEmpty() ? root : root + "/" + sub;
        QDir().mkpath(dir);
        for (const QString &e : entries) {
            if (e.endsWith('/'))
                QDir().mkpath(dir + "/" + e);
            else
                touch(dir + "/" + e);
        }
        return dir;
    }

    QTemporaryDir tmp;
    QString startDir;
    QString root;
};

// The browser as the window builds it: created, then linked.
struct Browser {
    DriveComboBox drives;
    DirectoryListBox dirs;
    FileListBox files;
    // With `settled` false the constructor returns while the first read may still be under way,
    // for tests that look at that state.
    explicit Browser(bool settled = true)
    {
        // The mask is set before the list is linked, so the first folder handed over is already
        // filtered by it.
        files.setMask("*.MID;*.MP3");
        dirs.setFileList(&files);
        dirs.setDriveBox(&drives);
        drives.setDirList(&dirs);
        // The folder they start in is read off the UI thread.
        if (settled)
            settleJobs();
    }
    static void settleJobs()
    {
        // The count covers the file jobs of the whole process, not just this browser's, so a test
        // must not leave another job stalled when it calls this.
        EXPECT_TRUE(QTest::qWaitFor([] { return platform::fileJobsWaiting() == 0; }, 20000));
    }
};

TEST_F(FolderBrowser, FileListMatchesMaskIgnoringCaseAndSortsIgnoringCase)
{
    const QString dir = make(
        "m", {"a.mp3", "B.MID", "c.Mp3", "d.wav", ".hidden.mp3", "x.mp3/", "A.MP3", "e.mid", "noext", "f.mp3.txt"});
    // A relative link target is looked up from the folder the link lies in, so this one reaches a
    // real file and is listed. The next one reaches nothing and must stay out under every mask.
    ASSERT_EQ(::symlink("a.mp3", QFile::encodeName(dir + "/link.mp3").constData()), 0);
    ASSERT_EQ(::symlink("gone", QFile::encodeName(dir + "/dangling.mp3").constData()), 0);

    // The hidden file and the folder "x.mp3" match some masks by name yet appear in no row.
    // "f.mp3.txt" shows that a mask must cover the whole name, "noext" that "*.*" needs no dot,
    // and "link.mp3" that "?" stands for exactly one character.
    const struct {
        const char *mask;
        QStringList names;
    } cases[] = {
        // Both patterns interleaved; case ties in a fixed order.
        {"*.MID;*.MP3", {"A.MP3", "a.mp3", "B.MID", "c.Mp3", "e.mid", "link.mp3"}},
        {"*.*", {"A.MP3", "a.mp3", "B.MID", "c.Mp3", "d.wav", "e.mid", "f.mp3.txt", "link.mp3", "noext"}},
        {"?.mp3", {"A.MP3", "a.mp3", "c.Mp3"}},
        {"*.ogg", {}},
    };
    FileListBox list;
    // The folder is set once; from here each setMask() alone has to bring the list up to date.
    list.setDirectory(dir);
    for (const auto &c : cases) {
        list.setMask(c.mask);
        EXPECT_EQ(list.names(), c.names) << c.mask;
        EXPECT_EQ(rowTexts(list), c.names) << c.mask;
    }
    // Names equal but for case: the same order whatever order the folder gives.
    list.setMask("*.MP3");
    // Ignoring case, "B.mp3" and "b.mp3" are equal, so a sort by that alone could leave them as
    // they came. Both input orders must end with the capital first.
    for (const QStringList &given : {QStringList{"b.mp3", "B.mp3", "a.MP3"}, QStringList{"a.MP3", "B.mp3", "b.mp3"}}) {
        FileListBoxTester::showFiles(list, dir, given);
        EXPECT_EQ(list.names(), (QStringList{"a.MP3", "B.mp3", "b.mp3"}));
    }
}

TEST_F(FolderBrowser, ArabicNamesAreListedAndSorted)
{
    const QString dir = make("ar", {"ياسين.mp3", "الفاتحة.MP3", "بقرة.mid", "Zed.mp3", "صورة.jpg"});
    FileListBox list;
    list.setMask("*.MID;*.MP3");
    list.setDirectory(dir);
    // "صورة.jpg" fails the mask. The Latin name comes before the Arabic ones, which follow in the
    // order of their first letters: alef, beh, yeh.
    EXPECT_EQ(list.names(), (QStringList{"Zed.mp3", "الفاتحة.MP3", "بقرة.mid", "ياسين.mp3"}));
}

TEST_F(FolderBrowser, SelectedFileNameHasOneSeparator)
{
    const QString dir = make("s", {"one.mp3", "two.mp3"});
    FileListBox list;
    list.setMask("*.MP3");
    list.setDirectory(dir);
    EXPECT_EQ(list.FileName(), QString()); // nothing selected
    list.setCurrentRow(1);
    EXPECT_EQ(list.FileName(), dir + "/two.mp3");

    // The root already ends in the separator, so joining folder, "/" and name blindly would give
    // "//x.mp3".
    FileListBoxTester::showFiles(list, "/", {"x.mp3"});
    EXPECT_EQ(list.FileName(), QString()); // a new folder selects nothing
    list.setCurrentRow(0);
    EXPECT_EQ(list.FileName(), "/x.mp3");
}

TEST_F(FolderBrowser, ControlsStartAtTheCurrentDirectory)
{
    const QString dir = make("start", {"s.mp3", "Sub/"});
    // Has to come before the Browser is built, because the controls take their folder from the
    // current directory at that point.
    ASSERT_TRUE(QDir::setCurrent(dir));
    Browser b;
    EXPECT_EQ(b.dirs.Directory(), dir);
    EXPECT_EQ(b.files.Directory(), dir);
    EXPECT_EQ(b.files.names(), QStringList{"s.mp3"});
    // The rows are the chain of parents down to the current folder, then its subfolders. The
    // chain's length depends on where the temporary folder lies, so only the last two rows are
    // compared.
    EXPECT_EQ(rowTexts(b.dirs).mid(b.dirs.count() - 2), (QStringList{"start", "Sub"}));
    EXPECT_FALSE(b.drives.Drive().isEmpty());
    EXPECT_TRUE(dir.startsWith(b.drives.Drive()));
}

// Started in a folder on a share that does not answer, the controls show
// its chain at once and its content once read, never reading it on the UI
// thread.
TEST_F(FolderBrowser, AStartInAFolderThatDoesNotAnswerShowsTheRestOnceRead)
{
    const QString dir = make("stalled", {"s.mp3", "Sub/"});
    ASSERT_TRUE(QDir::setCurrent(dir));
    testsupport::ListingLatch latch(QFile::encodeName(dir));
    // Settling here would wait in vain: the latch holds the very read it waits for, until
    // release() below.
    Browser b(false);
    EXPECT_EQ(b.dirs.Directory(), dir);
    // The folder's own row is the last as long as its subfolders are unknown; after the read "Sub"
    // takes that place.
    EXPECT_EQ(rowTexts(b.dirs).last(), "stalled");
    EXPECT_TRUE(b.files.names().isEmpty());
    latch.release();
    Browser::settleJobs();
    EXPECT_EQ(b.files.names(), QStringList{"s.mp3"});
    EXPECT_EQ(rowTexts(b.dirs).last(), "Sub");
    EXPECT_EQ(latch.heldOnOwnThread(), 0);
}

TEST_F(FolderBrowser, MoveFollowsWithFileListCurrentDirectoryAndRows)
{
    const QString top = make("top", {"t.mp3", "beta/", "Alpha/", "gamma/", ".git/", "file.MID"});
    make("top/Alpha", {"in.mid"});
    Browser b;
    // Made after the browser has settled, so the start does not count and the totals below are
    // those of this test's moves.
    QSignalSpy changes(&b.dirs, &DirectoryListBox::Change);

    // A move made by the program is complete when setDirectory() returns, hence no settle() here,
    // unlike after the Return key below.
    b.dirs.setDirectory(top);
    EXPECT_EQ(b.dirs.Directory(), top);
    EXPECT_EQ(b.files.Directory(), top);
    EXPECT_EQ(QDir::currentPath(), top);
    EXPECT_EQ(b.files.names(), (QStringList{"file.MID", "t.mp3"}));
    // Chain down to "top", then the visible subfolders ignoring case.
    const QStringList rows = rowTexts(b.dirs);
    // The least there can be: the root, "top" and three subfolders. ".git" is hidden and must not
    // show.
    ASSERT_GE(rows.size(), 5);
    EXPECT_EQ(rows.mid(rows.size() - 4), (QStringList{"top", "Alpha", "beta", "gamma"}));
    EXPECT_EQ(rows.first(), b.drives.Drive());
    EXPECT_EQ(changes.count(), 1);

    // Relative names go from the current folder; ".." goes back.
    b.dirs.setDirectory("Alpha");
    EXPECT_EQ(QDir::currentPath(), top + "/Alpha");
    EXPECT_EQ(b.files.names(), QStringList{"in.mid"});
    b.dirs.setDirectory("..");
    EXPECT_EQ(b.files.Directory(), top);
    // One signal for each move that succeeded: to "top", to "Alpha" and back.
    EXPECT_EQ(changes.count(), 3);

    // Enter on a subfolder row opens it; a single click only highlights.
    b.dirs.show();
    // `rows` was read before the detour through "Alpha", but the browser is back in "top", so
    // "gamma" is the last row again.
    const int gammaRow = int(rows.size()) - 1;
    QTest::mouseClick(b.dirs.viewport(), Qt::LeftButton, {}, b.dirs.visualItemRect(b.dirs.item(gammaRow)).center());
    EXPECT_EQ(b.dirs.Directory(), top);
    QTest::keyClick(&b.dirs, Qt::Key_Return);
    settle(b.dirs);
    EXPECT_EQ(b.dirs.Directory(), top + "/gamma");
    EXPECT_EQ(QDir::currentPath(), top + "/gamma");
}

TEST_F(FolderBrowser, NamesThatAreNotUtf8AreListedAndOpenWithTheirBytes)
{
    // Made with the system's calls: any bytes form a name.
    const QByteArray top = QFile::encodeName(make("archive", {}));
    const QByteArray folder = top + "/\xC7\xE1\xDD\xC7\xCA\xCD\xC9"; // Arabic Windows code page
    // The byte E9 followed by a dot is not valid UTF-8, so the shown name carries U+FFFD in its
    // place and cannot be turned back into the name on disk.
    const QByteArray latin1 = "caf\xE9.mp3";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    for (const QByteArray &name : {latin1, QByteArray("ok.MP3")})
        ::close(::open((folder + '/' + name).constData(), O_CREAT | O_WRONLY, 0600));
    // Links that lead nowhere: one of them is likely the last entry read.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(::symlink("missing", (folder + "/gone" + QByteArray::number(i) + ".mp3").constData()), 0);

    Browser b;
    b.dirs.setDirectory(QFile::decodeName(top));
    // The current row is the open folder itself: with 5 rows it is row 3, and row 4 is the
    // subfolder.
    ASSERT_EQ(b.dirs.count() - b.dirs.currentRow(), 2); // the folder and its one subfolder
    b.dirs.setCurrentRow(b.dirs.count() - 1);
    EXPECT_TRUE(b.dirs.currentItem()->text().contains(QChar::ReplacementCharacter));
    QTest::keyClick(&b.dirs, Qt::Key_Return);
    settle(b.dirs);

    EXPECT_EQ(b.dirs.nativeDirectory(), folder);
    EXPECT_EQ(b.files.nativeDirectory(), folder);
    char cwd[4096];
    // Asked of the system directly, since QDir::currentPath() returns decoded text, in which the
    // bytes to be compared are lost.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(QByteArray(cwd), folder);
    // Of the 32 entries the 30 dangling links drop out.
    ASSERT_EQ(b.files.names().size(), 2);
    EXPECT_EQ(b.files.nativeFilePaths(), (QList<QByteArray>{folder + '/' + latin1, folder + "/ok.MP3"}));
    EXPECT_TRUE(b.files.nativeFileName().isEmpty());
    b.files.setCurrentRow(0);
    EXPECT_EQ(b.files.nativeFileName(), folder + '/' + latin1);
    EXPECT_TRUE(b.files.FileName().endsWith(QStringLiteral("caf\uFFFD.mp3")));
    b.files.setCurrentRow(1);
    EXPECT_EQ(b.files.nativeFileName(), folder + "/ok.MP3");
    EXPECT_EQ(b.files.FileName(), QFile::decodeName(folder) + "/ok.MP3");

    // A folder whose only entry leads nowhere opens, empty.
    const QString lonely = make("lonely", {});
    // Looking up this entry fails, which must not be taken for a failure to read the folder:
    // setDirectory() would then throw.
    ASSERT_EQ(::symlink("missing", QFile::encodeName(lonely + "/last.mp3").constData()), 0);
    b.dirs.setDirectory(lonely);
    EXPECT_EQ(b.files.Directory(), lonely);
    EXPECT_EQ(b.files.count(), 0);
}

TEST_F(FolderBrowser, SameFolderIsNotReadAgain)
{
    const QString dir = make("same", {"a.mp3"});
    Browser b;
    b.dirs.setDirectory(dir);
    QSignalSpy changes(&b.dirs, &DirectoryListBox::Change);
    // Created after the folder was read, so it would show up in the names if any of the moves
    // below read it again.
    touch(dir + "/late.mp3");
    // Four spellings of the folder already open; they must be resolved before they are compared
    // with it.
    for (const QString &again : {dir, QString("."), dir + "/", dir + "/../same"})
        b.dirs.setDirectory(again);
    EXPECT_EQ(b.files.names(), QStringList{"a.mp3"});
    EXPECT_EQ(changes.count(), 0);
}

// `target` goes to setDirectory() as it stands, relative or absolute; `err` is the errno whose
// text the exception must carry.
struct FailedMove {
    QString target;
    int err;
};

// Every failed move throws the system's text and leaves the browser, the
// selection and the current directory as they were.
void expectFailedMovesChangeNothing(const QString &dir, const std::vector<FailedMove> &moves)
{
    // Takes a picture of the state, then compares it after each move. `dir` needs at least one
    // file that matches the mask, so that row 0 exists and a lost selection is noticed.
    Browser b;
    b.dirs.setDirectory(dir);
    b.files.setCurrentRow(0);
    const QStringList rows = rowTexts(b.dirs);
    const QStringList names = b.files.names();
    const QString selected = b.files.FileName();
    const QString drive = b.drives.currentText();
    QSignalSpy changes(&b.dirs, &DirectoryListBox::Change);

    for (const FailedMove &m : moves) {
        SCOPED_TRACE(m.target.toStdString());
        try {
            b.dirs.setDirectory(m.target);
            // Reached only when setDirectory() returns without throwing.
            ADD_FAILURE() << "no error";
        } catch (const EInOutError &e) {
            EXPECT_STREQ(e.what(), std::strerror(m.err));
        }
        EXPECT_EQ(b.dirs.Directory(), dir);
        EXPECT_EQ(rowTexts(b.dirs), rows);
        EXPECT_EQ(b.files.Directory(), dir);
        EXPECT_EQ(b.files.names(), names);
        EXPECT_EQ(b.files.FileName(), selected);
        EXPECT_EQ(QDir::currentPath(), dir);
        EXPECT_EQ(b.drives.currentText(), drive);
    }
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(FolderBrowser, FailedMoveChangesNothingAndThrowsTheSystemText)
{
    const QString dir = make("here", {"h.mp3", "plain.mp3"});
    // The relative "missing" starts from `dir`, the current directory by then. The last two differ
    // in where the plain file stands: at the end of the path, or in its middle.
    expectFailedMovesChangeNothing(dir,
                                   {{dir + "/missing", ENOENT},
                                    {"missing", ENOENT},
                                    {dir + "/plain.mp3", ENOTDIR},
                                    {dir + "/plain.mp3/x", ENOTDIR}});
}

TEST_F(FolderBrowser, FolderWithoutPermissionChangesNothing)
{
    RUN_AS_UNPRIVILEGED_USER(); // root enters and reads every folder
    const QString dir = make("perm", {"h.mp3", "locked/", "unreadable/"});
    const QByteArray locked = QFile::encodeName(dir + "/locked");
    const QByteArray unreadable = QFile::encodeName(dir + "/unreadable");
    ::chmod(locked.constData(), 0600);     // listable, not enterable
    ::chmod(unreadable.constData(), 0300); // enterable, not listable
    // The two fail at different steps: the first cannot be entered, the second can but fails when
    // it is listed. So entering alone must not yet change anything. The modes are restored
    // afterwards so that the temporary tree can be removed.
    expectFailedMovesChangeNothing(dir, {{dir + "/locked", EACCES}, {dir + "/unreadable", EACCES}});
    ::chmod(locked.constData(), 0700);
    ::chmod(unreadable.constData(), 0700);
}

TEST_F(FolderBrowser, ChoosingADriveMovesToItsMountPointOrKeepsTheFolder)
{
    const QString dir = make("d", {});
    Browser b;
    b.dirs.setDirectory(dir);

    std::vector<int> failures;
    // A move made by the user reports its errno here, where setDirectory() called by the program
    // throws.
    b.dirs.setFailureReport([&](int err) { failures.push_back(err); });

    // A drive that went away meanwhile: the error is reported, the box
    // keeps the drive chosen, the folder list its folder.
    b.drives.addItem("gone", root + "/unmounted");
    const int gone = b.drives.count() - 1;
    b.drives.setCurrentIndex(gone);
    // QComboBox sends activated() only for a choice made by the user, not for setCurrentIndex(),
    // so the test sends it itself.
    emit b.drives.activated(gone);
    settle(b.dirs);
    EXPECT_EQ(failures, std::vector<int>{ENOENT});
    EXPECT_EQ(b.drives.currentIndex(), gone);
    EXPECT_EQ(b.dirs.Directory(), dir);
    EXPECT_EQ(QDir::currentPath(), dir);

    b.drives.setCurrentIndex(0);
    emit b.drives.activated(0);
    settle(b.dirs);
    // Still the one failure from before: the successful move reported nothing.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(b.drives.Drive(), "/");
    EXPECT_EQ(b.dirs.Directory(), "/");
    EXPECT_EQ(b.files.Directory(), "/");
    EXPECT_EQ(QDir::currentPath(), "/");
    EXPECT_EQ(rowTexts(b.dirs).first(), "/");
}

class FileListClicks : public FolderBrowser {
protected:
    void SetUp() override
    {
        // Must come first, as make() needs the root that it sets.
        FolderBrowser::SetUp();
        // In the list's order: ab, abc, B, ba, c. The shared beginnings let one more key either
        // stay on an entry or move on.
        dir = make("k", {"ab.mp3", "abc.mp3", "B.mp3", "ba.mp3", "c.mp3"});
        list.setMask("*.MP3");
        list.setDirectory(dir);
        FileListBoxTester::setClock(list, [this] { return now; });
        // High enough for five rows to leave blank space below, which the click at y = 290 relies
        // on.
        list.resize(200, 300);
        list.show();
        // Connected last, so that filling the list is not counted.
        clicks = std::make_unique<QSignalSpy>(&list, &FileListBox::OnClick);
    }
    // The part after the last slash; empty when nothing is selected.
    QString selected() const { return list.FileName().section('/', -1); }
    void type(const char *text, qint64 at)
    {
        // The clock is set before the keys are sent, so all characters of one call carry the same
        // time.
        now = at;
        QTest::keyClicks(&list, text);
    }
    QString dir;
    FileListBox list;
    qint64 now = 0;
    std::unique_ptr<QSignalSpy> clicks;
};

TEST_F(FileListClicks, MouseClicksRaiseEvenOnTheSelectedEntry)
{
    const QPoint second = list.visualItemRect(list.item(1)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(clicks->count(), 2);
    EXPECT_EQ(selected(), "abc.mp3");
    // Ctrl+click does not deselect; the right button neither selects nor clicks.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, second);
    EXPECT_EQ(selected(), "abc.mp3");
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, list.visualItemRect(list.item(0)).center());
    EXPECT_EQ(selected(), "abc.mp3");
    // The third is the Ctrl+click: it raises the signal although the selection stays.
    EXPECT_EQ(clicks->count(), 3);
    // Below the last entry: nothing.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(5, 290));
    EXPECT_EQ(clicks->count(), 3);
}

TEST_F(FileListClicks, NavigationKeysRaiseWhenTheSelectionMoves)
{
    // Each step starts from the selection the previous one left, and `clicks` is the running
    // total, so the order of the rows matters.
    const struct {
        Qt::Key key;
        const char *selected;
        int clicks;
    } steps[] = {
        {Qt::Key_Down, "ab.mp3", 1}, // nothing selected: the first entry
        {Qt::Key_Down, "abc.mp3", 2},   {Qt::Key_End, "c.mp3", 3},     {Qt::Key_End, "c.mp3", 3}, // already there
        {Qt::Key_Down, "c.mp3", 3},     {Qt::Key_Up, "ba.mp3", 4},     {Qt::Key_Home, "ab.mp3", 5},
        {Qt::Key_PageDown, "c.mp3", 6}, {Qt::Key_PageUp, "ab.mp3", 7}, {Qt::Key_Backspace, "ab.mp3", 7},
    };
    for (const auto &s : steps) {
        QTest::keyClick(&list, s.key);
        EXPECT_EQ(selected(), s.selected) << s.key;
        EXPECT_EQ(clicks->count(), s.clicks) << s.key;
    }
}

TEST_F(FileListClicks, TypeAheadGathersKeysLessThan500msApart)
{
    // The gap is measured from the previous key, not from the first: "C" at 599 still joins
    // because 599 - 100 = 499, while "b" at 1099 is 500 after it and starts anew. A key without a
    // match counts too: "c" at 1799 is 499 after "x". Measured from "a" at 1200 it would be 599, a
    // new search that selects "c.mp3".
    const struct {
        const char *text;
        qint64 at;
        const char *selected;
        int clicks;
    } steps[] = {
        {"a", 0, "ab.mp3", 1},    {"b", 100, "ab.mp3", 2},  // "ab": same entry, raised again
        {"C", 599, "abc.mp3", 3},                           // "abc", ignoring case
        {"b", 1099, "B.mp3", 4},                            // 500 ms later: a new search
        {"a", 1200, "ba.mp3", 5}, {"x", 1300, "ba.mp3", 5}, // "bax": no match, nothing
        {"c", 1799, "ba.mp3", 5},                           // still gathering: "baxc"
        {"c", 2400, "c.mp3", 6},
    };
    for (const auto &s : steps) {
        type(s.text, s.at);
        EXPECT_EQ(selected(), s.selected) << s.text << " at " << s.at;
        EXPECT_EQ(clicks->count(), s.clicks) << s.text << " at " << s.at;
    }
}

TEST_F(FileListClicks, ReReadingRaisesNothingAndEmptyListsStayQuiet)
{
    type("b", 0);
    ASSERT_EQ(clicks->count(), 1);
    const QString other = make("empty", {"notes.txt"});
    // Drops the selection made by "b" and must do so without a signal.
    list.setDirectory(other);
    list.setMask("*.MID;*.MP3");
    EXPECT_EQ(list.count(), 0);
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Down, Qt::Key_End})
        QTest::keyClick(&list, key);
    // Far beyond the 500 ms, so "n" is a search of its own. It would fit "notes.txt", which the
    // mask keeps out of the list.
    type("n", 5000);
    EXPECT_EQ(list.FileName(), QString());
    // The one click is that of the "b" at the start.
    EXPECT_EQ(clicks->count(), 1);
}

} // namespace

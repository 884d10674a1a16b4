// Filling the play list from the folder browser, and the default folder.
#include "WindowFixture.h"
#include "support/ListingLatch.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace windowtest;

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

class FilePickingTest : public WindowTest {
protected:
    QTemporaryDir tmp;
    QString folder; // with capitals and Arabic letters in its name

    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.path() + QString::fromUtf8("/Coran تلاوات");
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char *name : {"b.MID", "A.mp3", "c.MP3", "سورة Ya.mp3", ".hidden.mp3", "notes.txt"})
            touch(folder + u'/' + QString::fromUtf8(name));
        created();
        ui(w)->DirectoryListBox1->setDirectory(folder);
    }
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < ui(w)->ListBox1->count(); ++i)
            out << ui(w)->ListBox1->itemText(i);
        return out;
    }
};

TEST_F(FilePickingTest, AddAllAppendsEveryListedFileLowerCasedWithItsRealPath)
{
    ui(w)->Button2->setEnabled(false);
    ui(w)->N1->setEnabled(true);
    ui(w)->Button1->click();
    const QString lower = playlist::lowerCased(folder);
    const QStringList expected{lower + "/a.mp3", lower + "/b.mid", lower + "/c.mp3",
                               lower + QString::fromUtf8("/سورة ya.mp3")};
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(realPath(ui(w)->ListBox1, 1), folder + "/b.MID");
    EXPECT_EQ(realPath(ui(w)->ListBox1, 3), folder + QString::fromUtf8("/سورة Ya.mp3"));
    EXPECT_TRUE(ui(w)->Button2->isEnabled());
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    // Twice: every file again, in the same order, after the first run.
    ui(w)->Button1->click();
    EXPECT_EQ(entries(), expected + expected);
}

// An add that appends nothing changes nothing: after remove-all, add-all on
// an empty folder neither throws the undo away nor offers a start of an
// empty list.
TEST_F(FilePickingTest, AddAllOnAnEmptyFolderChangesNothing)
{
    ui(w)->Button1->click();
    ui(w)->Supprimertouslesfichiers1->trigger();
    ASSERT_TRUE(ui(w)->N1->isEnabled());
    ASSERT_FALSE(ui(w)->Button2->isEnabled());
    const QString empty = tmp.path() + "/empty";
    ASSERT_TRUE(QDir().mkpath(empty));
    ui(w)->DirectoryListBox1->setDirectory(empty);
    ui(w)->Button1->click();
    EXPECT_EQ(ui(w)->ListBox1->count(), 0);
    EXPECT_FALSE(ui(w)->Button2->isEnabled());
    EXPECT_TRUE(ui(w)->N1->isEnabled());
    ui(w)->N1->trigger();
    EXPECT_EQ(ui(w)->ListBox1->count(), 4);
}

TEST_F(FilePickingTest, ClickingAFileAppendsItEachTime)
{
    ui(w)->N1->setEnabled(true);
    ui(w)->FileListBox1->setCurrentRow(2);
    emit ui(w)->FileListBox1->OnClick();
    emit ui(w)->FileListBox1->OnClick();
    const QString entry = playlist::lowerCased(folder) + "/c.mp3";
    EXPECT_EQ(entries(), (QStringList{entry, entry}));
    EXPECT_EQ(realPath(ui(w)->ListBox1, 0), folder + "/c.MP3");
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    // A click event with nothing selected appends nothing.
    ui(w)->FileListBox1->setCurrentRow(-1);
    ui(w)->FileListBox1->clearSelection();
    ASSERT_TRUE(ui(w)->FileListBox1->FileName().isEmpty());
    emit ui(w)->FileListBox1->OnClick();
    EXPECT_EQ(ui(w)->ListBox1->count(), 2);
}

TEST_F(FilePickingTest, ThePlayerGetsTheRealPath)
{
    ui(w)->Button1->click();
    mci.clearLog();
    start();
    EXPECT_EQ(opens().back(), "open auto " + (folder + "/A.mp3").toStdString());
    EXPECT_EQ(title(), QStringLiteral("(1/4) A.MP3"));
}

// Names that are not UTF-8 (archives from older machines: a Latin-1 "é",
// Arabic in the Windows code page) reach the player as the file system's
// bytes, through the click, the add-all, a removal and the undo; only the
// shown text has replacement characters.
TEST_F(FilePickingTest, NamesThatAreNotUtf8ReachThePlayerAsTheirBytes)
{
    const QByteArray dir = QFile::encodeName(tmp.path()) + "/old";
    ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    const QByteArray latin1 = dir + "/Caf\xE9.mp3", cp1256 = dir + "/\xD3\xE6\xD1\xC9.mp3";
    for (const QByteArray &name : {latin1, cp1256})
        ASSERT_EQ(::close(::open(name.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    ui(w)->DirectoryListBox1->setDirectory(QFile::decodeName(dir));
    ASSERT_EQ(ui(w)->FileListBox1->count(), 2);

    ui(w)->Button1->click();
    ui(w)->FileListBox1->setCurrentRow(1);
    emit ui(w)->FileListBox1->OnClick();
    // "Caf\uFFFD" sorts before "\uFFFD\uFFFD\uFFFD\uFFFD"; the click adds the second.
    const std::vector<std::string> all{latin1.toStdString(), cp1256.toStdString(), cp1256.toStdString()};
    EXPECT_EQ(realPaths(ui(w)->ListBox1), all);
    EXPECT_TRUE(ui(w)->ListBox1->itemText(1).contains(QChar::ReplacementCharacter));

    ui(w)->ListBox1->setSelected(0, true);
    ui(w)->Supprimerlefichierslectionn1->trigger();
    ui(w)->N1->trigger();
    EXPECT_EQ(realPaths(ui(w)->ListBox1), all);

    mci.clearLog();
    start();
    playToEnd();
    EXPECT_THAT(opens(), testing::ElementsAre("open seq", "open auto " + all[0], "open auto " + all[1]));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A drive on a share that does not answer: the window goes on answering
// while its folder is read, everything keeps showing the folder before (an
// add takes that folder's files), and the drive box, the folder list, the
// file list and the current directory move together once it has been read.
class StalledShareTest : public FilePickingTest {
protected:
    QString share;
    int shareDrive = -1;

    void SetUp() override
    {
        FilePickingTest::SetUp();
        share = tmp.path() + "/share";
        ASSERT_TRUE(QDir().mkpath(share + "/inner"));
        touch(share + "/s.mp3");
        // The share as a drive of its own.
        ui(w)->DriveComboBox1->addItem(QStringLiteral("share"), share);
        shareDrive = ui(w)->DriveComboBox1->count() - 1;
    }
    void chooseTheShare()
    {
        ui(w)->DriveComboBox1->setCurrentIndex(shareDrive);
        emit ui(w)->DriveComboBox1->activated(shareDrive);
    }
    // Everything shows `dir`; the drive box shows `drive`.
    void expectShown(const QString &dir, const QString &drive)
    {
        EXPECT_EQ(ui(w)->DirectoryListBox1->Directory(), dir);
        EXPECT_EQ(ui(w)->FileListBox1->Directory(), dir);
        EXPECT_EQ(ui(w)->DriveComboBox1->Drive(), drive);
    }
};

TEST_F(StalledShareTest, TheWindowAnswersWhileAFolderIsReadAndEverythingMovesOnceItIsRead)
{
    const QString drive = ui(w)->DriveComboBox1->Drive();
    QStringList seenAtChange;
    QObject::connect(ui(w)->DirectoryListBox1, &platform::DirectoryListBox::Change, w.get(), [&] {
        seenAtChange = {ui(w)->DirectoryListBox1->Directory(), ui(w)->FileListBox1->Directory(),
                        ui(w)->DriveComboBox1->Drive()};
    });
    testsupport::ListingLatch latch(QFile::encodeName(share));
    chooseTheShare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return latch.held() >= 1; }, 20000));
    bool answered = false;
    QTimer::singleShot(0, w.get(), [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));

    expectShown(folder, drive);
    EXPECT_EQ(QDir::currentPath(), folder);
    ui(w)->Button1->click(); // add all
    EXPECT_EQ(entries().size(), 4);
    EXPECT_TRUE(realPath(ui(w)->ListBox1, 0).startsWith(folder + "/"));

    latch.release();
    settleFiles();
    EXPECT_EQ(seenAtChange, (QStringList{share, share, share}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir::currentPath() == share; }, 20000));
    EXPECT_EQ(ui(w)->FileListBox1->names(), QStringList{"s.mp3"});
    EXPECT_EQ(latch.heldOnOwnThread(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A folder not read in time fails as one that cannot be entered: the
// system's input/output error, the drive box keeping the drive just chosen,
// the rest as it was, also when the share answers later. A later move does
// not wait for the stalled one.
TEST_F(StalledShareTest, AFolderNotReadInTimeFailsWithTheInputOutputErrorAndTheDriveBoxKeepsTheDrive)
{
    const testsupport::FileJobLimit limit(std::chrono::milliseconds(100));
    testsupport::ListingLatch latch(QFile::encodeName(share));
    QSignalSpy changes(ui(w)->DirectoryListBox1, &platform::DirectoryListBox::Change);
    chooseTheShare();
    settleFiles();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), std::string(std::strerror(EIO)) + "."); // as for EIO itself
    expectShown(folder, share);
    EXPECT_EQ(QDir::currentPath(), folder);

    const QString empty = tmp.path() + "/empty";
    ASSERT_TRUE(QDir().mkpath(empty));
    ui(w)->DirectoryListBox1->openFromEvent(QFile::encodeName(empty));
    settleFiles();
    EXPECT_EQ(ui(w)->DirectoryListBox1->Directory(), empty);

    latch.release();
    QTest::qWait(100); // a late answer, should it be delivered, would come now
    EXPECT_EQ(ui(w)->DirectoryListBox1->Directory(), empty);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// At start-up a default folder not read in time is a missing one.
TEST_F(WindowTest, ADefaultFolderNotReadInTimeIsReportedMissing)
{
    const testsupport::FileJobLimit limit(std::chrono::milliseconds(100));
    testsupport::ListingLatch latch(QFile::encodeName(TFormReadAudio::DefaultFolder()));
    create();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("المجلد غير موجود"));
    EXPECT_GE(latch.held(), 1);
}

TEST_F(WindowTest, TheBrowserOpensTheDefaultFolderAtActivation)
{
    const QString folder = TFormReadAudio::DefaultFolder();
    ASSERT_FALSE(QDir(folder).exists()) << "left over from another run";
    ASSERT_TRUE(QDir().mkpath(folder));
    touch(folder + "/001.mp3");
    create();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ui(w)->FileListBox1->names(), QStringList{"001.mp3"});
    // The current directory follows on a thread of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir::currentPath() == QDir(folder).canonicalPath(); }, 20000));
    w.reset();
    QDir::setCurrent(savedCwd);
    QDir(QCoreApplication::applicationDirPath() + "/Data").removeRecursively();
}

} // namespace

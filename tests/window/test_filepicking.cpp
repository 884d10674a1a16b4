// Filling the play list from the folder browser, and the default folder.
#include "WindowFixture.h"

#include <QFile>
#include <QTemporaryDir>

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

TEST_F(WindowTest, TheBrowserOpensTheDefaultFolderAtActivation)
{
    const QString folder = TFormReadAudio::DefaultFolder();
    ASSERT_FALSE(QDir(folder).exists()) << "left over from another run";
    ASSERT_TRUE(QDir().mkpath(folder));
    touch(folder + "/001.mp3");
    create();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ui(w)->FileListBox1->names(), QStringList{"001.mp3"});
    EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
    w.reset();
    QDir::setCurrent(savedCwd);
    QDir(QCoreApplication::applicationDirPath() + "/Data").removeRecursively();
}

} // namespace

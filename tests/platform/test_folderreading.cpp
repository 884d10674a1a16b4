// Folder reading on folders the tests make themselves: links that lead
// nowhere, link loops and names that are not UTF-8 (git cannot hold every
// such name, so no fixture folder carries them).
#include "platform/files/FolderReading.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FolderContent;
using platform::FolderName;

namespace {

// Entries of a test folder, made with the system's calls so that any bytes
// can form a name.
class Folder {
public:
    Folder()
        : path_(QFile::encodeName(QDir(tmp_.path()).canonicalPath()))
    {
    }
    QByteArray path() const { return path_; }
    QByteArray sub(const QByteArray &name)
    {
        const QByteArray p = path_ + '/' + name;
        EXPECT_EQ(::mkdir(p.constData(), 0700), 0) << p.constData();
        return p;
    }
    void file(const QByteArray &dir, const QByteArray &name)
    {
        const int fd = ::open((dir + '/' + name).constData(), O_CREAT | O_WRONLY, 0600);
        EXPECT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    void link(const QByteArray &dir, const QByteArray &name, const QByteArray &target)
    {
        EXPECT_EQ(::symlink(target.constData(), (dir + '/' + name).constData()), 0) << name.constData();
    }

private:
    QTemporaryDir tmp_;
    QByteArray path_;
};

QList<QByteArray> natives(const QList<FolderName> &names)
{
    QList<QByteArray> out;
    for (const FolderName &n : names)
        out.append(n.native);
    return out;
}

TEST(FolderReading, LinksThatLeadNowhereAreLeftOutWithoutFailingTheFolder)
{
    Folder f;
    // Folders holding nothing but such links: whatever the order the file
    // system gives, one of them is the last entry read.
    const QByteArray onlyDangling = f.sub("dangling");
    f.link(onlyDangling, "gone.mp3", "nowhere.mp3");
    const QByteArray onlyLoop = f.sub("loop");
    f.link(onlyLoop, "a.mp3", "b.mp3");
    f.link(onlyLoop, "b.mp3", "a.mp3");
    // Playable files among many dangling links.
    const QByteArray mixed = f.sub("mixed");
    f.file(mixed, "001.mp3");
    f.file(mixed, "002.mid");
    f.sub("mixed/Sub");
    f.link(mixed, "SubLink", "Sub");
    f.link(mixed, "link.mp3", "001.mp3");
    for (int i = 0; i < 50; ++i)
        f.link(mixed, "gone" + QByteArray::number(i) + ".mp3", "missing/x.mp3");
    f.link(mixed, "self.mp3", "self.mp3");

    const struct {
        QByteArray dir;
        QList<QByteArray> files, dirs;
    } cases[] = {
        {onlyDangling, {}, {}},
        {onlyLoop, {}, {}},
        {mixed, {"001.mp3", "002.mid", "link.mp3"}, {"Sub", "SubLink"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir.constData());
        FolderContent content;
        EXPECT_EQ(platform::readFolder(c.dir, true, content), 0);
        platform::sortIgnoringCase(content.files);
        platform::sortIgnoringCase(content.dirs);
        EXPECT_EQ(natives(content.files), c.files);
        EXPECT_EQ(natives(content.dirs), c.dirs);
    }
    // The folder's own failure is still reported.
    FolderContent none;
    EXPECT_EQ(platform::readFolder(f.path() + "/absent", true, none), ENOENT);
    EXPECT_EQ(platform::readFolder(mixed + "/001.mp3", true, none), ENOTDIR);
}

TEST(FolderReading, NamesThatAreNotUtf8KeepTheirBytes)
{
    Folder f;
    const QByteArray latin1 = "caf\xE9.mp3";                  // "café" in Latin-1
    const QByteArray cp1256 = "\xC7\xE1\xDD\xC7\xCA\xCD\xC9"; // "الفاتحة" in the Arabic Windows code page
    const QByteArray utf8 = QString::fromUtf8("ياسين.mp3").toUtf8();
    f.file(f.path(), latin1);
    f.file(f.path(), utf8);
    f.sub(cp1256);

    FolderContent content;
    ASSERT_EQ(platform::readFolder(f.path(), true, content), 0);
    platform::sortIgnoringCase(content.files);
    EXPECT_EQ(natives(content.files), (QList<QByteArray>{latin1, utf8}));
    ASSERT_EQ(content.dirs.size(), 1);
    EXPECT_EQ(content.dirs.first().native, cp1256);
    // Shown with replacement characters where the bytes are no UTF-8.
    EXPECT_TRUE(content.files.first().text.startsWith("caf"));
    EXPECT_TRUE(content.files.first().text.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(content.files.last().text, QString::fromUtf8("ياسين.mp3"));

    // Such a folder resolves to its own bytes, from its parent too.
    EXPECT_EQ(platform::resolveFolder(cp1256, f.path()), f.path() + '/' + cp1256);
    EXPECT_EQ(platform::resolveFolder(f.path() + '/' + cp1256 + "/..", {}), f.path());
}

TEST(FolderReading, AFoldersAudioFilesAreListedAsTheFileListShowsThemInTheirBytes)
{
    Folder f;
    const QByteArray music = f.sub("music");
    for (const QByteArray &name : {QByteArray("b.mp3"), QByteArray("A.MID"), QByteArray("caf\xE9.Mp3"),
                                   QByteArray(".hidden.mp3"), QByteArray("notes.txt"), QByteArray("x.midi")})
        f.file(music, name);
    f.sub("music/folder.mp3");

    QList<QByteArray> paths{"/before"};
    const platform::FileMask audio(QString::fromLatin1(platform::AudioFileMask));
    EXPECT_EQ(platform::listFolderFiles(music, audio, paths), 0);
    EXPECT_EQ(paths, (QList<QByteArray>{"/before", music + "/A.MID", music + "/b.mp3", music + "/caf\xE9.Mp3"}));

    EXPECT_EQ(platform::listFolderFiles(f.path() + "/absent", audio, paths), ENOENT);
    EXPECT_EQ(paths.size(), 4);
    // "*.*" is every file, a name without a dot included.
    EXPECT_TRUE(platform::FileMask().matches(QStringLiteral("noext")));
    EXPECT_FALSE(audio.matches(QStringLiteral("x.mp3.txt")));
}

TEST(FolderReading, ResolvingAFolderThrowsTheSystemText)
{
    Folder f;
    f.file(f.path(), "plain.mp3");
    const struct {
        QByteArray path;
        int err;
    } cases[] = {{"missing", ENOENT}, {"plain.mp3/x", ENOTDIR}};
    for (const auto &c : cases) {
        try {
            platform::resolveFolder(c.path, f.path());
            ADD_FAILURE() << c.path.constData();
        } catch (const platform::EInOutError &e) {
            EXPECT_STREQ(e.what(), std::strerror(c.err)) << c.path.constData();
        }
    }
    EXPECT_EQ(platform::joinPath("/", "x.mp3"), "/x.mp3");
    EXPECT_EQ(platform::joinPath("/a", "x.mp3"), "/a/x.mp3");
}

} // namespace

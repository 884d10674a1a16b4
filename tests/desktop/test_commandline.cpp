// The command line: GNU options, names as bytes, and the files the names
// stand for.
#include "DesktopSupport.h"

#include "app/desktop/CommandLine.h"
#include "platform/files/FolderReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QProcess>

using desktop::CommandLine;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

using Args = QList<QByteArray>;

// Puts a program name in front, as in argv, so that the tests list only what the user would type.
CommandLine parse(Args args)
{
    args.prepend("/usr/bin/ondrivel");
    return desktop::parseCommandLine(args);
}

std::string text(const QString &s)
{
    return s.toStdString();
}

} // namespace

TEST(CommandLine, OptionsFollowGnuConventions)
{
    const CommandLine version = parse({"--version"});
    EXPECT_EQ(version.action, CommandLine::Action::Version);
    EXPECT_EQ(text(version.output), "ondrivel " ONDRIVEL_VERSION "\n");

    // The last case has a file name and both options: the help wins over a --version that comes
    // after it.
    for (const Args &args : {Args{"--help"}, Args{"-h"}, Args{"a.mp3", "--help", "--version"}}) {
        const CommandLine help = parse(args);
        EXPECT_EQ(help.action, CommandLine::Action::Help);
        EXPECT_THAT(text(help.output), StartsWith("Usage: ondrivel [OPTION]... [FILE|FOLDER]...\n"));
        EXPECT_THAT(text(help.output), HasSubstr("--version"));
    }

    // The error drops the names as well, even "a.mp3", which stood before the bad option.
    const CommandLine wrong = parse({"a.mp3", "--bogus"});
    EXPECT_EQ(wrong.action, CommandLine::Action::UsageError);
    EXPECT_EQ(text(wrong.output), "ondrivel: Unknown option 'bogus'.\nTry 'ondrivel --help' for more information.\n");
    EXPECT_THAT(wrong.names, IsEmpty());
}

TEST(CommandLine, AWrongOptionIsToldWithoutADisplay)
{
    // Only an option the toolkit might take keeps the error for later.
    const struct {
        Args args;
        bool toolkit;
    } cases[] = {
        {{"--bogus"}, false},
        {{"a.mp3", "-x"}, false},
        {{"-platform", "offscreen", "--bogus"}, true},
        {{"--display=:1", "--bogus"}, true},
        {{"--style", "fusion"}, true},
        {{"--", "-display", "--bogus"}, false},
        {{"-", "display"}, false},
    };
    for (const auto &c : cases) {
        Args args = c.args;
        args.prepend("/usr/bin/ondrivel");
        EXPECT_EQ(desktop::mayHoldToolkitOptions(args), c.toolkit) << args.join(' ').constData();
    }

    // The program itself, with no display at all: the usage text, status 2.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ONDRIVEL_PROGRAM), {QStringLiteral("--bogus")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), desktop::UsageErrorStatus);
    EXPECT_EQ(program.readAllStandardError().toStdString(),
              "ondrivel: Unknown option 'bogus'.\nTry 'ondrivel --help' for more information.\n");
}

TEST(CommandLine, NamesAreKeptAsBytesInTheirOrder)
{
    // "-" is a name; after "--" everything is; a name need not be UTF-8.
    const CommandLine run = parse({"b.mp3", "-", "\xe9t\xe9.mid", "--", "-x.mp3", "--version"});
    EXPECT_EQ(run.action, CommandLine::Action::Run);
    EXPECT_THAT(run.names, ElementsAre("b.mp3", "-", "\xe9t\xe9.mid", "-x.mp3", "--version"));
    EXPECT_THAT(parse({}).names, IsEmpty());
}

TEST(CommandLine, NewWindowIsAnOptionAndTheHelpSaysSo)
{
    // The option may be mixed with names and is not one itself, but after "--" the same text is an
    // ordinary name.
    EXPECT_FALSE(parse({"a.mp3"}).newWindow);
    const CommandLine run = parse({"--new-window", "a.mp3"});
    EXPECT_EQ(run.action, CommandLine::Action::Run);
    EXPECT_TRUE(run.newWindow);
    EXPECT_THAT(run.names, ElementsAre("a.mp3"));
    EXPECT_THAT(parse({"--", "--new-window"}).names, ElementsAre("--new-window"));
    EXPECT_THAT(text(parse({"--help"}).output), HasSubstr("--new-window"));
}

TEST(CommandLine, RelativeNamesAreJoinedToTheCurrentFolder)
{
    // An absolute name and an empty one come back unchanged. The ".." is kept as it is, since
    // taking it out of the text would give another folder if the one before it were a link.
    EXPECT_THAT(desktop::absoluteNames({"a.mp3", "/x/y.mid", "../b", ""}, "/c"),
                ElementsAre("/c/a.mp3", "/x/y.mid", "/c/../b", ""));
    // A current folder of "/" must not lead to "//a.mp3".
    EXPECT_THAT(desktop::absoluteNames({"a.mp3"}, "/"), ElementsAre("/a.mp3"));
    // A URI of this machine is its path, whatever the current folder; any
    // other is left for the receiving side to refuse.
    EXPECT_THAT(
        desktop::absoluteNames({"file:///m/%E9t%E9.mp3", "file://localhost/m/a%20b.mid", "file://far/x.mp3",
                                "file:x.mp3", "http://h/a.mp3"},
                               "/c"),
        ElementsAre("/m/\xe9t\xe9.mp3", "/m/a b.mid", "file://far/x.mp3", "/c/file:x.mp3", "/c/http://h/a.mp3"));
}

class FilesFromNames : public ::testing::Test {
protected:
    desktoptest::ScratchDir tmp;
    const QByteArray &root = tmp.path;

    void SetUp() override
    {
        // music/: what the file list shows of it, in its order, is
        // A.MID, b.mp3, c.Mp3, link.mp3 (a link to a file).
        for (const char *name : {"music/b.mp3", "music/A.MID", "music/c.Mp3", "music/.hidden.mp3", "music/notes.txt",
                                 "x.midi", "music/nested/deep.mp3", "music/empty.mp3/", "\xe9t\xe9.mp3", "noext"})
            ASSERT_TRUE(desktoptest::touch(root + '/' + name)) << name;
        ASSERT_TRUE(QFile::link(path("music/b.mp3"), path("music/link.mp3")));
        ASSERT_TRUE(QFile::link(path("gone.mp3"), path("music/broken.mp3")));
        ASSERT_TRUE(QFile::link(path("music"), path("alias")));
    }
    QString path(const QByteArray &name) const { return QFile::decodeName(root + '/' + name); }
    desktop::FileList files(const QList<QByteArray> &names) { return desktop::filesFromNames(names, root); }
};

TEST_F(FilesFromNames, AFolderGivesItsMp3AndMidiFilesAsTheFileListShowsThem)
{
    const QByteArray music = root + "/music/";
    for (const QByteArray &name : {QByteArray("music"), QByteArray("music/"), QByteArray("alias"), root + "/music"}) {
        const desktop::FileList got = files({name});
        EXPECT_THAT(got.paths, ElementsAre(music + "A.MID", music + "b.mp3", music + "c.Mp3", music + "link.mp3"))
            << name.constData();
        EXPECT_THAT(got.messages, IsEmpty());
    }
    // A folder with no MP3 or MIDI file directly inside (an empty one; one
    // whose files are in a sub-folder) says so.
    const desktop::FileList empty = files({"music/empty.mp3"});
    EXPECT_THAT(empty.paths, IsEmpty());
    EXPECT_THAT(empty.messages,
                ElementsAre(QStringLiteral("المجلد لا يحتوي على ملفات MP3 أو MIDI: ")
                            + platform::isolated(QStringLiteral("music/empty.mp3"))));
    ASSERT_TRUE(desktoptest::touch(root + "/outer/inner/deep.mp3"));
    const desktop::FileList outer = files({"outer"});
    EXPECT_THAT(outer.paths, IsEmpty());
    EXPECT_EQ(outer.messages.size(), 1);
}

TEST_F(FilesFromNames, AFileIsTakenAloneAndInAFolderByTheSameRule)
{
    // What the browser's mask leaves out but a device plays, and what no
    // device plays, in a folder of their own.
    for (const char *name : {"kinds/a.rmi", "kinds/b.MIDI", "kinds/c.wav", "kinds/d.mp3x"})
        ASSERT_TRUE(desktoptest::touch(root + '/' + name)) << name;
    const QByteArray kinds = root + "/kinds/";
    EXPECT_THAT(files({"kinds"}).paths, ElementsAre(kinds + "a.rmi", kinds + "b.MIDI"));
    EXPECT_THAT(files({"kinds/a.rmi", "kinds/b.MIDI"}).paths, ElementsAre(kinds + "a.rmi", kinds + "b.MIDI"));
    const desktop::FileList refused = files({"kinds/c.wav", "kinds/d.mp3x"});
    EXPECT_THAT(refused.paths, IsEmpty());
    EXPECT_EQ(refused.messages.size(), 2);
}

TEST_F(FilesFromNames, AFileGivesItselfInItsRealFolder)
{
    const struct {
        QByteArray name;
        QByteArray path;
    } cases[] = {
        {"music/b.mp3", root + "/music/b.mp3"},
        {root + "/music/A.MID", root + "/music/A.MID"},
        {"x.midi", root + "/x.midi"},                 // not in the mask, but MIDI
        {"alias/c.Mp3", root + "/music/c.Mp3"},       // the folder's real path
        {"music/link.mp3", root + "/music/link.mp3"}, // a link keeps its name
        {"music/../\xe9t\xe9.mp3", root + "/\xe9t\xe9.mp3"},
    };
    for (const auto &c : cases) {
        const desktop::FileList got = files({c.name});
        EXPECT_THAT(got.paths, ElementsAre(c.path)) << c.name.constData();
        EXPECT_THAT(got.messages, IsEmpty());
    }
}

TEST_F(FilesFromNames, ANameThatGivesNothingHasOneMessageAndTheOthersStillCount)
{
    // The length is given because a plain C string would end at the NUL; the -1 leaves out the
    // literal's own terminator. Cut at the NUL, the name would be the existing music/b.mp3, so the
    // test shows that it is not shortened.
    const QByteArray withNul("music/b.mp3\0.x", sizeof "music/b.mp3\0.x" - 1);
    const desktop::FileList got = files(
        {"music/notes.txt", "missing.mp3", "music/c.Mp3", "noext", "music/broken.mp3", "", withNul, "music"});
    // One path from "music/c.Mp3" and four from "music". c.Mp3 is therefore in the list twice:
    // duplicates are kept, and the order is that of the names given.
    EXPECT_EQ(got.paths.size(), 5);
    EXPECT_EQ(got.paths.first(), root + "/music/c.Mp3");
    // Each name set apart from the Arabic around it, on one line.
    const auto i = [](const char *name) { return platform::isolated(QString::fromUtf8(name)); };
    // The messages follow the order of the names too. The empty name gets one like any other, and
    // the NUL is shown as U+2400.
    EXPECT_THAT(got.messages,
                ElementsAre(QStringLiteral("الملف ليس من نوع MP3 أو MIDI: ") + i("music/notes.txt"),
                            QStringLiteral("الملف غير موجود: ") + i("missing.mp3"),
                            QStringLiteral("الملف ليس من نوع MP3 أو MIDI: ") + i("noext"),
                            QStringLiteral("الملف غير موجود: ") + i("music/broken.mp3"),
                            QStringLiteral("الملف غير موجود: ") + i(""),
                            QStringLiteral("الملف غير موجود: ") + i("music/b.mp3\u2400.x")));
}

// A name that cannot be looked up for another reason than its absence (a
// loop of symbolic links) is told as the system tells it, not as missing.
TEST_F(FilesFromNames, ALoopOfLinksIsToldAsTheSystemTellsIt)
{
    ASSERT_TRUE(QFile::link(path("loop.mp3"), path("loop.mp3")));
    const desktop::FileList got = files({"loop.mp3"});
    EXPECT_THAT(got.paths, IsEmpty());
    EXPECT_THAT(got.messages,
                ElementsAre(QString::fromLocal8Bit(std::strerror(ELOOP)) + QStringLiteral(": ")
                            + platform::isolated(QStringLiteral("loop.mp3"))));
}

// The scheme may be in capitals, and the host may be empty or "localhost". What the URI gives is
// then treated like a typed path, so alias/ is resolved here too.
TEST_F(FilesFromNames, AFileUriIsTakenAsThePathItNames)
{
    const QByteArray uri = "file://" + root;
    const struct {
        QByteArray name;
        QByteArray path;
    } cases[] = {
        {uri + "/music/b.mp3", root + "/music/b.mp3"},
        {"FILE://localhost" + root + "/music/A.MID", root + "/music/A.MID"},
        {uri + "/%E9t%E9.mp3", root + "/\xe9t\xe9.mp3"}, // percent-encoded bytes, not UTF-8
        {uri + "/alias/c.Mp3", root + "/music/c.Mp3"},
    };
    for (const auto &c : cases) {
        const desktop::FileList got = files({c.name});
        EXPECT_THAT(got.paths, ElementsAre(c.path)) << c.name.constData();
        EXPECT_THAT(got.messages, IsEmpty());
    }
    // A folder can be named by URI as well and gives the same four files.
    EXPECT_THAT(files({uri + "/music"}).paths.size(), 4);
    // Another machine's file, and a missing one named by URI: one message each.
    const desktop::FileList refused = files({"file://far/music/b.mp3", uri + "/gone.mp3"});
    EXPECT_THAT(refused.paths, IsEmpty());
    EXPECT_THAT(
        refused.messages,
        ElementsAre(QStringLiteral("الملف ليس على هذا الجهاز: ") + platform::isolated("file://far/music/b.mp3"),
                    QStringLiteral("الملف غير موجود: ") + platform::isolated(QFile::decodeName(uri + "/gone.mp3"))));
}

TEST_F(FilesFromNames, ANameIsShownOnOneLineAndStillOpens)
{
    // Control characters are legal in a file name; the message shows each by
    // its symbol, the list gets the real bytes.
    const QByteArray odd = "line\none\ttab\x7f.mp3";
    // The file has to exist, so that finding it proves the real bytes were used and not the
    // symbols shown.
    ASSERT_TRUE(desktoptest::touch(root + '/' + odd));
    EXPECT_THAT(files({odd}).paths, ElementsAre(root + '/' + odd));
    // The second name holds U+0085 and U+2028 in UTF-8. Both can break a line but have no symbol
    // of their own, so each is shown as U+FFFD.
    const QStringList messages = files({"gone\r\n.mp3", "\xc2\x85x\xe2\x80\xa8.mp3"}).messages;
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0],
              QStringLiteral("الملف غير موجود: ") + platform::isolated(QStringLiteral("gone\u240d\u240a.mp3")));
    EXPECT_EQ(messages[1],
              QStringLiteral("الملف غير موجود: ") + platform::isolated(QStringLiteral("\ufffdx\ufffd.mp3")));
    // The symbols lie at U+2400 plus the character's code: newline 0x0A gives U+240A and tab 0x09
    // gives U+2409. Delete, 0x7F, is outside that row and has U+2421.
    EXPECT_EQ(platform::displayName(odd), QStringLiteral("line\u240aone\u2409tab\u2421.mp3"));
}

TEST(DisplayName, NoNameReordersWhatFollowsIt)
{
    // Embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069)
    // show as the replacement character, in order; Arabic's own marks stay.
    const struct {
        const char *name;
        QString shown;
    } cases[] = {
        {"abc\u202eRTL.mp3", QStringLiteral("abc\ufffdRTL.mp3")},
        {"\u202a\u202b\u202c\u202d.mp3", QStringLiteral("\ufffd\ufffd\ufffd\ufffd.mp3")},
        {"\u2066a\u2067b\u2068c\u2069.mid", QStringLiteral("\ufffda\ufffdb\ufffdc\ufffd.mid")},
        {"\u0633\u200f\u200e\u061c1.mp3", QStringLiteral("\u0633\u200f\u200e\u061c1.mp3")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::displayName(QByteArray(c.name)), c.shown) << c.name;
}

// Names the file system did not answer for: how many, and the first five,
// each on its line set apart from the Arabic around it; the rest counted.
TEST(UnansweredReport, GivesTheCountAndTheFirstFewNames)
{
    const auto name = [](int n) { return QStringLiteral("/share/%1.mp3").arg(n); };
    const auto lines = [&](int count, int shown) {
        QStringList out{QStringLiteral("القرص لا يستجيب، ولم يتم ضم %1 من الأسماء للقائمة:").arg(count)};
        for (int n = 1; n <= shown; ++n)
            out.append(platform::isolated(name(n)));
        return out;
    };
    const struct {
        int count;
        QStringList report;
    } cases[] = {
        {1, lines(1, 1)},
        {5, lines(5, 5)},
        {7, lines(7, 5) << QStringLiteral("… و2 أخرى")},
    };
    for (const auto &c : cases) {
        QStringList names;
        for (int n = 1; n <= c.count; ++n)
            names.append(name(n));
        EXPECT_EQ(platform::unansweredReport(names), c.report.join(u'\n')) << c.count;
    }
}

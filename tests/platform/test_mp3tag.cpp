// An MP3's tag: the title, artist and album its text frames name, in each
// version and encoding, and nothing from what cannot be read for certain.
#include "platform/files/Mp3Tag.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using platform::Mp3Tag;
using platform::mp3TagOf;
using platform::readMp3Tag;

namespace {

QByteArray syncSafe(quint32 n)
{
    QByteArray b;
    for (int shift = 21; shift >= 0; shift -= 7)
        b.append(char((n >> shift) & 0x7F));
    return b;
}

QByteArray bigEndian(quint32 n, int bytes)
{
    QByteArray b;
    for (int i = bytes - 1; i >= 0; --i)
        b.append(char((n >> (8 * i)) & 0xFF));
    return b;
}

// The unsynchronisation scheme: a zero after every 0xFF that a 0xE0 or
// higher, a zero or the end follows.
QByteArray unsynchronised(const QByteArray &b)
{
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); ++i) {
        out.append(b[i]);
        if (quint8(b[i]) == 0xFF && (i + 1 == b.size() || quint8(b[i + 1]) >= 0xE0 || b[i + 1] == 0))
            out.append('\0');
    }
    return out;
}

// A frame of a tag of version 2.`major`; `flags` are the two flag bytes
// (none in 2.2).
QByteArray frame(int major, const char *id, const QByteArray &body, quint16 flags = 0)
{
    if (major == 2)
        return QByteArray(id) + bigEndian(quint32(body.size()), 3) + body;
    const QByteArray size = major == 3 ? bigEndian(quint32(body.size()), 4) : syncSafe(quint32(body.size()));
    return QByteArray(id) + size + bigEndian(flags, 2) + body;
}

QByteArray tag(int major, const QByteArray &frames, quint8 flags = 0, int padding = 0)
{
    const QByteArray body = frames + QByteArray(padding, '\0');
    return QByteArray("ID3") + char(major) + '\0' + char(flags) + syncSafe(quint32(body.size())) + body;
}

QByteArray latin1(const char *text)
{
    return QByteArray(1, '\0') + text;
}
QByteArray utf8(const char *text)
{
    return QByteArray(1, '\3') + text;
}
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray b(1, '\1');
    b += littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        b.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return b;
}

const char Reciter[] = "\xd8\xb9\xd8\xa8\xd8\xaf \xd8\xa7\xd9\x84\xd8\xa8\xd8\xa7\xd8\xb3\xd8\xb7"; // عبد الباسط
const char Sura[] = "\xd8\xa7\xd9\x84\xd9\x81\xd8\xa7\xd8\xaa\xd8\xad\xd8\xa9";                     // الفاتحة

TEST(Mp3Tag, TextFramesGiveTheTitleTheArtistAndTheAlbum)
{
    const QString reciter = QString::fromUtf8(Reciter);
    // "ÿ" in UTF-16LE is 0xFF 0x00: unsynchronised, it gains a zero.
    const QByteArray withFF = utf16(QStringLiteral("\u00FFA"), true);
    const struct {
        const char *what;
        QByteArray bytes;
        const char *artist, *album;
        const char *title = "";
    } cases[] = {
        {"2.3, ASCII", tag(3, frame(3, "TPE1", latin1("Minshawi")) + frame(3, "TALB", latin1("Juz 30"))), "Minshawi",
         "Juz 30"},
        {"2.4, UTF-8", tag(4, frame(4, "TALB", utf8(Sura)) + frame(4, "TPE1", utf8(Reciter))), Reciter, Sura},
        {"2.4, a title alone", tag(4, frame(4, "TIT2", utf8(Sura))), "", "", Sura},
        {"2.3, a title beside the artist",
         tag(3, frame(3, "TPE1", latin1("Minshawi")) + frame(3, "TIT2", utf16(QStringLiteral("Al-Fatiha"), true))),
         "Minshawi", "", "Al-Fatiha"},
        {"2.3, UTF-16 both orders",
         tag(3, frame(3, "TPE1", utf16(reciter, true)) + frame(3, "TALB", utf16(QString::fromUtf8(Sura), false))),
         Reciter, Sura},
        {"2.4, UTF-16BE without a mark", tag(4, frame(4, "TPE1", QByteArray(1, '\2') + QByteArray("\0A\0b", 4))), "Ab",
         ""},
        {"2.2's short frames",
         tag(2, frame(2, "TP1", latin1("Husary")) + frame(2, "TAL", latin1("Sura")) + frame(2, "TT2", latin1("Nas"))),
         "Husary", "Sura", "Nas"},
        {"the first of several strings", tag(4, frame(4, "TPE1", utf8("One") + '\0' + "Two")), "One", ""},
        // libmpg123 keeps one frame of a kind (the tag format allows no
        // more): the last.
        {"two frames of a kind", tag(4, frame(4, "TIT2", utf8("One")) + frame(4, "TIT2", utf8("Two"))), "", "", "Two"},
        {"line breaks and blanks as one space", tag(4, frame(4, "TPE1", utf8("  A\r\n\tB  "))), "A B", ""},
        // What is read for certain only.
        {"Latin-1 beyond ASCII (Arabic in a Windows code page?)",
         tag(3,
             frame(3, "TPE1", latin1("\xda\xc8\xcf")) + frame(3, "TALB", latin1("Sura"))
                 + frame(3, "TIT2", latin1("\xc7\xe1\xdd\xc7\xca\xcd\xc9"))),
         "", "Sura"},
        {"bad UTF-8", tag(4, frame(4, "TPE1", utf8("\xd8"))), "", ""},
        // UTF-16LE after its mark: U+D800 alone, then "A".
        {"half of a surrogate pair",
         tag(3,
             frame(3, "TPE1", QByteArray::fromHex("01fffe00d84100"))
                 + frame(3, "TIT2", QByteArray::fromHex("02dc000041"))),
         "", ""},
        {"UTF-16 without its mark", tag(3, frame(3, "TPE1", QByteArray("\1A\0", 3))), "", ""},
        {"an unknown encoding", tag(4, frame(4, "TPE1", QByteArray("\4A", 2))), "", ""},
        {"2.3, compressed then encrypted",
         tag(3, frame(3, "TPE1", utf8("x"), 0x0080) + frame(3, "TALB", utf8("y"), 0x0040)), "", ""},
        {"2.4, compressed", tag(4, frame(4, "TPE1", utf8("x"), 0x0008)), "", ""},
        {"2.2, compressed as a whole", tag(2, frame(2, "TP1", latin1("x")), 0x40), "", ""},
        // The flags that change where the text lies.
        {"2.3, grouped", tag(3, frame(3, "TPE1", QByteArray(1, '\7') + utf8("G"), 0x0020)), "G", ""},
        {"2.4, grouped, with its length, unsynchronised",
         tag(4,
             frame(4, "TPE1", QByteArray(1, '\7') + syncSafe(quint32(withFF.size())) + unsynchronised(withFF), 0x0043)),
         "\xc3\xbf"
         "A",
         ""},
        {"2.4, unsynchronised as a whole", tag(4, frame(4, "TPE1", unsynchronised(withFF), 0x0002), 0x80),
         "\xc3\xbf"
         "A",
         ""},
        {"2.3, unsynchronised as a whole, with an extended header",
         tag(3, unsynchronised(bigEndian(6, 4) + QByteArray(6, '\0') + frame(3, "TPE1", withFF)), 0xC0),
         "\xc3\xbf"
         "A",
         ""},
        {"2.4, an extended header", tag(4, syncSafe(6) + QByteArray("\1\0", 2) + frame(4, "TALB", utf8("S")), 0x40), "",
         "S"},
        // Bytes that are not a tag, or not all of one.
        {"no tag", QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(200, '\0'), "", ""},
        {"a version to come", QByteArray("ID3\5\0\0", 6) + syncSafe(20) + frame(4, "TPE1", utf8("x")), "", ""},
        {"a size with high bits", QByteArray("ID3\3\0\0\0\0\0\x80", 10) + frame(3, "TPE1", utf8("x")), "", ""},
        {"padding, then what looks like a frame",
         tag(3, frame(3, "TPE1", utf8("A")) + QByteArray(4, '\0') + frame(3, "TALB", utf8("B"))), "A", ""},
        {"a frame longer than the tag", tag(3, frame(3, "TALB", utf8("A")) + frame(3, "TPE1", utf8("B")).chopped(1)),
         "", "A"},
        {"a tag cut short", tag(3, frame(3, "TALB", utf8("A")) + frame(3, "TPE1", utf8("B")), 0, 100).left(30), "",
         "A"},
        {"an extended header longer than the tag", tag(3, bigEndian(1000, 4) + frame(3, "TPE1", utf8("B")), 0x40), "",
         ""},
        {"a header alone", QByteArray("ID3\4\0\0", 6) + syncSafe(0), "", ""},
    };
    for (const auto &c : cases) {
        const Mp3Tag got = mp3TagOf(c.bytes);
        EXPECT_EQ(got.artist, QString::fromUtf8(c.artist)) << c.what;
        EXPECT_EQ(got.album, QString::fromUtf8(c.album)) << c.what;
        EXPECT_EQ(got.title, QString::fromUtf8(c.title)) << c.what;
    }
}

// From a file: the tag at its start, read no further than the limit.
TEST(Mp3Tag, AFileIsReadUpToTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile audio(QStringLiteral(ONDRIVEL_FIXTURES_DIR "/tone_cbr.mp3"));
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    const QByteArray sound = audio.readAll();
    // A picture as big as the limit: a frame the reader does not want.
    const QByteArray picture = frame(3, "APIC", QByteArray(platform::Mp3TagReadLimit, 'p'));
    const QByteArray artist = frame(3, "TPE1", latin1("Reciter"));
    const struct {
        const char *name;
        QByteArray bytes;
        const char *artist;
    } cases[] = {
        {"tagged.mp3", tag(3, artist + picture) + sound, "Reciter"},
        {"plain.mp3", sound, ""},
        {"empty.mp3", {}, ""},
        {"header.mp3", tag(3, artist).left(10), ""},
        {"beyond.mp3", tag(3, picture + artist) + sound, ""}, // past the limit: not read
    };
    for (const auto &c : cases) {
        QFile f(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(readMp3Tag(QFile::encodeName(f.fileName())).artist, QString::fromUtf8(c.artist)) << c.name;
    }
    EXPECT_EQ(readMp3Tag(QFile::encodeName(dir.filePath(QStringLiteral("missing.mp3")))), Mp3Tag{});
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mp3")));
    EXPECT_EQ(readMp3Tag(QFile::encodeName(dir.filePath(QStringLiteral("folder.mp3")))), Mp3Tag{});
}

// A pipe named .mp3 gives nothing at once, whether nobody holds its other
// end (where opening it would wait) or a writer does and sends the start
// of a tag only (where reading it would).
TEST(Mp3Tag, APipeNeverHoldsTheReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("pipe.mp3")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const auto readsAtOnce = [&](const char *what) {
        auto reading = std::async(std::launch::async, [&] { return readMp3Tag(pipe); });
        EXPECT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << what;
        return reading;
    };
    {
        auto reading = readsAtOnce("no writer");
        // A reader held at the open is let go by a writer.
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(reading.get(), Mp3Tag{});
        if (writer >= 0)
            ::close(writer);
    }
    // Read and write: opening it so never waits for the other end.
    const int writer = ::open(pipe.constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "ID3\3\0\0\0\0\1\0", 10), 10);
    auto reading = readsAtOnce("a writer that stops");
    ::close(writer); // a reader held in a read gets the end
    EXPECT_EQ(reading.get(), Mp3Tag{});
}

} // namespace

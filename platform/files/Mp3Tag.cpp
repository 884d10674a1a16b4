#include "platform/files/Mp3Tag.h"

#include "platform/files/FolderReading.h"

#include <QStringDecoder>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qsizetype HeaderSize = 10;

unsigned byteAt(const QByteArray &b, qsizetype i)
{
    return static_cast<unsigned char>(b[i]);
}

// The tag's size after its header: four bytes of seven bits each, high
// first; -1 when there is no tag or a high bit is set.
qint64 tagSizeOf(const QByteArray &head)
{
    if (head.size() < HeaderSize || !head.startsWith("ID3"))
        return -1;
    qint64 v = 0;
    for (qsizetype i = 6; i < HeaderSize; ++i) {
        if (byteAt(head, i) & 0x80)
            return -1;
        v = (v << 7) | byteAt(head, i);
    }
    return v;
}

// Up to the first terminator (one zero byte, or two at an even offset for
// UTF-16): a frame may hold several strings, the first is the one shown.
QByteArray firstString(const QByteArray &s, bool wide)
{
    if (!wide)
        return s.left(s.indexOf('\0') < 0 ? s.size() : s.indexOf('\0'));
    for (qsizetype i = 0; i + 1 < s.size(); i += 2)
        if (s[i] == 0 && s[i + 1] == 0)
            return s.left(i);
    return s.left(s.size() & ~qsizetype(1));
}

QString decoded(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // A half of a surrogate pair would make text that is not UTF-8 on the
    // bus, which refuses such a message.
    return decoder.hasError() || !QStringView(text).isValidUtf16() ? QString() : text;
}

// A text frame's content as libmpg123 leaves it untranslated: its encoding
// byte, then the text.
QString frameText(const QByteArray &frame)
{
    if (frame.isEmpty())
        return {};
    const QByteArray body = frame.mid(1);
    QString text;
    switch (byteAt(frame, 0)) {
    case 0: { // Latin-1, taken only as ASCII
        const QByteArray s = firstString(body, false);
        if (std::any_of(s.cbegin(), s.cend(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return {};
        text = QString::fromLatin1(s);
        break;
    }
    case 1: { // UTF-16 after its byte-order mark
        const QByteArray s = firstString(body, true);
        if (s.startsWith("\xFF\xFE"))
            text = decoded(s.mid(2), QStringConverter::Utf16LE);
        else if (s.startsWith("\xFE\xFF"))
            text = decoded(s.mid(2), QStringConverter::Utf16BE);
        else
            return {};
        break;
    }
    case 2: text = decoded(firstString(body, true), QStringConverter::Utf16BE); break;
    case 3: text = decoded(firstString(body, false), QStringConverter::Utf8); break;
    default: return {};
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Line breaks and tabs as spaces: the text is shown on one line.
    return text.simplified();
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 was 0xFF.
QByteArray resynchronised(QByteArrayView b)
{
    QByteArray out;
    out.reserve(b.size());
    for (qsizetype i = 0; i < b.size(); ++i) {
        out.append(b[i]);
        if (static_cast<unsigned char>(b[i]) == 0xFF && i + 1 < b.size() && b[i + 1] == 0)
            ++i;
    }
    return out;
}

void putTagSize(QByteArray &tag)
{
    const qint64 size = tag.size() - HeaderSize;
    for (int i = 0; i < 4; ++i)
        tag[HeaderSize - 1 - i] = char((size >> (7 * i)) & 0x7F);
}

struct HandleDeleter {
    void operator()(mpg123_handle *mh) const { mpg123_delete(mh); }
};

} // namespace

Mp3Tag mp3TagOf(const QByteArray &head)
{
    const qint64 size = tagSizeOf(head);
    if (size < 0)
        return {};
    // The tag alone, so that libmpg123 sees nothing after it; one cut short
    // ends where the bytes end, and libmpg123 takes the frames it holds
    // whole.
    QByteArray tag = head.left(qsizetype(std::min<qint64>(HeaderSize + size, head.size())));
    if (HeaderSize + size > tag.size())
        putTagSize(tag);
    // Before 2.4 a tag is unsynchronised as a whole, and its frames' sizes
    // count the bytes as they were before; libmpg123 (1.31) counts them
    // over the bytes stored, and cuts such frames short. The tag is handed
    // over as it was before, flag cleared.
    if (byteAt(tag, 3) < 4 && (byteAt(tag, 5) & 0x80)) {
        tag = tag.left(HeaderSize) + resynchronised(QByteArrayView(tag).sliced(HeaderSize));
        tag[5] = char(byteAt(tag, 5) & ~0x80u);
        putTagSize(tag);
    }

    static const bool initialised = [] { return mpg123_init() == MPG123_OK; }();
    if (!initialised)
        return {};
    int error = MPG123_OK;
    const std::unique_ptr<mpg123_handle, HandleDeleter> mh(mpg123_new(nullptr, &error));
    if (!mh)
        return {};
    // The frames' text as it is stored (the encoding byte first): the
    // rules above decide what is taken, not libmpg123's translation, which
    // takes any Latin-1 byte as a letter.
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_PLAIN_ID3TEXT, 0);
    if (mpg123_open_feed(mh.get()) != MPG123_OK
        || mpg123_feed(mh.get(), reinterpret_cast<const unsigned char *>(tag.constData()), size_t(tag.size()))
            != MPG123_OK)
        return {};
    // Looking for the first MPEG frame reads the tag on the way; the bytes
    // end before any frame.
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(mh.get(), &rate, &channels, &encoding);
    mpg123_id3v1 *v1 = nullptr;
    mpg123_id3v2 *v2 = nullptr;
    if (!(mpg123_meta_check(mh.get()) & MPG123_ID3) || mpg123_id3(mh.get(), &v1, &v2) != MPG123_OK || !v2)
        return {};

    Mp3Tag out;
    const struct {
        char id[4];
        QString Mp3Tag::*field;
    } wanted[] = {{{'T', 'I', 'T', '2'}, &Mp3Tag::title},
                  {{'T', 'P', 'E', '1'}, &Mp3Tag::artist},
                  {{'T', 'A', 'L', 'B'}, &Mp3Tag::album}};
    // The first frame of each kind counts, readable or not.
    bool seen[std::size(wanted)] = {};
    for (size_t i = 0; i < v2->texts; ++i) {
        const mpg123_text &t = v2->text[i];
        for (size_t w = 0; w < std::size(wanted); ++w) {
            if (seen[w] || !std::equal(t.id, t.id + 4, wanted[w].id))
                continue;
            seen[w] = true;
            out.*wanted[w].field = frameText(QByteArray(t.text.p, t.text.p ? qsizetype(t.text.fill) : 0));
        }
    }
    return out;
}

Mp3Tag readMp3Tag(const QByteArray &path)
{
    passListingGate(path);
    // Not held by a pipe that nobody writes to, whatever its name.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QByteArray head(HeaderSize, Qt::Uninitialized);
    qsizetype got = 0;
    // Reads until `head` is full or the file ends.
    const auto fill = [&] {
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, size_t(head.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
    };
    fill();
    head.truncate(got);
    if (const qint64 size = tagSizeOf(head); size > 0) {
        head.resize(qsizetype(std::min<qint64>(HeaderSize + size, Mp3TagReadLimit)));
        fill();
        head.truncate(got);
    }
    ::close(fd);
    return mp3TagOf(head);
}

} // namespace platform

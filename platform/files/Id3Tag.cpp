#include "platform/files/Id3Tag.h"

#include "platform/files/FolderReading.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qsizetype HeaderSize = 10;

unsigned byteAt(const QByteArray &b, qsizetype i)
{
    return static_cast<unsigned char>(b[i]);
}

// Four bytes of seven bits each, high first; -1 when a high bit is set.
qint64 syncSafe(const QByteArray &b, qsizetype at)
{
    qint64 v = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        if (byteAt(b, i) & 0x80)
            return -1;
        v = (v << 7) | byteAt(b, i);
    }
    return v;
}

qint64 bigEndian(const QByteArray &b, qsizetype at, int bytes)
{
    qint64 v = 0;
    for (qsizetype i = at; i < at + bytes; ++i)
        v = (v << 8) | byteAt(b, i);
    return v;
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 was 0xFF.
QByteArray resynchronised(const QByteArray &b)
{
    QByteArray out;
    out.reserve(b.size());
    for (qsizetype i = 0; i < b.size(); ++i) {
        out.append(b[i]);
        if (byteAt(b, i) == 0xFF && i + 1 < b.size() && b[i + 1] == 0)
            ++i;
    }
    return out;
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

// A text frame's content: its encoding byte, then the text.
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

} // namespace

Id3Text parseId3Text(const QByteArray &head)
{
    if (head.size() < HeaderSize || !head.startsWith("ID3"))
        return {};
    const unsigned major = byteAt(head, 3);
    const unsigned tagFlags = byteAt(head, 5);
    const qint64 tagSize = syncSafe(head, 6);
    if (major < 2 || major > 4 || tagSize < 0 || (major == 2 && (tagFlags & 0x40)))
        return {}; // unknown version, a bad size, or a 2.2 tag compressed whole
    QByteArray tag = head.mid(HeaderSize, qsizetype(std::min<qint64>(tagSize, head.size() - HeaderSize)));
    const bool unsynchronised = tagFlags & 0x80;
    // Before 2.4 the whole tag is unsynchronised; in 2.4 each frame is.
    if (unsynchronised && major < 4)
        tag = resynchronised(tag);

    qsizetype at = 0;
    if (major >= 3 && (tagFlags & 0x40)) { // an extended header to skip
        if (tag.size() < 4)
            return {};
        const qint64 size = major == 3 ? bigEndian(tag, 0, 4) + 4 : syncSafe(tag, 0);
        if (size < 4 || size > tag.size())
            return {};
        at = qsizetype(size);
    }

    const int idSize = major == 2 ? 3 : 4;
    const int frameHeader = major == 2 ? 6 : 10;
    Id3Text out;
    while (at + frameHeader <= tag.size() && tag[at] != 0) { // a zero byte starts the padding
        const QByteArray id = tag.mid(at, idSize);
        const qint64 size = major == 2 ? bigEndian(tag, at + 3, 3)
            : major == 3               ? bigEndian(tag, at + 4, 4)
                                       : syncSafe(tag, at + 4);
        const qsizetype start = at + frameHeader;
        if (size < 0 || size > tag.size() - start)
            break; // cut short, or not a frame at all: nothing after it is either
        QByteArray frame = tag.mid(start, qsizetype(size));
        at = start + qsizetype(size);

        QString *field = id == (major == 2 ? "TP1" : "TPE1") ? &out.artist
            : id == (major == 2 ? "TAL" : "TALB")            ? &out.album
                                                             : nullptr;
        if (!field || !field->isEmpty())
            continue;
        if (major == 3) {
            const unsigned format = byteAt(tag, start - 1);
            if (format & 0xC0) // compressed or encrypted
                continue;
            if (format & 0x20) // a group's byte ahead of the text
                frame.remove(0, 1);
        } else if (major == 4) {
            const unsigned format = byteAt(tag, start - 1);
            if (format & 0x0C) // compressed or encrypted
                continue;
            if (format & 0x40) // a group's byte
                frame.remove(0, 1);
            if (format & 0x01) // the data length ahead of the text
                frame.remove(0, 4);
            if ((format & 0x02) || unsynchronised)
                frame = resynchronised(frame);
        }
        *field = frameText(frame);
    }
    return out;
}

Id3Text readId3Text(const QByteArray &path)
{
    passListingGate(path);
    // Not held by a pipe that nobody writes to, whatever its name.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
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
    if (got == HeaderSize && head.startsWith("ID3")) {
        const qint64 tagSize = syncSafe(head, 6);
        if (tagSize > 0) {
            head.resize(qsizetype(std::min<qint64>(HeaderSize + tagSize, Id3ReadLimit)));
            fill();
        }
    }
    ::close(fd);
    head.truncate(got);
    return parseId3Text(head);
}

} // namespace platform

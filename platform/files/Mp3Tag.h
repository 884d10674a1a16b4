#pragma once
// The title, the artist and the album that an MP3's ID3v2 tag (versions
// 2.2, 2.3 and 2.4, at the start of the file) names, for what the desktop's
// media controls show. libmpg123 takes the tag apart (its versions, its
// unsynchronisation, extended headers and frame flags); only what can be
// read for certain is taken from it: a text frame that is compressed,
// encrypted, cut short or not valid in its encoding gives nothing, and so
// does a Latin-1 frame holding anything but ASCII (in practice such bytes
// are as often Arabic in a Windows code page, and a wrong guess would show
// garbage where the file's or the folder's name says something).
#include <QByteArray>
#include <QString>

namespace platform {

struct Mp3Tag {
    QString title;  // TIT2 (TT2 in 2.2): empty when the tag has none
    QString artist; // TPE1 (TP1)
    QString album;  // TALB (TAL)
    friend bool operator==(const Mp3Tag &, const Mp3Tag &) = default;
};

// The most of a tag that is read: a picture stored ahead of the text frames
// can make a tag large, and the frames wanted come first in practice.
inline constexpr qsizetype Mp3TagReadLimit = 1 << 20;

// The tag at the start of `head` (a file's first bytes): reads nothing
// outside it, whatever the bytes say. A tag cut short gives the frames
// that `head` holds whole.
Mp3Tag mp3TagOf(const QByteArray &head);

// Opens the file and reads its tag, at most Mp3TagReadLimit bytes; anything
// but a regular file gives nothing. Blocks on the file system: on a file
// job's thread (FileJob.h) only.
Mp3Tag readMp3Tag(const QByteArray &path);

} // namespace platform

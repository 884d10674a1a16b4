#pragma once
// The artist and the album that an MP3's ID3v2 tag (versions 2.2, 2.3 and
// 2.4, at the start of the file) names, for what the desktop's media
// controls show. Only what can be read for certain is taken: a text frame
// that is compressed, encrypted, cut short or not valid in its encoding
// gives nothing, and so does a Latin-1 frame holding anything but ASCII (in
// practice such bytes are as often Arabic in a Windows code page, and a
// wrong guess would show garbage where the folder's name says something).
#include <QByteArray>
#include <QString>

namespace platform {

struct Id3Text {
    QString artist; // TPE1 (TP1 in 2.2): empty when the tag has none
    QString album;  // TALB (TAL in 2.2)
    friend bool operator==(const Id3Text &, const Id3Text &) = default;
};

// The most of a tag that is read: a picture stored ahead of the text frames
// can make a tag large, and the frames wanted come first in practice.
inline constexpr qsizetype Id3ReadLimit = 1 << 20;

// The tag at the start of `head` (a file's first bytes): reads nothing
// outside it, whatever the bytes say.
Id3Text parseId3Text(const QByteArray &head);

// Opens the file and reads its tag, at most Id3ReadLimit bytes. Blocks on
// the file system: on a file job's thread (FileJob.h) only.
Id3Text readId3Text(const QByteArray &path);

} // namespace platform

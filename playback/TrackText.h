#pragma once
// Texts derived from a play-list entry. Case changes touch only the ASCII
// letters; Arabic and every other letter pass unchanged. Paths use "/".
#include <QString>

namespace track {

QString asciiUpper(const QString &s);
QString asciiLower(const QString &s);

// The part after the last "/".
QString fileName(const QString &path);
// From the last "." of the path, dot included, when it comes after the last
// "/"; otherwise empty.
QString extension(const QString &path);
// The file name without its extension, upper-cased: "/a/side a.mid" -> "SIDE A".
QString labelText(const QString &path);
// "(n/N) NAME.EXT": "(3/12) TRACK03.MP3".
QString trackText(int n, int count, const QString &path);
// The MP3 volume bar is shown exactly for the extension ".MP3" (any case).
bool isMp3(const QString &path);

} // namespace track

#pragma once
// Texts derived from a play-list entry: the label text, the track text of
// the task bar and the status line, and whether the MP3 volume bar shows.
// Upper-casing touches only the ASCII letters. Paths use "/".
#include <QString>

namespace track {

// The part after the last "/".
QString fileName(const QString &path);
// From the last "." of the path, dot included, when it comes after the last
// "/"; otherwise empty.
QString extension(const QString &path);
// The file name without its extension, upper-cased: "/a/side a.mid" -> "SIDE A".
QString labelText(const QString &path);
// "(n/N) NAME.EXT": "(3/12) TRACK03.MP3".
QString trackText(int n, int count, const QString &path);
// The MP3 volume bar is shown exactly when the extension upper-cased is
// ".MP3" (isMp3Extension, the rule the device is chosen by).
bool isMp3(const QString &path);

} // namespace track

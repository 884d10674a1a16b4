#pragma once
// A play-list entry: the list shows the file's full path with only A..Z
// lower-cased; the file's real path travels with it (letter case matters
// on Linux file systems), and that is what the player opens.
#include <QListWidget>
#include <QString>

namespace playlist {

inline constexpr int RealPathRole = Qt::UserRole;

// A..Z -> a..z, every other character unchanged.
QString lowerCased(const QString &path);
// Appends the entry for the file at `realPath`.
void appendEntry(QListWidget *list, const QString &realPath);
// The path the player opens for entry `row`: the real path it was added
// with (its shown text when it carries none).
QString realPath(const QListWidget *list, int row);

} // namespace playlist

/*
 * Stores a file's real path in an item's data role beside its lower-cased shown text, and reads it
 * back by row.
 */
#include "playlist/PlaylistEntry.h"

#include "playback/TrackText.h"

namespace playlist {

QString lowerCased(const QString &path) { return track::asciiLower(path); }

void appendEntry(QListWidget *list, const QString &realPath)
{
    auto *item = new QListWidgetItem(lowerCased(realPath));
    item->setData(RealPathRole, realPath);
    list->addItem(item);
}

QString realPath(const QListWidget *list, int row)
{
    // item() gives null for a row outside the list.
    const QListWidgetItem *item = list->item(row);
    if (!item)
        return {};
    const QVariant real = item->data(RealPathRole);
    return real.isValid() ? real.toString() : item->text();
}

} // namespace playlist

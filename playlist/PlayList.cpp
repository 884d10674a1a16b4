#include "playlist/PlayList.h"

#include "platform/files/FolderReading.h"

#include <QFile>

#include <algorithm>
#include <numeric>

namespace playlist {

namespace {

template <char16_t From, char16_t To, int Shift> QString mapRange(QString s)
{
    // Only touches the string (and detaches it) when a letter must change.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c >= From && c <= To)
            s[i] = QChar(char16_t(c + Shift));
    }
    return s;
}

// Above this many separate runs, one reset of the model costs the views
// less than a removal signal per run.
constexpr std::size_t kMaxRemovalSignals = 16;

} // namespace

QString lowerCased(QString path)
{
    return mapRange<u'A', u'Z', 32>(std::move(path));
}
QString asciiUpper(QString s)
{
    return mapRange<u'a', u'z', -32>(std::move(s));
}

Entry Entry::forFile(const QByteArray &file)
{
    return {file};
}

QString Entry::text() const
{
    return lowerCased(platform::displayName(file));
}

// ---- Entries ----------------------------------------------------------------

int Entries::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant Entries::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Entry &e = at(index.row());
    switch (role) {
    case Qt::DisplayRole: return e.text();
    case FileRole: return e.file;
    default: return {};
    }
}

bool Entries::removeRows(int row, int n, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || n <= 0 || row + n > count())
        return false;
    beginRemoveRows({}, row, row + n - 1);
    entries_.erase(entries_.begin() + row, entries_.begin() + row + n);
    endRemoveRows();
    return true;
}

void Entries::append(std::vector<Entry> more)
{
    if (more.empty())
        return;
    beginInsertRows({}, count(), count() + int(more.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    endInsertRows();
}

void Entries::assign(std::vector<Entry> entries)
{
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void Entries::removeSorted(const std::vector<int> &rows)
{
    // Runs of neighbouring rows, as [first, last].
    std::vector<std::pair<int, int>> runs;
    for (const int r : rows) {
        if (!runs.empty() && runs.back().second + 1 == r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    if (runs.size() > kMaxRemovalSignals) {
        beginResetModel();
        std::size_t next = 0;
        auto doomed = [&](const Entry &e) {
            const auto row = std::size_t(&e - entries_.data());
            if (next < rows.size() && std::size_t(rows[next]) == row) {
                ++next;
                return true;
            }
            return false;
        };
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), doomed), entries_.end());
        endResetModel();
        return;
    }
    // From the last run back, so that the rows of the others stay valid.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        removeRows(it->first, it->second - it->first + 1);
}

// ---- PlayList ---------------------------------------------------------------

PlayList::PlayList(QObject *parent)
    : QObject(parent)
{
}

int PlayList::append(const QList<QByteArray> &files)
{
    if (files.isEmpty())
        return 0;
    std::vector<Entry> more;
    more.reserve(std::size_t(files.size()));
    for (const QByteArray &f : files)
        more.push_back(Entry::forFile(f));
    entries_.append(std::move(more));
    setUndoAvailable(false);
    return int(files.size());
}

int PlayList::entryDue()
{
    if (fileIndex_ > count() - 1)
        fileIndex_ = 0;
    return dueIndex();
}

void PlayList::stepBack()
{
    if (count() == 0)
        return;
    const int loadedLast = std::clamp(fileIndex_ - 1, 0, count() - 1);
    fileIndex_ = loadedLast == 0 ? count() - 1 : loadedLast - 1;
}

int PlayList::selectedCount() const
{
    return int(selection_.selectedRows().size());
}

void PlayList::selectAll()
{
    if (count() == 0)
        return;
    selection_.select(QItemSelection(entries_.index(0), entries_.index(count() - 1)), QItemSelectionModel::Select);
}

PlayList::Removal PlayList::removeSelected()
{
    std::vector<int> rows;
    for (const QModelIndex &index : selection_.selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return remove(rows);
}

PlayList::Removal PlayList::removeAll()
{
    std::vector<int> rows(static_cast<std::size_t>(count()));
    std::iota(rows.begin(), rows.end(), 0);
    const std::int32_t keep = fileIndex_;
    const Removal result = remove(rows);
    fileIndex_ = keep; // the next start sets it to 0
    return result;
}

PlayList::Removal PlayList::remove(const std::vector<int> &rows)
{
    if (rows.empty())
        return Removal::Nothing;
    undo_.assign(entries_.all());
    removedRows_ = rows;
    setUndoAvailable(true);

    // Removing one entry at a time, lowest first, lowers the cursor once for
    // each removed entry that stood before it; that is all that counts.
    const auto before = std::lower_bound(rows.begin(), rows.end(), fileIndex_) - rows.begin();
    fileIndex_ -= std::int32_t(before);
    // Every selected entry goes: drop the selection first, so that the views
    // have no selection ranges to carry through each removal.
    selection_.clearSelection();
    entries_.removeSorted(rows);
    return count() == 0 ? Removal::Emptied : Removal::Removed;
}

bool PlayList::undo()
{
    if (!undoAvailable_)
        return false;
    const int survivors = count();
    if (survivors > 0) {
        // The entry due next, as a row of the copy: the survivor at the
        // cursor, or a place past the copy's end when the cursor is past
        // the list's end. Each removed row before it was a restored entry
        // before it.
        int raise = 0;
        if (fileIndex_ < survivors) {
            int original = fileIndex_;
            for (const int r : removedRows_) {
                if (r > original)
                    break;
                ++original;
                ++raise;
            }
        } else {
            raise = int(removedRows_.size());
        }
        fileIndex_ += raise;
    }
    selection_.clearSelection();
    entries_.assign(undo_.all());
    setUndoAvailable(false);
    return true;
}

void PlayList::setUndoAvailable(bool available)
{
    undoAvailable_ = available;
    emit undoAvailabilitySet(available);
}

} // namespace playlist

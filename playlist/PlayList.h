#pragma once
// The play list: the entries the user has gathered, the cursor of the next
// entry to load, the selection the context menu acts on, and the one-level
// undo of the last removal. No widget: the window shows the entries and the
// undo store through their models.
#include <QAbstractListModel>
#include <QByteArray>
#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace playlist {

// Case changes touch only the ASCII letters; Arabic and every other letter
// pass unchanged. lowerCased is also what the list shows for a file: its
// full path with only A..Z lower-cased.
QString lowerCased(QString path);
QString asciiUpper(QString s);

struct Entry {
    QByteArray file; // the file's real name, bytes as the file system has them

    // The entry for a file, by the rule of every add. Letter case matters
    // on Linux and names need not be UTF-8, so the entry keeps the real
    // name, and that is what the player opens.
    static Entry forFile(const QByteArray &file);
    // What the list shows: the name made readable, A..Z lower-cased. Made
    // from the file's name whenever asked (for the rows in view, and once
    // at each load), not kept: a list of a hundred thousand entries then
    // holds each name once.
    QString text() const;
    bool operator==(const Entry &) const = default;
};

// A list of entries as a model: the play list is one, the undo store
// another. Display role: the shown text; FileRole: the real name (bytes).
class Entries : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int FileRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Removes rows without any play-list rule (no cursor, no undo).
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

    int count() const { return int(entries_.size()); }
    const Entry &at(int row) const { return entries_[std::size_t(row)]; }
    const std::vector<Entry> &all() const { return entries_; }
    void append(std::vector<Entry> more);
    void assign(std::vector<Entry> entries); // replaces every entry
    // Removes the rows listed (ascending, distinct).
    void removeSorted(const std::vector<int> &rows);

private:
    std::vector<Entry> entries_;
};

class PlayList : public QObject {
    Q_OBJECT
public:
    enum class Removal {
        Nothing, // nothing to remove: nothing changed, not even the undo
        Removed, // entries removed, some remain
        Emptied, // the list is empty now: playback must stop
    };

    explicit PlayList(QObject *parent = nullptr);

    QAbstractItemModel *model() { return &entries_; }
    QAbstractItemModel *undoModel() { return &undo_; }
    QItemSelectionModel *selectionModel() { return &selection_; }

    int count() const { return entries_.count(); }
    const Entry &at(int row) const { return entries_.at(row); }

    // Appends one entry per file, at the end, in order. An add makes the
    // last removal impossible to undo; an add of nothing changes nothing.
    // Returns the number of entries appended.
    int append(const QList<QByteArray> &files);

    // --- the cursor: the index of the next entry to load. It may run past
    // the end (after the last entry was loaded, or the list was
    // shortened); the next load then starts again at the first entry.
    std::int32_t FileIndex() const { return fileIndex_; }
    void restart() { fileIndex_ = 0; }
    // Wraps the cursor to the first entry when it is past the end and
    // returns it; -1 when the list is empty.
    int entryDue();
    // The entry the next load takes, without moving the cursor; -1 when
    // the list is empty.
    int dueIndex() const { return count() == 0 ? -1 : (fileIndex_ > count() - 1 ? 0 : fileIndex_); }
    void advance() { ++fileIndex_; }
    // Moves the cursor to the entry before the one loaded last (the entry
    // just before the cursor); before the first entry comes the last.
    void stepBack();

    // --- what the context menu acts on
    int selectedCount() const;
    void selectAll();

    // Removes the selected entries. The cursor goes down by the number of
    // removed entries that stood before it, so the entry due next is still
    // the one loaded next (or, if it went too, the first survivor after
    // it); the entry that is playing plays on.
    Removal removeSelected();
    Removal removeAll(); // the cursor keeps its value

    // --- one level of undo: every removal first copies the whole list.
    bool undoAvailable() const { return undoAvailable_; }
    // Puts the copy back, nothing selected. The cursor is raised by the
    // number of restored entries before it, so the same entry stays due
    // next; after a removal that emptied the list it is left as it is.
    // Returns false when there is nothing to undo.
    bool undo();

signals:
    // Every add, removal and undo says whether the undo is available now.
    void undoAvailabilitySet(bool available);

private:
    Removal remove(const std::vector<int> &rows);
    void setUndoAvailable(bool available);

    Entries entries_;
    Entries undo_;
    QItemSelectionModel selection_{&entries_};
    std::int32_t fileIndex_ = 0;
    bool undoAvailable_ = false;
    std::vector<int> removedRows_; // rows of the undo copy the last removal took out
};

} // namespace playlist

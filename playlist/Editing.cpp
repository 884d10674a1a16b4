// Editing the play list from its context menu: removals, undo, select-all.
//
// Entries are copied as whole items (shown text and the real path they
// carry), so that an entry brought back by the undo opens the same file it
// was added with.
#include "app/PlayAudio.h"

#include <QItemSelectionModel>
#include <QListWidget>

#include <algorithm>
#include <vector>

namespace {

// Replaces the entries of `to` by copies of those of `from`; none of the
// copies is selected.
void copyEntries(const QListWidget *from, QListWidget *to)
{
    to->setUpdatesEnabled(false);
    to->clear();
    for (int i = 0; i < from->count(); ++i)
        to->addItem(from->item(i)->clone());
    to->clearSelection();
    to->setUpdatesEnabled(true);
}

std::vector<int> selectedRows(const QListWidget *list)
{
    std::vector<int> rows;
    if (const QItemSelectionModel *sel = list->selectionModel())
        for (const QModelIndex &index : sel->selectedRows())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The player stopped and greyed, the gauge and the label cleared: the end
// of the reset that follows an emptied list. A Stop without a device (the
// last open failed) throws; the steps after it are then skipped.
void stopPlayerAndClearDisplay(TFormReadAudio &w)
{
    w.MediaPlayer1->Stop();
    w.MediaPlayer1->setAutoEnable(true);
    w.MediaPlayer1->setEnabled(false);
    w.Gauge1->setProgress(0);
    w.Label1->setText(QString());
}

// Playback once a removal has emptied the list.
void resetPlayback(TFormReadAudio &w)
{
    w.Timer1->stop();
    w.Button2->setEnabled(false);
    stopPlayerAndClearDisplay(w);
}

} // namespace

void TFormReadAudio::PopupMenu1Popup(QObject *)
{
    const QItemSelectionModel *sel = ListBox1->selectionModel();
    Supprimerlefichierslectionn1->setEnabled(sel && sel->hasSelection());
    Supprimertouslesfichiers1->setEnabled(ListBox1->count() > 0);
}

// Removes the selected entries one at a time, lowest first. Each removal
// below FileIndex lowers it, so that the entry due next is still the one
// loaded next (or, if it went too, the first survivor after it); the entry
// that is playing is not interrupted. Emptying the list stops playback.
void TFormReadAudio::Supprimerlefichierslectionn1Click(QObject *)
{
    // The selected rows are taken once, in ascending order: removing an
    // entry moves the later ones up by one, so the k-th of them (k from 0)
    // is at row - k when its turn comes.
    const std::vector<int> rows = selectedRows(ListBox1);
    if (rows.empty())
        return;

    copyEntries(ListBox1, ListBox2);
    N1->setEnabled(true);

    // Every selected entry goes, so the selection can go first: the view
    // then has no selection ranges to carry through each removal.
    ListBox1->clearSelection();
    ListBox1->setUpdatesEnabled(false);
    struct Updates {
        QListWidget *list;
        ~Updates() { list->setUpdatesEnabled(true); }
    } updates{ListBox1};

    int removed = 0;
    for (const int row : rows) {
        const int i = row - removed;
        if (i < FileIndex && FileIndex > 0)
            --FileIndex;
        delete ListBox1->takeItem(i);
        ++removed;
        if (ListBox1->count() == 0)
            resetPlayback(*this);
    }
}

void TFormReadAudio::Supprimertouslesfichiers1Click(QObject *)
{
    if (ListBox1->count() == 0)
        return;
    copyEntries(ListBox1, ListBox2);
    N1->setEnabled(true);
    Timer1->stop();
    ListBox1->clear();
    Button2->setEnabled(false);
    // FileIndex keeps its value: the next start sets it to 0.
    stopPlayerAndClearDisplay(*this);
}

void TFormReadAudio::Annulerlasuppression1Click(QObject *)
{
    // FileIndex, the tick, the player and the display stay as they are: a
    // list the removal had emptied comes back stopped, ready to start.
    copyEntries(ListBox2, ListBox1);
    Button2->setEnabled(true);
    N1->setEnabled(false);
}

void TFormReadAudio::ListBox1KeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    // Ctrl+A, with Shift or Alt held or not. The key goes on to the list
    // either way.
    if ((Shift & Qt::ControlModifier) && Key == Qt::Key_A && ListBox1->count() > 0)
        ListBox1->selectAll();
}

#include "platform/widgets/ListBox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace platform {

ListBox::ListBox(QWidget *parent)
    : QListView(parent)
{
}

int ListBox::count() const
{
    return model() ? model()->rowCount() : 0;
}

QString ListBox::itemText(int row) const
{
    return itemData(row, Qt::DisplayRole).toString();
}

QVariant ListBox::itemData(int row, int role) const
{
    return model() ? model()->index(row, 0).data(role) : QVariant();
}

bool ListBox::isSelected(int row) const
{
    return selectionModel() && model() && selectionModel()->isSelected(model()->index(row, 0));
}

void ListBox::setSelected(int row, bool selected)
{
    if (selectionModel() && model())
        selectionModel()->select(model()->index(row, 0),
                                 selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int ListBox::selectedCount() const
{
    return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0;
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // Only the focus moves here; the window system follows the press
        // with the context menu request.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void ListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier
        && contextMenuPolicy() == Qt::CustomContextMenu) {
        // Where the menu key would put it: at the current row, else at the
        // list's top-left corner (viewport coordinates, as for the mouse).
        const QModelIndex current = currentIndex();
        emit customContextMenuRequested(current.isValid() ? visualRect(current).center() : QPoint(0, 0));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ListBox::setAcceptFileDrops(bool on)
{
    // Drags reach an item view through its viewport.
    setAcceptDrops(on);
    viewport()->setAcceptDrops(on);
    setDragEnabled(false);
    setDropIndicatorShown(false);
}

bool ListBox::takeDrag(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    bool local = false;
    if (acceptDrops() && data && data->hasUrls())
        for (const QUrl &url : data->urls())
            local = local || url.isLocalFile();
    // A copy whatever the file manager proposes: a move would have it
    // delete the files it dropped here.
    if (!local || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void ListBox::dragEnterEvent(QDragEnterEvent *event)
{
    takeDrag(event);
}

void ListBox::dragMoveEvent(QDragMoveEvent *event)
{
    takeDrag(event);
}

void ListBox::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void ListBox::dropEvent(QDropEvent *event)
{
    if (takeDrag(event))
        emit filesDropped(event->mimeData()->urls());
}

} // namespace platform

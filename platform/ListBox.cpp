#include "platform/ListBox.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

namespace platform {

ListBox::ListBox(QWidget *parent) : QListView(parent) { }

int ListBox::count() const { return model() ? model()->rowCount() : 0; }

QString ListBox::itemText(int row) const { return itemData(row, Qt::DisplayRole).toString(); }

QVariant ListBox::itemData(int row, int role) const { return model() ? model()->index(row, 0).data(role) : QVariant(); }

bool ListBox::isSelected(int row) const
{
    return selectionModel() && model() && selectionModel()->isSelected(model()->index(row, 0));
}

void ListBox::setSelected(int row, bool selected)
{
    if (selectionModel() && model())
        selectionModel()->select(
            model()->index(row, 0), selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int ListBox::selectedCount() const { return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0; }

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

} // namespace platform

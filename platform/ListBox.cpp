#include "platform/ListBox.h"

#include <QItemSelectionModel>

namespace platform {

ListBox::ListBox(QWidget *parent) : QListView(parent) {}

int ListBox::count() const { return model() ? model()->rowCount() : 0; }

QString ListBox::itemText(int row) const { return itemData(row, Qt::DisplayRole).toString(); }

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

int ListBox::selectedCount() const { return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0; }

} // namespace platform

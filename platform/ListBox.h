#pragma once
// A list box over a list model, as the window's play list and its hidden
// undo copy use it: the rows' texts, their count and the selection, asked
// for by row. A right-click leaves the selection as it is (the context menu
// acts on what the user selected), and Shift+F10 asks for the context menu
// as the menu key does.
#include <QListView>
#include <QString>

namespace platform {

class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);

    int count() const;
    QString itemText(int row) const;
    QVariant itemData(int row, int role) const;
    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    int selectedCount() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace platform

#pragma once
// A list box over a list model, as the window's play list and its hidden
// undo copy use it: the rows' texts, their count and the selection, asked
// for by row. A right-click leaves the selection as it is (the context menu
// acts on what the user selected), and Shift+F10 asks for the context menu
// as the menu key does.
//
// Files dropped from a file manager: with file drops accepted, a drag that
// carries at least one local file (a "file:" URL of a text/uri-list) is
// taken as a copy, and its URLs are handed on as they came. Nothing is moved
// inside the list or dragged out of it.
#include <QList>
#include <QListView>
#include <QString>
#include <QUrl>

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

    void setAcceptFileDrops(bool on);

signals:
    void filesDropped(const QList<QUrl> &urls);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Takes the drag, as a copy, when it carries a local file.
    bool takeDrag(QDropEvent *event);
};

} // namespace platform

#pragma once
// The small controls of the window: the elements painted on the window's
// surface (labels, pictures, the disc), the status panel, the exit button
// with its picture, and the tooltips.
//
// Painted elements never take the mouse (a press on them drags the window,
// and the element under the pointer is found by painting order); child
// window controls keep their own mouse behaviour.
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

namespace platform {

// Name of the dynamic property that says whether a component pops tooltips
// (a bool). A component without it takes its window's value.
inline constexpr const char *ShowHintProperty = "showHint";

// The faces the window was designed with do not exist here; each maps to a
// face of the same kind and metrics, followed by a face that has Arabic, so
// that an Arabic word is drawn in one face and shaped as a whole.
enum class Face { Serif, Sans, Mono, System };
QStringList familiesFor(Face face);
QFont faceFont(Face face, int pixelHeight, bool bold = false);
// `font` with the Arabic fallback appended to its family list.
QFont withArabicFallback(QFont font);

// Text painted on the window's surface. Labels are always transparent: the
// themed look (the only one Qt has) draws no label background.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
};

// Picture painted on the window's surface, blended by its alpha channel
// over what lies beneath; may carry a click action.
class Image : public QLabel {
    Q_OBJECT
public:
    explicit Image(QWidget *parent = nullptr);
signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A filled circle, the box's smaller side across, centred in the box.
class Shape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit Shape(QWidget *parent = nullptr);
    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor brush_{0x80, 0x00, 0x00};
};

// A flat panel showing one line of text; a window control, so presses on it
// do not drag the window. It fills itself with its palette's Window colour
// and draws its text in its layout direction's reading order: in right to
// left, against the right edge, so that a text too long keeps its end and
// loses its beginning past the left edge. Tabs are expanded.
class Panel : public QLabel {
    Q_OBJECT
public:
    explicit Panel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A push button with a picture under its caption: the caption-and-glyph
// block centred, 4 px between them, the caption in the font's colour (the
// palette's ButtonText) in every state. The glyph's transparent colour is
// that of its bottom-left pixel: those pixels show the button face.
class BitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap glyph READ glyph WRITE setGlyph)
public:
    static constexpr int Spacing = 4;

    explicit BitBtn(QWidget *parent = nullptr);
    QPixmap glyph() const { return glyph_; }
    void setGlyph(const QPixmap &picture);
    // Where the caption and the glyph are drawn.
    QRect captionRect() const;
    QRect glyphRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap glyph_;
};

// Rows of a fixed height in a list view.
class FixedRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FixedRowDelegate(int rowHeight, QObject *parent);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int rowHeight_;
};

// The tooltip window: the system's tooltip colours and font, one line.
class HintWindow : public QLabel {
    Q_OBJECT
public:
    HintWindow();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Tooltips of one window. The element under the pointer (the hint's rule:
// enabled child window, else painted element) is followed outward to its
// component; a child window component whose ShowHint holds pops its hint
// after the pointer has rested on it, hides it after a while, when the
// pointer leaves it, and at any click, wheel turn or key press, and shows it
// again only after the pointer has left the component and come back.
// Painted elements and the free surface are the drag area: never a tooltip.
class Tooltips : public QObject {
    Q_OBJECT
public:
    static constexpr int ShowDelay = 500;  // ms of rest before showing
    static constexpr int HideDelay = 2500; // ms shown
    // A tooltip hidden less than this long ago counts as still showing when
    // the pointer reaches another component: the next one shows at once.
    static constexpr int PassOnDelay = 100;

    explicit Tooltips(QWidget *window);
    ~Tooltips() override;

    // The component whose tooltip the pointer would get at `globalPos`, and
    // its text; nullptr when none.
    QWidget *ownerAt(const QPoint &globalPos, QString *text = nullptr) const;
    // The shown tooltip, or nullptr.
    const HintWindow *shown() const;
    QWidget *pending() const { return showTimer_.isActive() ? current_.data() : nullptr; }
    // Where a tooltip for `owner` starts when the pointer is at `globalPos`
    // (its top-left corner) for a text `textWidth` wide.
    QPoint placement(QWidget *owner, const QPoint &globalPos, int textWidth) const;

    // The pointer is now at `globalPos` (or outside the window: nullopt).
    void pointerAt(const QPoint &globalPos);
    void pointerLeft();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter(QWidget *owner, const QString &text);
    void show();
    void hide();
    void dismiss(); // a click, wheel or key: hidden until left and re-entered

    QPointer<QWidget> window_;
    QPointer<QWidget> current_;    // component under the pointer (with a tooltip)
    QPointer<QWidget> suppressed_; // dismissed: no tooltip until left
    QString text_;
    QPoint lastPos_;
    QTimer showTimer_;
    QTimer hideTimer_;
    QElapsedTimer hiddenSince_; // when the last shown tooltip went away
    HintWindow *tip_ = nullptr;
};

} // namespace platform

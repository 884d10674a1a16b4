#pragma once
// The small controls of the window: the elements painted on the window's
// surface (labels, pictures, the disc), the status panel, the exit button
// with its picture, and the rows of the list views.
//
// Painted elements never take the mouse (a press on them drags the window,
// and the element under the pointer is found by painting order); child
// window controls keep their own mouse behaviour.
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>

namespace platform {

// Text painted on the window's surface. Labels are always transparent: the
// themed look (the only one Qt has) draws no label background.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
};

// Picture painted on the window's surface, blended by its alpha channel
// over what lies beneath. Like every painted element it takes no mouse
// input, so nothing but the program raises its click event.
//
// The picture is named by its file (a resource) and read when the image is
// first shown or asked for its pixmap: a hidden image costs nothing. A
// picture already in memory (pixels compiled in) is given as an image.
//
// With a backdrop colour the image paints that colour beneath its picture
// and is opaque: what lies under it is not painted at all (the window's
// background hides the gauge and two labels until the gauge is raised).
class Image : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop)
public:
    explicit Image(QWidget *parent = nullptr);
    QString picture() const { return picture_; }
    void setPicture(const QString &file);
    void setImage(const QImage &picture);
    QColor backdrop() const { return backdrop_; }
    void setBackdrop(const QColor &colour);
    // The picture, read now if it has not been yet.
    QPixmap pixmap() const;
signals:
    void Click();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void load() const;

    QString picture_;
    QColor backdrop_;
    mutable bool loaded_ = true;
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

// The application's style, with the texts it draws for a control (a push
// button's caption, for one) laid out by drawTextInFaces: the window's push
// buttons have Arabic captions.
class FaceStyle : public QProxyStyle {
    Q_OBJECT
public:
    FaceStyle();
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                      const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

// The style's 16 px glyph of a drive, folder or file, without asking the
// desktop's icon theme for it: Qt's own picture where it has one, else the
// style's icon. (A theme is searched folder by folder at every start, and
// the usual one has none of these names.)
QIcon builtinGlyph(const QWidget *widget, QStyle::StandardPixmap glyph);

// The program's own pictures for those glyphs, compiled in so that no
// image plugin is loaded to show them: a null image where it has none.
// Set once by the program before its first browser widget is made;
// without it every glyph is the style's icon.
using GlyphPictures = QImage (*)(QStyle::StandardPixmap glyph);
void setGlyphPictures(GlyphPictures pictures);

// Rows of one height in a list view. The text stands on the baseline of the
// view's own face, so that a row whose letters come from a fallback face
// (Arabic comes from a taller one) keeps the height and the text line of the
// others and its letters stay inside it; the text is elided as the view's
// textElideMode says.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // rowHeight 0: one line of the view's face, or the glyph's height plus
    // 1 px where that is more.
    explicit RowDelegate(QObject *parent, int rowHeight = 0, int glyphHeight = 0);
    int rowHeight(const QFont &font) const;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The text the row of `index` shows in a row `option` describes.
    QString shownText(const QStyleOptionViewItem &option, const QModelIndex &index) const;

protected:
    // Room left before the row's glyph and text.
    virtual int indentOf(const QModelIndex &) const { return 0; }

private:
    // The row's option as painted, and where its text goes.
    QStyleOptionViewItem rowOption(const QStyleOptionViewItem &option, const QModelIndex &index, QRect *textRect) const;

    int rowHeight_;
    int glyphHeight_;
};

} // namespace platform

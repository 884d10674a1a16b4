/*
 * Paints the window's small controls and the rows of its list views, mostly by hand instead of
 * leaving it to Qt's widgets. Setters store a value and ask for a repaint, and the paint handlers
 * work out positions afresh from the current size, font and palette. Text in the panel, the exit
 * button and Fusion-styled controls goes through the face helpers of Fonts.h, while list rows use
 * a QTextLayout of their own. Pictures named by file are read late, and a row's text is measured
 * by one shared helper for both painting and querying.
 */
#include "platform/widgets/Controls.h"

#include "platform/widgets/Fonts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace platform {

// --------------------------------------------------------- painted elements

Label::Label(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
}

Image::Image(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Only the name is kept here. A visible image must load at once, since no show event will follow
// to do it; a hidden one waits for showEvent or pixmap().
void Image::setPicture(const QString &file)
{
    picture_ = file;
    loaded_ = false;
    if (isVisible())
        load();
}

void Image::setImage(const QImage &picture)
{
    // The name is cleared and the picture marked as loaded, so that a later load() does not
    // replace these pixels with a file's.
    picture_.clear();
    loaded_ = true;
    setPixmap(QPixmap::fromImage(picture));
}

void Image::load() const
{
    if (loaded_)
        return;
    // Marked before the file is read and whatever comes of it: a file that cannot be read leaves
    // an empty pixmap and is not tried again until setPicture. The cast is needed because pixmap()
    // is const and setPixmap is not.
    loaded_ = true;
    const_cast<Image *>(this)->setPixmap(QPixmap(picture_));
}

// Hides QLabel's function, which is not virtual: a call through a QLabel pointer gets whatever is
// set so far and does not trigger the read.
QPixmap Image::pixmap() const
{
    load();
    return QLabel::pixmap();
}

void Image::showEvent(QShowEvent *event)
{
    load();
    QLabel::showEvent(event);
}

void Image::setBackdrop(const QColor &colour)
{
    backdrop_ = colour;
    // Only a fully opaque colour may set this attribute, because Qt then skips painting what lies
    // beneath. A translucent backdrop still needs those pixels, and an invalid colour switches the
    // attribute off again.
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

void Image::paintEvent(QPaintEvent *event)
{
    // The painter lives in this block so that it has ended before QLabel opens its own; a widget
    // takes one active painter at a time.
    if (backdrop_.isValid()) {
        QPainter painter(this);
        painter.fillRect(rect(), backdrop_);
    }
    QLabel::paintEvent(event);
}

Shape::Shape(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setBrushColor(const QColor &c)
{
    brush_ = c;
    update();
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    // The spare length is split evenly: a box of 30 by 20 gives d = 20 and a disc starting at x =
    // 5, y = 0.
    const int d = std::min(width(), height());
    painter.drawEllipse(QRect((width() - d) / 2, (height() - d) / 2, d, d));
}

// -------------------------------------------------------------------- panel

Panel::Panel(QWidget *parent)
    : QLabel(parent)
{
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (autoFillBackground())
        p.fillRect(rect(), palette().color(backgroundRole()));
    p.setPen(palette().color(foregroundRole()));
    p.setClipRect(rect());

    // One line: line breaks would start another.
    QString line = text();
    // Each character is replaced by one space, so a "\r\n" pair leaves two.
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    if (line.isEmpty())
        return;
    // Each character in the face the merged font would take it from (see
    // faceRuns).
    p.setFont(font());
    QTextOption option;
    option.setTextDirection(layoutDirection());
    // Tab stops stand eight average characters of the first face apart: at 7 px a character, every
    // 56 px.
    option.setTabStopDistance(8 * QFontMetrics(firstFace(font())).averageCharWidth());
    drawLineInFaces(&p, QRectF(rect()), QStyle::visualAlignment(layoutDirection(), alignment()), line, option);
}

// Accepting the press, and likewise the move and release below, keeps the event from passing on to
// the parent widget, as an ignored one would.
void Panel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}
void Panel::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}
void Panel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

// ------------------------------------------------------------- exit button

BitBtn::BitBtn(QWidget *parent)
    : QPushButton(parent)
{
}

void BitBtn::setGlyph(const QPixmap &picture)
{
    // The colour of the bottom-left pixel is see-through wherever it occurs.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    if (!image.isNull()) {
        // Alpha is forced to opaque on both sides of the comparison, so only the colour counts:
        // with a key of 0xFFC0C0C0, a pixel 0x80C0C0C0 matches too and becomes fully transparent.
        // A null image has no pixel to read, hence the test above; it leaves a null glyph, which
        // is not drawn.
        const QRgb key = image.pixel(0, image.height() - 1) | 0xFF000000u;
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if ((row[x] | 0xFF000000u) == key)
                    row[x] = 0;
        }
    }
    glyph_ = QPixmap::fromImage(image);
    update();
}

QRect BitBtn::captionRect() const
{
    // The merged font's line is its first face's.
    const int textHeight = text().isEmpty() ? 0 : QFontMetrics(firstFace(font())).height();
    const int glyphHeight = glyph_.isNull() ? 0 : glyph_.height();
    const int gap = textHeight && glyphHeight ? Spacing : 0;
    // In a button 60 px high, a 16 px caption, the gap of 4 and a 24 px glyph make a block of 44,
    // so top is 8 and the glyph starts at 28. A block taller than the button gives a negative top
    // and overhangs equally at both ends.
    const int top = (height() - (textHeight + gap + glyphHeight)) / 2;
    return QRect(0, top, width(), textHeight);
}

QRect BitBtn::glyphRect() const
{
    const QRect caption = captionRect();
    const int gap = caption.height() && !glyph_.isNull() ? Spacing : 0;
    const QSize size = glyph_.isNull() ? QSize() : glyph_.size();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With no caption the
    // height is 0, bottom() is top - 1, and the glyph starts right at top.
    return QRect(QPoint((width() - size.width()) / 2, caption.bottom() + 1 + gap), size);
}

void BitBtn::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The option loses its text and icon because both are drawn further down, at the places
    // captionRect and glyphRect give.
    option.text.clear();
    option.icon = QIcon();
    // The face in its state: normal, hot, pressed, focused.
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the part common to all style options, such as state and palette; the
        // rectangle is then replaced by the style's focus rectangle.
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
    // The caption keeps its colour in every state.
    p.setFont(font());
    p.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
    drawTextInFaces(&p, captionRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
    if (!glyph_.isNull())
        p.drawPixmap(glyphRect().topLeft(), glyph_);
}

// ------------------------------------------------------------------ style

FaceStyle::FaceStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void FaceStyle::drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                             const QString &text, QPalette::ColorRole textRole) const
{
    // As Fusion draws an item's text: in the role's colour, whether enabled
    // or not. Other styles (one may etch a disabled text) keep their way.
    if (text.isEmpty() || baseStyle()->name().compare(u"fusion", Qt::CaseInsensitive) != 0) {
        QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
        return;
    }
    // The caller's pen is put back at the end. With NoRole the text is drawn in that pen;
    // otherwise the role's brush is used at the same pen width.
    const QPen saved = painter->pen();
    if (textRole != QPalette::NoRole)
        painter->setPen(QPen(pal.brush(textRole), saved.widthF()));
    drawTextInFaces(painter, QRectF(rect), flags, text);
    painter->setPen(saved);
}

// ----------------------------------------------------------------- glyphs

namespace {
GlyphPictures glyphPictures = nullptr;
} // namespace

void setGlyphPictures(GlyphPictures pictures)
{
    glyphPictures = pictures;
}

QIcon builtinGlyph(const QWidget *widget, QStyle::StandardPixmap glyph)
{
    // With no function set the picture is null, so that case and a glyph the function has no
    // picture for share the fallback to the style's icon.
    const QImage picture = glyphPictures ? glyphPictures(glyph) : QImage();
    if (picture.isNull())
        return widget->style()->standardIcon(glyph, nullptr, widget);
    return QIcon(QPixmap::fromImage(picture));
}

// -------------------------------------------------------------- list rows

RowDelegate::RowDelegate(QObject *parent, int rowHeight, int glyphHeight)
    : QStyledItemDelegate(parent)
    , rowHeight_(rowHeight)
    , glyphHeight_(glyphHeight)
{
}

int RowDelegate::rowHeight(const QFont &font) const
{
    if (rowHeight_ > 0)
        return rowHeight_;
    // A 14 px font with a 16 px glyph gives max(14, 17) = 17. A glyph height of 0 leaves the font
    // alone to decide.
    return std::max(QFontMetrics(font).height(), glyphHeight_ > 0 ? glyphHeight_ + 1 : 0);
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The height comes from the option's font as passed in, before any item data is applied, so a
    // font set on one item does not make its row differ from the others.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width() + indentOf(index), rowHeight(option.font));
}

QStyleOptionViewItem RowDelegate::rowOption(const QStyleOptionViewItem &option, const QModelIndex &index,
                                            QRect *textRect) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const int indent = indentOf(index);
    // A row starts at its right edge in right-to-left layout, so the indent comes off that side.
    // It is taken before the style is asked for the text rectangle, so glyph and text both move.
    if (opt.direction == Qt::RightToLeft)
        opt.rect.adjust(0, 0, -indent, 0);
    else
        opt.rect.adjust(indent, 0, 0, 0);
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // The style measures with the option's text and icon still in place. The result is then cut at
    // the viewport's right edge: a text starting at 20 and 500 wide, in a viewport of 300, keeps
    // 280.
    QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // A list's rows may be wider than what it shows: the text is elided to
    // the part in view.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(opt.widget))
        text &= QRect(text.left(), text.top(), view->viewport()->width() - text.left(), text.height());
    // Elision and drawing both use the rectangle without these margins, so a text cut to its width
    // also fits where it is drawn.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    *textRect = text.adjusted(margin, 0, -margin, 0);
    return opt;
}

// Repeats the elision done in paint, from the same rowOption result; the two must change together,
// or this would report a text other than the one on screen.
QString RowDelegate::shownText(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QRect textRect;
    const QStyleOptionViewItem opt = rowOption(option, index, &textRect);
    return QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, textRect.width());
}

void RowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QRect textRect;
    QStyleOptionViewItem opt = rowOption(option, index, &textRect);
    const QString text = QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, textRect.width());

    // The row as the style draws it (background, selection, glyph, focus),
    // without its text.
    opt.text.clear();
    // Cleared only now, after rowOption has measured the text and the elided copy has been taken.
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // The text on the view face's baseline, centred as one line of it.
    const QFontMetrics fm(opt.font);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (opt.state & QStyle::State_Active)                                ? QPalette::Active
                                                                            : QPalette::Inactive;
    painter->save();
    // Clips to the whole row, not the indented one: letters may reach into the indent but not into
    // neighbouring rows.
    painter->setClipRect(option.rect);
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    // One line of the view's face, centred; a row whose letters reach
    // further (Arabic descends deeper than Latin) is raised or lowered just
    // enough to keep them, with the pixel that smooths their edge, in the row.
    const int height = opt.rect.height();
    // Counted from the row's top: height 20, font height 16 and ascent 12 give 2 + 12 = 14. If the
    // ink then runs from 10 above the baseline to 6 below, its last pixel would be at 20, outside
    // rows 0 to 19; the baseline moves to 20 - 2 - 6 = 12, which leaves row 19 for the smoothed
    // edge. Ink too tall for both spare pixels is centred instead, and a text without ink, such as
    // spaces, keeps the font's baseline.
    int baseline = (height - fm.height()) / 2 + fm.ascent();
    if (const QRect ink = fm.tightBoundingRect(text); !ink.isEmpty()) {
        if (ink.height() + 2 > height)
            baseline = (height - ink.height()) / 2 - ink.top();
        else if (baseline + ink.bottom() + 1 > height - 1)
            baseline = height - 2 - ink.bottom();
        else if (baseline + ink.top() - 1 < 0)
            baseline = 1 - ink.top();
    }
    // From here on the baseline is in the painter's coordinates.
    baseline += opt.rect.top();
    // Only the horizontal part of the alignment is kept; the baseline has already settled the
    // vertical place.
    QTextOption layoutOption(QStyle::visualAlignment(opt.direction, opt.displayAlignment) & Qt::AlignHorizontal_Mask);
    layoutOption.setTextDirection(opt.direction);
    layoutOption.setWrapMode(QTextOption::NoWrap);
    QTextLayout layout(text, opt.font);
    layout.setTextOption(layoutOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    layout.endLayout();
    // The layout is drawn from its top, so the line's own ascent is taken off. A taller fallback
    // face raises that ascent and the start alike, and the letters still stand on the computed
    // baseline: 34 with an ascent of 15 starts at 19.
    layout.draw(painter, QPointF(textRect.left(), baseline - line.ascent()));
    painter->restore();
}

} // namespace platform

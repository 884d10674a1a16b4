#include "platform/widgets/Gauge.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>

namespace platform {

Gauge::Gauge(QWidget *parent)
    : QWidget(parent)
{
    // Painted on the window's surface: never takes the mouse, so a press on
    // it drags the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It paints every one of its pixels: nothing beneath needs repainting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    forgetCaptions();
}

void Gauge::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        forgetCaptions();
    QWidget::changeEvent(event);
}

void Gauge::resizeEvent(QResizeEvent *event)
{
    forgetCaptions();
    QWidget::resizeEvent(event);
}

void Gauge::forgetCaptions()
{
    // Whole pixels only: each takes exactly the inverse of its background.
    textFont_ = font();
    textFont_.setStyleStrategy(QFont::NoAntialias);
    shaped_.fill(false);
}

const Gauge::Caption &Gauge::captionOf(int percent) const
{
    const auto index = std::size_t(std::clamp(percent, 0, 100));
    Caption &c = captions_[index];
    if (!shaped_[index]) {
        const QString text = QString::number(index) + u'%';
        c.text = QStaticText(text);
        c.text.setTextFormat(Qt::PlainText);
        c.text.prepare(QTransform(), textFont_);
        // Where centred text starts, to the fraction of a pixel.
        const QRectF laidOut = QFontMetricsF(textFont_).boundingRect(QRectF(rect()).adjusted(1, 1, -1, -1),
                                                                     Qt::AlignCenter, text);
        c.at = laidOut.topLeft();
        c.box = laidOut.toAlignedRect();
        shaped_[index] = true;
    }
    return c;
}

void Gauge::setMinValue(std::int32_t v)
{
    min_ = v;
    if (max_ < min_)
        max_ = min_;
    recompute();
}

void Gauge::setMaxValue(std::int32_t v)
{
    max_ = v;
    if (min_ > max_)
        min_ = max_;
    recompute();
}

void Gauge::setProgress(std::int32_t v)
{
    progress_ = std::clamp(v, min_, max_);
    recompute();
}

void Gauge::recompute()
{
    progress_ = std::clamp(progress_, min_, max_);
    const std::int64_t span = std::int64_t(max_) - min_;
    const int p = span == 0 ? 0 : int(100 * (std::int64_t(progress_) - min_) / span);
    if (p != percent_) {
        // Repainted only when the whole percentage changes, and then only
        // what it changes: the display server then moves a few hundred
        // pixels at a step, not the whole gauge.
        update(changedBy(percent_, p));
        percent_ = p;
        // Screen readers are told the percentage as its description.
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

QRect Gauge::barOf(int percent) const
{
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    return QRect(inner.left(), inner.top(), int(std::int64_t(inner.width()) * percent / 100), inner.height());
}

QRect Gauge::textOf(int percent) const
{
    // A pixel to spare around the glyphs' box, as a face may draw past it.
    return captionOf(percent).box.adjusted(-2, -2, 2, 2).intersected(rect().adjusted(1, 1, -1, -1));
}

QRegion Gauge::changedBy(int from, int to) const
{
    const QRect a = barOf(from), b = barOf(to);
    const int left = std::min(a.right(), b.right()) + 1, right = std::max(a.right(), b.right());
    QRegion changed(QRect(QPoint(left, a.top()), QPoint(right, a.bottom())));
    return changed.united(textOf(from)).united(textOf(to));
}

// Paints what the event asks for; the painter is clipped to it, so a step's
// repaint costs what it changes.
void Gauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, Qt::black);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, Qt::white);
    const QRect bar = barOf(percent_);
    const int barWidth = bar.width();
    painter.fillRect(bar, QColor(0x80, 0x00, 0x00));

    // Text that inverts what lies beneath: black over white, #7FFFFF over
    // maroon. Drawn twice, each half clipped to its background.
    const Caption &caption = captionOf(percent_);
    painter.setFont(textFont_);
    painter.setClipRect(inner);
    painter.setPen(Qt::black);
    painter.drawStaticText(caption.at, caption.text);
    if (barWidth > 0) {
        painter.setClipRect(bar);
        painter.setPen(QColor(0x7F, 0xFF, 0xFF));
        painter.drawStaticText(caption.at, caption.text);
    }
}

} // namespace platform

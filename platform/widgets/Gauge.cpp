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
        percent_ = p;
        update(); // repaint only when the whole percentage changes
        // Screen readers are told the percentage as its description.
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void Gauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, Qt::black);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, Qt::white);
    const int barWidth = int(std::int64_t(inner.width()) * percent_ / 100);
    const QRect bar(inner.left(), inner.top(), barWidth, inner.height());
    painter.fillRect(bar, QColor(0x80, 0x00, 0x00));

    // Text that inverts what lies beneath: black over white, #7FFFFF over
    // maroon. Drawn twice, each half clipped to its background.
    const QString text = QStringLiteral("%1%").arg(percent_);
    // Whole pixels only: each takes exactly the inverse of its background.
    QFont textFont = font();
    textFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(textFont);
    painter.setClipRect(inner);
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, text);
    if (barWidth > 0) {
        painter.setClipRect(bar);
        painter.setPen(QColor(0x7F, 0xFF, 0xFF));
        painter.drawText(inner, Qt::AlignCenter, text);
    }
}

} // namespace platform

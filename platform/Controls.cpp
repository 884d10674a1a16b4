/*
 * Gives painted elements and the panel opposite mouse behaviour: the former let events pass to the
 * widget beneath, the latter consumes them.
 */
#include "platform/Controls.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace platform {

Label::Label(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

Image::Image(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A left release outside the picture emits nothing.
void Image::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

Shape::Shape(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setBrushColor(const QColor &c)
{
    brush_ = c;
    // Only schedules a repaint; paintEvent reads brush_ later.
    update();
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    // A 30 by 20 box gives d = 20, drawn from (5, 0).
    const int d = std::min(width(), height());
    painter.drawEllipse(QRect((width() - d) / 2, (height() - d) / 2, d, d));
}

Panel::Panel(QWidget *parent)
    : QLabel(parent)
{
}

// Accepting stops Qt from passing the event on to the parent widget.
void Panel::mousePressEvent(QMouseEvent *event) { event->accept(); }
void Panel::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void Panel::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

} // namespace platform

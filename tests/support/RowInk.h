#pragma once
// How much of a list row's text reaches the screen: the pixels its text adds
// to the row, against the pixels of the same text drawn whole. A row that
// cuts its letters shows fewer.
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTextLayout>

namespace testsupport {

// The colours of the window's lists: white on maroon.
inline void setListColours(QListWidget &list)
{
    QPalette pal = list.palette();
    pal.setColor(QPalette::Base, QColor(0x80, 0x00, 0x00));
    pal.setColor(QPalette::Text, Qt::white);
    list.setPalette(pal);
}

inline int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Pixels that the text of `row` adds to its row as the list shows it.
inline int rowTextInk(QListWidget &list, int row)
{
    QListWidgetItem *item = list.item(row);
    const QRect rect = list.visualItemRect(item);
    const QImage with = list.viewport()->grab(rect).toImage();
    const QString text = item->text();
    item->setText(QString());
    const QImage without = list.viewport()->grab(rect).toImage();
    item->setText(text);
    return differingPixels(with, without);
}

// Pixels of `text` drawn whole in `font`, with room all round, in a
// left-to-right paragraph as the lists have it.
inline int wholeTextInk(const QString &text, const QFont &font)
{
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 20, 80, QImage::Format_RGB32);
    const QColor back(0x80, 0x00, 0x00);
    image.fill(back);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    layout.draw(&painter, QPointF(10, 40 - line.ascent()));
    painter.end();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) != back;
    return n;
}

} // namespace testsupport

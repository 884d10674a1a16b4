// The gauge repaints only what a step of its percentage changes: every pixel
// that differs between the two percentages lies in what it asks to repaint,
// and that is a small part of the gauge.
#include "platform/widgets/Gauge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace {

// Records the regions the gauge is asked to repaint.
class PaintRegions : public QObject {
public:
    QRegion asked;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            asked += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

TEST(Gauge, AStepRepaintsOnlyWhatItChanges)
{
    // The window's gauge: 285 x 14 in Liberation Serif 13, and a wider one.
    for (const QSize size : {QSize(285, 14), QSize(600, 30)}) {
        SCOPED_TRACE(size.width());
        QWidget window;
        platform::Gauge gauge(&window);
        QFont font(QStringLiteral("Liberation Serif"));
        font.setPixelSize(size.height() - 1);
        gauge.setFont(font);
        gauge.setGeometry(QRect(QPoint(0, 0), size));
        gauge.setMaxValue(1000);
        window.resize(size);
        window.show();
        QApplication::processEvents();
        PaintRegions regions;
        gauge.installEventFilter(&regions);
        QImage before = gauge.grab().toImage();
        double largest = 0;
        for (int progress = 10; progress <= 1000; progress += 10) {
            regions.asked = QRegion();
            gauge.setProgress(progress);
            QApplication::processEvents();
            // grab() paints the whole gauge: the step's own asks come first.
            const QRegion step = regions.asked;
            const QImage after = gauge.grab().toImage();
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    if (before.pixel(x, y) != after.pixel(x, y))
                        ASSERT_TRUE(step.contains(QPoint(x, y)))
                            << "pixel " << x << "," << y << " changed at " << progress / 10 << "%";
            double area = 0;
            for (const QRect &r : step)
                area += double(r.width()) * r.height();
            largest = std::max(largest, area / (size.width() * size.height()));
            before = after;
        }
        EXPECT_LT(largest, 0.35) << "a step repaints a small part of the gauge";
    }
}

// The gauge as centred text over a bar draws it, painted afresh: a frame,
// the bar, and the percentage laid out again for this one picture.
QImage drawnAfresh(QSize size, const QFont &font, int percent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::black);
    const QRect inner = image.rect().adjusted(1, 1, -1, -1);
    painter.fillRect(inner, Qt::white);
    const QRect bar(inner.left(), inner.top(), inner.width() * percent / 100, inner.height());
    painter.fillRect(bar, QColor(0x80, 0x00, 0x00));
    QFont whole = font;
    whole.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(whole);
    const QString text = QStringLiteral("%1%").arg(percent);
    painter.setClipRect(inner);
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, text);
    if (bar.width() > 0) {
        painter.setClipRect(bar);
        painter.setPen(QColor(0x7F, 0xFF, 0xFF));
        painter.drawText(inner, Qt::AlignCenter, text);
    }
    return image;
}

// The percentage's text is shaped once and kept: every percentage still
// shows exactly as text laid out afresh would, also after the gauge's font
// or size has changed (what was kept for the old one is not drawn).
TEST(Gauge, KeptTextShowsAsTextLaidOutAfresh)
{
    QWidget window;
    window.resize(600, 40);
    platform::Gauge gauge(&window);
    gauge.setMaxValue(100);
    window.show();
    struct Look {
        QSize size;
        int pixels;
    };
    for (const Look look : {Look{{285, 14}, 13}, Look{{285, 14}, 9}, Look{{400, 30}, 24}}) {
        SCOPED_TRACE(look.pixels);
        QFont font(QStringLiteral("Liberation Serif"));
        font.setPixelSize(look.pixels);
        gauge.setFont(font);
        gauge.setGeometry(QRect(QPoint(0, 0), look.size));
        for (int percent = 0; percent <= 100; ++percent) {
            gauge.setProgress(percent);
            const QImage shown = gauge.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(shown, drawnAfresh(look.size, font, percent)) << percent << "%";
        }
        gauge.setProgress(0);
    }
}

} // namespace

// The gauge repaints only what a step of its percentage changes: every pixel
// that differs between the two percentages lies in what it asks to repaint,
// and that is a small part of the gauge.
#include "platform/widgets/Gauge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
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

} // namespace

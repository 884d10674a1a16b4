#pragma once
// Horizontal progress gauge: a 1-px black frame, white inside, a maroon bar
// from the left in proportion to the whole percentage, and the percentage
// text centred, drawn inverting what lies beneath it.
#include <QFont>
#include <QRegion>
#include <QStaticText>
#include <QWidget>

#include <array>
#include <cstdint>

namespace platform {

class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget *parent = nullptr);

    std::int32_t MinValue() const { return min_; }
    void setMinValue(std::int32_t v);
    std::int32_t MaxValue() const { return max_; }
    void setMaxValue(std::int32_t v);
    std::int32_t Progress() const { return progress_; }
    void setProgress(std::int32_t v); // clamped to MinValue..MaxValue

    // trunc(100 * (Progress - Min) / (Max - Min)), 0 when the span is 0.
    int PercentDone() const { return percent_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void recompute();
    // What a step from `from` to `to` percent changes: the strip between the
    // two bar ends and where either percentage's text lies.
    QRegion changedBy(int from, int to) const;
    QRect barOf(int percent) const;
    QRect textOf(int percent) const;
    // The percentage's text, shaped once for each percentage and kept until
    // the gauge's font or size changes: a step then costs no shaping and no
    // font lookup, only the pixels it changes.
    struct Caption {
        QStaticText text;
        QPointF at; // its top left, centred in the gauge
        QRect box;  // the pixels it may cover
    };
    const Caption &captionOf(int percent) const;
    void forgetCaptions();

    QFont textFont_; // the gauge's font, drawn without antialiasing
    mutable std::array<Caption, 101> captions_;
    mutable std::array<bool, 101> shaped_{};

    std::int32_t min_ = 0;
    std::int32_t max_ = 100;
    std::int32_t progress_ = 0;
    int percent_ = 0;
};

} // namespace platform

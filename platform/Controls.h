#pragma once
// The small controls of the window: the elements painted on the window's
// surface (labels, pictures, the disc) and the status panel.
//
// Painted elements never take the mouse (a press on them drags the window,
// and the element under the pointer is found by painting order); child
// window controls keep their own mouse behaviour.
#include <QLabel>
#include <QWidget>

namespace platform {

// Text painted on the window's surface.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
};

// Picture painted on the window's surface; may carry a click action.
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
// do not drag the window.
class Panel : public QLabel {
    Q_OBJECT
public:
    explicit Panel(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace platform

#pragma once
// Tooltips of the window: the hint window and the rules of when and where
// it shows.
#include <QElapsedTimer>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace platform {

// Name of the dynamic property that says whether a component pops tooltips
// (a bool). A component without it takes its window's value.
inline constexpr const char *ShowHintProperty = "showHint";

// The tooltip window: the system's tooltip colours and font, one line.
class HintWindow : public QLabel {
    Q_OBJECT
public:
    HintWindow();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Tooltips of one window. The element under the pointer (the hint's rule:
// enabled child window, else painted element) is followed outward to its
// component; a child window component whose ShowHint holds pops its hint
// after the pointer has rested on it, hides it after a while, when the
// pointer leaves it, and at any click, wheel turn or key press, and shows it
// again only after the pointer has left the component and come back.
// Painted elements and the free surface are the drag area: never a tooltip.
class Tooltips : public QObject {
    Q_OBJECT
public:
    static constexpr int ShowDelay = 500;  // ms of rest before showing
    static constexpr int HideDelay = 2500; // ms shown
    // A tooltip hidden less than this long ago counts as still showing when
    // the pointer reaches another component: the next one shows at once.
    static constexpr int PassOnDelay = 100;

    explicit Tooltips(QWidget *window);
    ~Tooltips() override;

    // The component whose tooltip the pointer would get at `globalPos`, and
    // its text; nullptr when none.
    QWidget *ownerAt(const QPoint &globalPos, QString *text = nullptr) const;
    // The shown tooltip, or nullptr.
    const HintWindow *shown() const;
    QWidget *pending() const { return showTimer_.isActive() ? current_.data() : nullptr; }
    // Where a tooltip for `owner` starts when the pointer is at `globalPos`
    // (its top-left corner) for a text `textWidth` wide.
    QPoint placement(QWidget *owner, const QPoint &globalPos, int textWidth) const;

    // The pointer is now at `globalPos`; or it has left the component.
    void pointerAt(const QPoint &globalPos);
    void pointerLeft();
    // The window system has taken a press to move the window. Some Wayland
    // compositors never send that press's release, so the toolkit believes
    // the button held and sends no Enter or Leave to the widgets until the
    // next click: until the next press or release, the pointer's moves over
    // the window stand in for them.
    void systemMoveStarted() { afterSystemMove_ = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter(QWidget *owner, const QString &text);
    void show();
    void hide();
    void dismiss(); // a click, wheel or key: hidden until left and re-entered

    QPointer<QWidget> window_;
    QPointer<QWidget> current_;    // component under the pointer (with a tooltip)
    QPointer<QWidget> suppressed_; // dismissed: no tooltip until left
    QString text_;
    QPoint lastPos_;
    QTimer showTimer_;
    QTimer hideTimer_;
    QElapsedTimer hiddenSince_; // when the last shown tooltip went away
    HintWindow *tip_ = nullptr;
    bool afterSystemMove_ = false;
};

} // namespace platform

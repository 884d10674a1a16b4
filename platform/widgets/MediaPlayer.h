#pragma once
// The media player component's button bar (play, pause, next, previous):
// the buttons its device's settings show, drawn with their glyphs, pressed
// with the mouse, the space key or a screen reader. The bar keeps the
// component's device (platform/mci/MediaDevice.h), which is what the
// sequencer, the volumes and the desktop's controls use; the bar itself
// only reports what the user pressed, and that press is the device's
// Click, its error shown in the error box.
#include "platform/mci/MediaDevice.h"

#include <QList>
#include <QRect>
#include <QWidget>

namespace platform {

class MediaPlayer : public QWidget, public MediaPlayerTypes {
    Q_OBJECT
public:
    explicit MediaPlayer(QWidget *parent = nullptr);

    // The component's device; it lives and goes with the bar.
    MediaDevice &device() { return *device_; }
    const MediaDevice &device() const { return *device_; }

    // The bar as assistive technologies see it: the buttons shown, left to
    // right; where each is; whether it takes a press; the one that has the
    // focus (Space presses it); and a press as a click makes it, its error
    // shown in the error box.
    QList<TMPBtnType> shownButtons() const { return device_->shownButtons(); }
    QRect buttonGeometry(TMPBtnType button) const; // empty when not shown
    bool buttonUsable(TMPBtnType button) const;
    TMPBtnType focusedButton() const; // the focus, moved onto a visible button
    void press(TMPBtnType button);    // nothing when not usable

signals:
    // The user pressed a usable button (mouse, space key, screen reader).
    void pressed(platform::MediaPlayerTypes::TMPBtnType button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static constexpr int kNoButton = -1;

    void settingsChanged(); // the device's settings, shown
    QRect buttonRect(int index, int count) const;
    int buttonAt(const QPoint &pos) const;    // a TMPBtnType or kNoButton
    void setFocusedButton(TMPBtnType button); // tells screen readers too
    void releasePress();                      // forgets a press in progress

    MediaDevice *device_; // a child of the bar

    TMPBtnType focused_ = btPlay;
    int pressed_ = kNoButton;  // button held by the mouse or the space key
    bool pressedDown_ = false; // drawn down: pointer still over it, or key held
    bool keyPress_ = false;    // the press in progress is the space key's
};

} // namespace platform

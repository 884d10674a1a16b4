/*
 * Runs a row of push buttons inside one widget: it lays them out, paints them, and turns a mouse
 * or Space press into the pressed signal, which the constructor wires to the device's Click. Which
 * buttons show and which can be used is asked of the device at paint and input time, and its
 * changed signal brings a repaint. The mouse and key handlers share one press state, so a press
 * begun by one keeps the other from starting its own; releasePress clears it before the signal
 * goes out.
 */
#include "platform/widgets/MediaPlayer.h"

#include "platform/shell/Guarded.h"
#include "platform/widgets/PlayerGlyphs.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace platform {

MediaPlayer::MediaPlayer(QWidget *parent)
    : QWidget(parent)
    , device_(new MediaDevice(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(device_, &PlayerProperties::changed, this, &MediaPlayer::settingsChanged);
    // A press is the device's Click, run as the event loop runs a handler.
    connect(this, &MediaPlayer::pressed, device_,
            [this](TMPBtnType button) { guarded([&] { device_->Click(button); }); });
}

// The two flags compared here are opposites, so equal values mean that bar and device disagree.
// Once they agree the test fails, which ends the round trip through setEnabled and changeEvent.
void MediaPlayer::settingsChanged()
{
    // Enabled goes both ways: the device's setting disables the bar, and
    // the bar's own (the layout's, say) is the device's.
    if (testAttribute(Qt::WA_ForceDisabled) == device_->Enabled())
        setEnabled(device_->Enabled());
    // A button that stops being listed while held loses its press, so letting go later does
    // nothing.
    if (pressed_ != kNoButton && !device_->buttonListed(TMPBtnType(pressed_)))
        releasePress();
    update();
}

// Neighbours share their 1-px edge: with n buttons each is
// (width - 1) div n + 1 wide and starts where the previous one ends.
QRect MediaPlayer::buttonRect(int index, int count) const
{
    // With width 100 and 3 buttons, w is 99 / 3 + 1 = 34 and the buttons start at 0, 33 and 66,
    // the last ending at column 99. A remainder stays as bare columns at the right: width 102
    // gives the same three. The count must not be 0.
    const int w = (width() - 1) / count + 1;
    return QRect(index * (w - 1), 0, w, height());
}

// With no buttons shown the loop never runs, so buttonRect is not asked to divide by 0. At width
// 100 with 3 buttons, column 33 lies in the first two and goes to the second.
int MediaPlayer::buttonAt(const QPoint &pos) const
{
    const auto shown = shownButtons();
    // From the right: a shared edge belongs to the button painted last.
    for (int i = int(shown.size()) - 1; i >= 0; --i)
        if (buttonRect(i, int(shown.size())).contains(pos))
            return shown[i];
    return kNoButton;
}

// Usable as the device's settings say, and only while the bar itself takes
// input (a disabled window would disable it too).
bool MediaPlayer::buttonUsable(TMPBtnType button) const
{
    return isEnabled() && device_->buttonListed(button);
}

// When the remembered button is hidden the first shown one stands in, but focused_ keeps its
// value, so the focus returns once that button is visible again.
MediaPlayer::TMPBtnType MediaPlayer::focusedButton() const
{
    if (device_->VisibleButtons().contains(focused_))
        return focused_;
    const auto shown = shownButtons();
    return shown.isEmpty() ? focused_ : shown.first();
}

QRect MediaPlayer::buttonGeometry(TMPBtnType button) const
{
    const auto shown = shownButtons();
    const int index = int(shown.indexOf(button));
    return index < 0 ? QRect() : buttonRect(index, int(shown.size()));
}

void MediaPlayer::press(TMPBtnType button)
{
    if (buttonUsable(button))
        emit pressed(button);
}

void MediaPlayer::setFocusedButton(TMPBtnType button)
{
    if (button == focused_)
        return;
    focused_ = button;
    update();
    if (QAccessible::isActive() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // The child is the button's position in shownButtons, not its TMPBtnType value.
        event.setChild(int(shownButtons().indexOf(focusedButton())));
        QAccessible::updateAccessibility(&event);
    }
}

void MediaPlayer::releasePress()
{
    pressed_ = kNoButton;
    pressedDown_ = false;
    keyPress_ = false;
    update();
}

void MediaPlayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto shown = shownButtons();
    const int n = int(shown.size());
    const TMPBtnType focus = focusedButton();
    for (int i = 0; i < n; ++i) {
        const TMPBtnType b = shown[i];
        const QRect r = buttonRect(i, n);
        const bool usable = buttonUsable(b);
        const bool down = usable && pressed_ == b && pressedDown_;

        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = r;
        // initFrom copies the whole bar's state, which would show focus and hover on every button;
        // the enabled flag is likewise set for each button below.
        opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (usable)
            opt.state |= QStyle::State_Enabled;
        else
            opt.state &= ~QStyle::State_Enabled;
        opt.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);

        if (hasFocus() && b == focus) {
            QStyleOptionFocusRect fr;
            fr.initFrom(this);
            // Some styles draw focus only after keyboard navigation; the bar
            // always shows which button Space would press.
            fr.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            fr.rect = r.adjusted(3, 3, -3, -3);
            fr.backgroundColor = palette().color(QPalette::Button);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
        }

        // Over the focus frame, which some styles fill.
        drawPlayerGlyph(p, b, r, usable, down);
    }
}

void MediaPlayer::mousePressEvent(QMouseEvent *event)
{
    // A press already in progress, by mouse or Space, blocks a second one, since there is only one
    // set of press fields.
    if (event->button() != Qt::LeftButton || !isEnabled() || pressed_ != kNoButton) {
        event->ignore();
        return;
    }
    const int b = buttonAt(event->position().toPoint());
    if (b == kNoButton || !buttonUsable(TMPBtnType(b))) {
        event->ignore();
        return;
    }
    setFocusedButton(TMPBtnType(b));
    pressed_ = b;
    pressedDown_ = true;
    keyPress_ = false;
    event->accept();
    update();
}

void MediaPlayer::mouseMoveEvent(QMouseEvent *event)
{
    if (pressed_ == kNoButton || keyPress_)
        return;
    // Sliding off the held button draws it raised, and sliding back draws it down again; the press
    // itself lasts until release.
    const bool over = buttonAt(event->position().toPoint()) == pressed_;
    if (over != pressedDown_) {
        pressedDown_ = over;
        update();
    }
}

void MediaPlayer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || pressed_ == kNoButton || keyPress_) {
        event->ignore();
        return;
    }
    // Copied first because releasePress resets pressed_.
    const int b = pressed_;
    const bool over = buttonAt(event->position().toPoint()) == b;
    // Settle our own state before the action: it may throw out of here.
    releasePress();
    event->accept();
    if (over && buttonUsable(TMPBtnType(b)))
        emit pressed(TMPBtnType(b));
}

void MediaPlayer::keyPressEvent(QKeyEvent *event)
{
    const auto shown = shownButtons();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (pressed_ != kNoButton || shown.isEmpty())
            break;
        const int at = int(shown.indexOf(focusedButton()));
        // The clamp stops the focus at either end instead of wrapping round: Left on the first
        // button stays there.
        const int to = std::clamp(at + (event->key() == Qt::Key_Right ? 1 : -1), 0, int(shown.size()) - 1);
        setFocusedButton(shown[to]);
        break;
    }
    case Qt::Key_Space:
        // Holding Space down sends repeats, which must not start another press; the action waits
        // for the key's release, as it does for the mouse button's.
        if (!event->isAutoRepeat() && pressed_ == kNoButton && !shown.isEmpty() && buttonUsable(focusedButton())) {
            pressed_ = focusedButton();
            pressedDown_ = true;
            keyPress_ = true;
            update();
        }
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void MediaPlayer::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || pressed_ == kNoButton || !keyPress_)
        return;
    const int b = pressed_;
    releasePress(); // before the action, which may throw
    if (buttonUsable(TMPBtnType(b)))
        emit pressed(TMPBtnType(b));
}

void MediaPlayer::focusOutEvent(QFocusEvent *event)
{
    // The release of Space would go to the widget that now has the focus, leaving the button held
    // down here. A mouse press is kept, as its release still comes to this widget.
    if (keyPress_)
        releasePress();
    QWidget::focusOutEvent(event);
    update();
}

void MediaPlayer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // WA_ForceDisabled is set only by disabling the bar itself, so a disabled parent leaves
        // the device's own setting alone even though isEnabled turns false.
        device_->setEnabled(!testAttribute(Qt::WA_ForceDisabled));
        if (!isEnabled() && pressed_ != kNoButton)
            releasePress();
    }
    QWidget::changeEvent(event);
}

} // namespace platform

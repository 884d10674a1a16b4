#include "platform/mci/MediaPlayer.h"

#include "platform/shell/Guarded.h"

#include <QAccessible>
#include <QColor>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace platform {

namespace {

const char kNoDevice[] = "Aucun périphérique MCI ouvert";
const char kUnknownCode[] = "Code d'erreur inconnu";

// The service's unsigned count as the window's signed one. The service caps
// it already; a count above INT32_MAX would turn negative and make every
// position look past the end, so it is capped here as well.
std::int32_t milliseconds(std::uint32_t ms)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(ms, INT32_MAX));
}

// The error's text from the service, or the text of an unknown code.
std::string textOf(Mci &mci, MciError err)
{
    std::string text = mci.errorString(err);
    return text.empty() ? std::string(kUnknownCode) : text;
}

// All buttons in the order the bar shows them.
constexpr MediaPlayer::TMPBtnType kAllButtons[] = {
    MediaPlayer::btPlay, MediaPlayer::btPause, MediaPlayer::btStop,   MediaPlayer::btNext,  MediaPlayer::btPrev,
    MediaPlayer::btStep, MediaPlayer::btBack,  MediaPlayer::btRecord, MediaPlayer::btEject,
};

MediaPlayer::TButtonSet allButtons()
{
    MediaPlayer::TButtonSet set;
    for (auto b : kAllButtons)
        set.insert(b);
    return set;
}

// ---- Glyphs ---------------------------------------------------------------
// Small pixel drawings, 16 px high, drawn row by row so that they stay crisp
// whatever the style's antialiasing.

constexpr int kGlyphHeight = 16;
constexpr int kShapeTop = 2;     // shapes occupy rows 2..12 of the glyph
constexpr int kShapeHeight = 11; // odd, so that a triangle has a middle row
constexpr int kTriangleWidth = (kShapeHeight + 1) / 2;

struct GlyphColours {
    QColor play, pause, pauseEdge, move, stop, record;
};

const GlyphColours kColoured{QColor(0, 160, 0), QColor(255, 224, 0), QColor(96, 80, 0),
                             QColor(0, 0, 208), QColor(0, 0, 208),   QColor(208, 0, 0)};
const QColor kGrey(128, 128, 128);
const QColor kGreyShadow(255, 255, 255);

// Right-pointing when `right`, its flat side at x.
void triangle(QPainter &p, int x, int y, bool right, const QColor &c)
{
    for (int row = 0; row < kShapeHeight; ++row) {
        const int w = std::min(row, kShapeHeight - 1 - row) + 1;
        const int left = right ? x : x + kTriangleWidth - w;
        p.fillRect(left, y + kShapeTop + row, w, 1, c);
    }
}

void bar(QPainter &p, int x, int y, int width, const QColor &c)
{
    p.fillRect(x, y + kShapeTop, width, kShapeHeight, c);
}

int glyphWidth(MediaPlayer::TMPBtnType b)
{
    switch (b) {
    case MediaPlayer::btPlay: return kTriangleWidth;
    case MediaPlayer::btPause: return 10;
    case MediaPlayer::btStop: return kShapeHeight - 2;
    case MediaPlayer::btNext:
    case MediaPlayer::btPrev: return kTriangleWidth + 2;
    case MediaPlayer::btStep:
    case MediaPlayer::btBack: return kTriangleWidth + 3;
    case MediaPlayer::btRecord: return kShapeHeight - 2;
    case MediaPlayer::btEject: return kShapeHeight;
    }
    return 0;
}

// One glyph with its top-left corner at (x, y); `grey` draws every part in
// `flat` instead of its colour.
void drawShape(QPainter &p, MediaPlayer::TMPBtnType b, int x, int y, bool grey, const QColor &flat)
{
    auto pick = [&](const QColor &c) { return grey ? flat : c; };
    switch (b) {
    case MediaPlayer::btPlay: triangle(p, x, y, true, pick(kColoured.play)); break;
    case MediaPlayer::btPause:
        for (int bx : {x, x + 6}) {
            bar(p, bx, y, 4, pick(kColoured.pauseEdge));
            if (!grey)
                p.fillRect(bx + 1, y + kShapeTop + 1, 2, kShapeHeight - 2, kColoured.pause);
        }
        break;
    case MediaPlayer::btStop:
        p.fillRect(x, y + kShapeTop + 1, kShapeHeight - 2, kShapeHeight - 2, pick(kColoured.stop));
        break;
    case MediaPlayer::btNext:
        triangle(p, x, y, true, pick(kColoured.move));
        bar(p, x + kTriangleWidth, y, 2, pick(kColoured.move));
        break;
    case MediaPlayer::btPrev:
        bar(p, x, y, 2, pick(kColoured.move));
        triangle(p, x + 2, y, false, pick(kColoured.move));
        break;
    case MediaPlayer::btStep:
        bar(p, x, y, 2, pick(kColoured.move));
        triangle(p, x + 3, y, true, pick(kColoured.move));
        break;
    case MediaPlayer::btBack:
        triangle(p, x, y, false, pick(kColoured.move));
        bar(p, x + kTriangleWidth + 1, y, 2, pick(kColoured.move));
        break;
    case MediaPlayer::btRecord: {
        const int d = kShapeHeight - 2;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(pick(kColoured.record));
        p.drawEllipse(x, y + kShapeTop + 1, d, d);
        p.restore();
        break;
    }
    case MediaPlayer::btEject:
        // An upward triangle over a flat bar.
        for (int row = 0; row < 6; ++row)
            p.fillRect(x + 5 - row, y + kShapeTop + row, 2 * row + 1, 1, pick(kColoured.move));
        p.fillRect(x, y + kShapeTop + 8, kShapeHeight, 3, pick(kColoured.move));
        break;
    }
}

void drawGlyph(QPainter &p, MediaPlayer::TMPBtnType b, const QRect &face, bool enabled, bool down)
{
    int x = face.left() + (face.width() - glyphWidth(b)) / 2;
    int y = face.top() + (face.height() - kGlyphHeight) / 2;
    if (down) {
        ++x;
        ++y;
    }
    if (enabled) {
        drawShape(p, b, x, y, false, QColor());
    } else {
        // Etched grey: a light copy one pixel down and right under the grey.
        drawShape(p, b, x + 1, y + 1, true, kGreyShadow);
        drawShape(p, b, x, y, true, kGrey);
    }
}

} // namespace

MediaPlayer::MediaPlayer(QWidget *parent)
    : QWidget(parent)
    , visibleButtons_(allButtons())
    , enabledButtons_(allButtons())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

MediaPlayer::~MediaPlayer()
{
    // The device must not outlive the player; a failure here has nowhere to go.
    if (deviceId_ != 0 && mci_ != nullptr)
        mci_->close(deviceId_);
    deviceId_ = 0;
}

void MediaPlayer::setMci(Mci *mci)
{
    mci_ = mci;
}

QString MediaPlayer::FileName() const
{
    return fileName_;
}
void MediaPlayer::setFileName(const QString &name)
{
    fileName_ = name;
    element_ = QFile::encodeName(name);
}
QByteArray MediaPlayer::nativeFileName() const
{
    return element_;
}
void MediaPlayer::setNativeFileName(const QByteArray &nativeName)
{
    element_ = nativeName;
    fileName_ = QFile::decodeName(nativeName);
}
MediaPlayer::TMPDevTypes MediaPlayer::DeviceType() const
{
    return deviceType_;
}
void MediaPlayer::setDeviceType(TMPDevTypes type)
{
    deviceType_ = type;
}
bool MediaPlayer::AutoEnable() const
{
    return autoEnable_;
}
void MediaPlayer::setAutoEnable(bool on)
{
    autoEnable_ = on;
    update();
}
bool MediaPlayer::AutoRewind() const
{
    return autoRewind_;
}
void MediaPlayer::setAutoRewind(bool on)
{
    autoRewind_ = on;
}
MediaPlayer::TButtonSet MediaPlayer::VisibleButtons() const
{
    return visibleButtons_;
}
void MediaPlayer::setVisibleButtons(const TButtonSet &buttons)
{
    visibleButtons_ = buttons;
    if (pressed_ != kNoButton && !visibleButtons_.contains(TMPBtnType(pressed_)))
        releasePress();
    update();
}
MediaPlayer::TButtonSet MediaPlayer::EnabledButtons() const
{
    return enabledButtons_;
}
void MediaPlayer::setEnabledButtons(const TButtonSet &buttons)
{
    enabledButtons_ = buttons;
    if (pressed_ != kNoButton && !enabledButtons_.contains(TMPBtnType(pressed_)))
        releasePress();
    update();
}

// ---- Device side ----------------------------------------------------------

void MediaPlayer::requireDevice() const
{
    if (deviceId_ == 0 || mci_ == nullptr)
        throw EMCIDeviceError(kNoDevice);
}

void MediaPlayer::Open()
{
    Close();
    if (mci_ == nullptr)
        throw EMCIDeviceError(kUnknownCode);

    const MciDeviceType type = deviceType_ == dtSequencer ? MciDeviceType::Sequencer : MciDeviceType::AutoSelect;
    std::uint16_t id = 0;
    const MciError err = mci_->open(type, element_.toStdString(), id);
    if (err != MCI_OK || id == 0) {
        deviceId_ = 0;
        throw EMCIDeviceError(err != MCI_OK ? textOf(*mci_, err) : std::string(kUnknownCode));
    }
    deviceId_ = id;
}

bool MediaPlayer::Opened()
{
    requireDevice();
    const MciError result = mci_->openResult(deviceId_);
    if (result == MCI_OK)
        return true;
    if (result == MCIERR_OPEN_PENDING)
        return false;
    // A failed device stays in the service until closed: release it, so
    // that the player holds nothing, as after an open that failed at once.
    const std::string text = textOf(*mci_, result);
    mci_->close(deviceId_);
    deviceId_ = 0;
    throw EMCIDeviceError(text);
}

void MediaPlayer::Close()
{
    if (deviceId_ == 0 || mci_ == nullptr)
        return;
    if (mci_->close(deviceId_) == MCI_OK)
        deviceId_ = 0;
}

void MediaPlayer::Play()
{
    requireDevice();
    if (autoRewind_ && Position() == Length()) {
        MciMode mode = MciMode::NotReady;
        if (mci_->mode(deviceId_, mode) != MCI_OK || mode != MciMode::Playing)
            mci_->seekToStart(deviceId_);
    }
    mci_->play(deviceId_);
}

void MediaPlayer::Pause()
{
    requireDevice();
    MciMode mode = MciMode::NotReady;
    if (mci_->mode(deviceId_, mode) != MCI_OK)
        return;
    if (mode == MciMode::Playing) {
        mci_->pause(deviceId_);
    } else if (mode == MciMode::Paused) {
        if (mci_->resume(deviceId_) != MCI_OK)
            Play();
    }
}

void MediaPlayer::Stop()
{
    requireDevice();
    mci_->stop(deviceId_);
}

void MediaPlayer::Next()
{
    requireDevice();
    mci_->seekToEnd(deviceId_);
}

void MediaPlayer::Previous()
{
    requireDevice();
    mci_->seekToStart(deviceId_);
}

void MediaPlayer::Rewind()
{
    Previous();
}

std::int32_t MediaPlayer::Position() const
{
    if (deviceId_ == 0 || mci_ == nullptr)
        return 0;
    std::uint32_t ms = 0;
    if (mci_->position(deviceId_, ms) != MCI_OK)
        return 0;
    return milliseconds(ms);
}

std::int32_t MediaPlayer::Length() const
{
    requireDevice();
    std::uint32_t ms = 0;
    if (mci_->length(deviceId_, ms) != MCI_OK)
        return 0;
    return milliseconds(ms);
}

std::uint16_t MediaPlayer::DeviceID() const
{
    return deviceId_;
}

MediaPlayer::TMPModes MediaPlayer::Mode() const
{
    MciMode mode = MciMode::NotReady;
    if (deviceId_ == 0 || mci_ == nullptr || mci_->mode(deviceId_, mode) != MCI_OK)
        return mpNotReady;
    switch (mode) {
    case MciMode::Stopped: return mpStopped;
    case MciMode::Playing: return mpPlaying;
    case MciMode::Paused: return mpPaused;
    case MciMode::Seeking: return mpSeeking;
    case MciMode::Open: return mpOpen;
    case MciMode::NotReady: break;
    }
    return mpNotReady;
}

void MediaPlayer::Click(TMPBtnType button)
{
    switch (button) {
    case btPlay: Play(); break;
    case btPause: Pause(); break;
    case btStop: Stop(); break;
    case btNext: Next(); break;
    case btPrev: Previous(); break;
    case btStep:
    case btBack:
    case btRecord:
    case btEject:
        // Nothing to step through, record or eject on these devices, but
        // like every other button they need one.
        requireDevice();
        break;
    }
    emit PostClick(button);
}

// ---- Button bar -----------------------------------------------------------

QList<MediaPlayer::TMPBtnType> MediaPlayer::shownButtons() const
{
    QList<TMPBtnType> list;
    for (auto b : kAllButtons)
        if (visibleButtons_.contains(b))
            list.append(b);
    return list;
}

// Neighbours share their 1-px edge: with n buttons each is
// (width - 1) div n + 1 wide and starts where the previous one ends.
QRect MediaPlayer::buttonRect(int index, int count) const
{
    const int w = (width() - 1) / count + 1;
    return QRect(index * (w - 1), 0, w, height());
}

int MediaPlayer::buttonAt(const QPoint &pos) const
{
    const auto shown = shownButtons();
    // From the right: a shared edge belongs to the button painted last.
    for (int i = int(shown.size()) - 1; i >= 0; --i)
        if (buttonRect(i, int(shown.size())).contains(pos))
            return shown[i];
    return kNoButton;
}

// With AutoEnable on the buttons would follow the device's mode; the bar is
// only ever in that setting while the whole widget is disabled and every
// button is greyed anyway, so a button is usable exactly when it is in
// EnabledButtons, whatever AutoEnable says. Not asking the device keeps
// painting free of device traffic.
bool MediaPlayer::buttonUsable(TMPBtnType button) const
{
    return isEnabled() && enabledButtons_.contains(button) && visibleButtons_.contains(button);
}

MediaPlayer::TMPBtnType MediaPlayer::focusedButton() const
{
    if (visibleButtons_.contains(focused_))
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
        pressFromEvent(button);
}

void MediaPlayer::setFocusedButton(TMPBtnType button)
{
    if (button == focused_)
        return;
    focused_ = button;
    update();
    if (QAccessible::isActive() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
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
        drawGlyph(p, b, r, usable, down);
    }
}

void MediaPlayer::mousePressEvent(QMouseEvent *event)
{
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
    const int b = pressed_;
    const bool over = buttonAt(event->position().toPoint()) == b;
    // Settle our own state before the action: it may throw out of here.
    releasePress();
    event->accept();
    if (over && buttonUsable(TMPBtnType(b)))
        pressFromEvent(TMPBtnType(b));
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
        const int to = std::clamp(at + (event->key() == Qt::Key_Right ? 1 : -1), 0, int(shown.size()) - 1);
        setFocusedButton(shown[to]);
        break;
    }
    case Qt::Key_Space:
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
        pressFromEvent(TMPBtnType(b));
}

void MediaPlayer::pressFromEvent(TMPBtnType button)
{
    guarded([&] { Click(button); });
}

void MediaPlayer::focusOutEvent(QFocusEvent *event)
{
    if (keyPress_)
        releasePress();
    QWidget::focusOutEvent(event);
    update();
}

void MediaPlayer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled() && pressed_ != kNoButton)
        releasePress();
    QWidget::changeEvent(event);
}

} // namespace platform

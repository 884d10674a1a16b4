#include "platform/widgets/Tooltips.h"

#include "platform/shell/Application.h"
#include "platform/shell/WindowSystem.h"
#include "platform/widgets/Fonts.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>

namespace platform {

HintWindow::HintWindow()
    : QLabel(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget)
{
    setObjectName(QStringLiteral("HintWindow"));
    setPalette(QToolTip::palette());
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setFont(withArabicFallback(QToolTip::font()));
    setTextFormat(Qt::PlainText);
    setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    setIndent(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void HintWindow::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    p.drawPrimitive(QStyle::PE_PanelTipLabel, option);
    // The text reads in its component's direction, whatever letter comes
    // first: a right-to-left component's tooltip starts at the right.
    QTextOption text(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
    text.setTextDirection(layoutDirection());
    text.setWrapMode(QTextOption::NoWrap);
    const int inset = margin() + indent();
    p.setPen(palette().color(foregroundRole()));
    p.drawText(QRectF(contentsRect().adjusted(inset, margin(), -inset, -margin())), this->text(), text);
}

namespace {

// How far the pointer's image reaches below its hot spot, so that a tooltip
// starts under it. Standard shapes have no readable picture: their usual
// size at 96 DPI.
int depthBelowHotSpot(const QCursor &cursor)
{
    const QPixmap picture = cursor.pixmap();
    if (!picture.isNull())
        return std::max(0, int(picture.height() / picture.devicePixelRatio()) - cursor.hotSpot().y());
    switch (cursor.shape()) {
    case Qt::CrossCursor:
    case Qt::SizeAllCursor: return 10; // hot spot in the middle
    case Qt::IBeamCursor: return 9;
    default: return 20; // the arrow and the hand: hot spot at the top
    }
}

} // namespace

Tooltips::Tooltips(QWidget *window)
    : QObject(window)
    , window_(window)
{
    showTimer_.setSingleShot(true);
    showTimer_.setInterval(ShowDelay);
    connect(&showTimer_, &QTimer::timeout, this, &Tooltips::show);
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(HideDelay);
    connect(&hideTimer_, &QTimer::timeout, this, [this] {
        hide();
        suppressed_ = current_; // not again until the pointer comes back
    });
    qApp->installEventFilter(this);
}

Tooltips::~Tooltips()
{
    delete tip_;
}

const HintWindow *Tooltips::shown() const
{
    return tip_ && tip_->isVisible() ? tip_ : nullptr;
}

QWidget *Tooltips::ownerAt(const QPoint &globalPos, QString *text) const
{
    QWidget *window = window_.data();
    QWidget *element = Application::elementAt(globalPos);
    if (!window || !element || element->window() != window)
        return nullptr;
    // The free surface and what is painted on it are the drag area.
    if (element == window || element->testAttribute(Qt::WA_TransparentForMouseEvents))
        return nullptr;
    QWidget *component = element;
    while (component->parentWidget() && component->parentWidget() != window)
        component = component->parentWidget();
    // Outward to the first whose ShowHint holds: the component, else the
    // window (ShowHint on, hint empty).
    const QVariant own = component->property(ShowHintProperty);
    const bool showHint = own.isValid() ? own.toBool() : window->property(ShowHintProperty).toBool();
    QWidget *owner = showHint ? component : window;
    const QString hint = owner->property(HintProperty).toString().section(u'|', 0, 0);
    if (hint.isEmpty() || owner == window)
        return nullptr;
    if (text)
        *text = hint;
    return owner;
}

QPoint Tooltips::placement(QWidget *owner, const QPoint &globalPos, int textWidth) const
{
    QWidget *element = Application::elementAt(globalPos);
    const QCursor cursor = element ? element->cursor() : QCursor(Qt::ArrowCursor);
    QPoint at(globalPos.x(), globalPos.y() + depthBelowHotSpot(cursor));
    // Right to left: the tooltip extends to the left of the pointer.
    if (owner && owner->layoutDirection() == Qt::RightToLeft)
        at.rx() -= textWidth + 5;
    return at;
}

void Tooltips::pointerAt(const QPoint &globalPos)
{
    lastPos_ = globalPos;
    QString text;
    QWidget *owner = ownerAt(globalPos, &text);
    if (owner == current_.data() && text == text_)
        return;
    enter(owner, text);
}

void Tooltips::pointerLeft()
{
    if (current_)
        enter(nullptr, QString());
}

void Tooltips::enter(QWidget *owner, const QString &text)
{
    const bool wasShowing = (tip_ && tip_->isVisible())
        || (hiddenSince_.isValid() && hiddenSince_.elapsed() < PassOnDelay);
    if (tip_ && tip_->isVisible()) {
        hide();
        hiddenSince_.start(); // left while showing: the next one may follow at once
    }
    showTimer_.stop();
    if (suppressed_ != owner)
        suppressed_ = nullptr; // the dismissed component has been left
    current_ = owner;
    text_ = text;
    if (!owner || owner == suppressed_)
        return;
    if (wasShowing)
        show();
    else
        showTimer_.start();
}

void Tooltips::show()
{
    QWidget *owner = current_.data();
    if (!owner || text_.isEmpty())
        return;
    if (!tip_)
        tip_ = new HintWindow;
    tip_->setLayoutDirection(owner->layoutDirection());
    tip_->setText(text_);
    tip_->adjustSize();
    // Where the pointer rests now, when the platform knows it.
    QPoint pos = lastPos_;
    const QPoint cursor = QCursor::pos();
    if (QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()).contains(cursor))
        pos = cursor;
    QPoint at = placement(owner, pos, tip_->fontMetrics().horizontalAdvance(text_));
    // Kept on the screen here where positions are the screen's. On Wayland
    // they are the window's own (its corner is 0,0), so a screen's edges
    // mean nothing to them: the compositor slides the tooltip back onto the
    // screen instead, and clamping here would push a tooltip left of the
    // window's corner to the right of the pointer.
    const QScreen *screen = QGuiApplication::screenAt(pos);
    if (screen && windowSystem().placesOnScreen) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - tip_->width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - tip_->height())));
    }
    tip_->move(at);
    tip_->show();
    tip_->raise();
    hiddenSince_.invalidate();
    hideTimer_.start();
}

void Tooltips::hide()
{
    hideTimer_.stop();
    if (tip_)
        tip_->hide();
}

void Tooltips::dismiss()
{
    showTimer_.stop();
    hide();
    hiddenSince_.invalidate();
    suppressed_ = current_;
}

bool Tooltips::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter: {
        // The pointer reaches another widget (Qt also sends this when one
        // appears or goes away under a resting pointer).
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && window_ && w->window() == window_)
            pointerAt(static_cast<QEnterEvent *>(event)->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseMove: {
        // Within a widget: only where the tooltip would go.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && window_ && w->window() == window_) {
            lastPos_ = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            if (afterSystemMove_)
                pointerAt(lastPos_);
        }
        break;
    }
    case QEvent::MouseButtonRelease: afterSystemMove_ = false; break;
    case QEvent::Leave:
        // Off the component (onto the surface, another component, or out of
        // the window); an Enter follows when it reaches another widget.
        if (watched == window_ || (current_ && watched == current_))
            pointerLeft();
        break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (watched == window_)
            pointerLeft();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: afterSystemMove_ = false; [[fallthrough]];
    case QEvent::Wheel:
    case QEvent::KeyPress:
        if (current_)
            dismiss();
        break;
    default: break;
    }
    return false;
}

} // namespace platform

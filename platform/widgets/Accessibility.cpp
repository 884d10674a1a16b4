#include "platform/widgets/Accessibility.h"

#include "platform/shell/Application.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Gauge.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace platform {

namespace {

// Set on a picture that acts when clicked.
const char PictureButtonProperty[] = "pictureButton";

// Whether an opaque sibling stacked above `w` hides all of it: painted
// elements made before the background picture lie under it, unseen.
bool covered(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || w->isWindow())
        return false;
    const QObjectList &stack = parent->children(); // bottom first
    for (qsizetype i = stack.indexOf(w) + 1; i > 0 && i < stack.size(); ++i) {
        const auto *above = qobject_cast<const QWidget *>(stack[i]);
        if (!above || above->isWindow() || !above->isVisible() || !above->testAttribute(Qt::WA_OpaquePaintEvent))
            continue;
        QRegion shown(above->geometry());
        if (!above->mask().isEmpty())
            shown &= above->mask().translated(above->pos());
        if (QRegion(w->geometry()).subtracted(shown).isEmpty())
            return true;
    }
    return false;
}

// Hidden, or covered: a screen reader is not told it is on the screen.
QAccessible::State hiddenOrNot(QAccessible::State state, const QWidget *w)
{
    if (!w->isVisible() || covered(w))
        state.invisible = true;
    return state;
}

// One button of the player's bar. It has no object of its own: the bar is
// its parent and does the pressing.
class PlayerButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PlayerButtonAccessible(MediaPlayer *player, MediaPlayer::TMPBtnType button)
        : player_(player)
        , button_(button)
    {
    }

    bool isValid() const override { return player_ && player_->shownButtons().contains(button_); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(player_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && player_ ? playerButtonName(player_, button_) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!player_)
            return {};
        const QRect r = player_->buttonGeometry(button_);
        return QRect(player_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!player_)
            return s;
        s.focusable = true;
        s.disabled = !player_->buttonUsable(button_);
        s.focused = player_->hasFocus() && player_->focusedButton() == button_;
        return hiddenOrNot(s, player_);
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return player_ && player_->buttonUsable(button_) ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && player_)
            player_->press(button_);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    MediaPlayer::TMPBtnType button() const { return button_; }

private:
    QPointer<MediaPlayer> player_;
    MediaPlayer::TMPBtnType button_;
};

// The player's bar: a tool bar whose children are its visible buttons.
class PlayerBarAccessible : public QAccessibleWidget {
public:
    explicit PlayerBarAccessible(MediaPlayer *player)
        : QAccessibleWidget(player, QAccessible::ToolBar)
    {
    }
    ~PlayerBarAccessible()
    {
        for (QAccessible::Id id : std::as_const(children_))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(player()->shownButtons().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const auto shown = player()->shownButtons();
        if (index < 0 || index >= shown.size())
            return nullptr;
        const MediaPlayer::TMPBtnType button = shown[index];
        if (const QAccessible::Id id = children_.value(button))
            return QAccessible::accessibleInterface(id);
        auto *iface = new PlayerButtonAccessible(player(), button);
        children_.insert(button, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = children_.cbegin(); it != children_.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(player()->shownButtons().indexOf(it.key()));
        return -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!player()->hasFocus())
            return nullptr;
        return child(int(player()->shownButtons().indexOf(player()->focusedButton())));
    }

private:
    MediaPlayer *player() const { return static_cast<MediaPlayer *>(widget()); }
    mutable QHash<MediaPlayer::TMPBtnType, QAccessible::Id> children_;
};

// The gauge: a progress bar that shows, takes no input and offers no
// action. Its percentage is its value and its description, not a value
// interface: the AT-SPI bridge offers Increase and Decrease on whatever has
// one, and a screen reader reads the description of an object it is on.
class GaugeAccessible : public QAccessibleWidget {
public:
    explicit GaugeAccessible(Gauge *gauge)
        : QAccessibleWidget(gauge, QAccessible::ProgressBar)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value || t == QAccessible::Description)
            return QStringLiteral("%1%").arg(gauge()->PercentDone());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override { return hiddenOrNot(QAccessibleWidget::state(), widget()); }
    QStringList actionNames() const override { return {}; }

private:
    Gauge *gauge() const { return static_cast<Gauge *>(widget()); }
};

// A picture: a graphic, or a button when it acts on a click.
class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(Image *image)
        : QAccessibleWidget(
            image, image->property(PictureButtonProperty).toBool() ? QAccessible::Button : QAccessible::Graphic)
    {
    }
    QAccessible::State state() const override { return hiddenOrNot(QAccessibleWidget::state(), widget()); }
    QStringList actionNames() const override
    {
        // Hidden, it cannot be clicked: nor can it be pressed.
        if (role() == QAccessible::Button && widget()->isVisible())
            return {pressAction()};
        return {};
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && actionNames().contains(action))
            emit static_cast<Image *>(widget())->Click();
    }
};

// A drop-down list. Qt's own names a drop-down list on Linux by the entry it
// shows, which leaves the list itself nameless: here the name is the
// control's and the entry shown is its value. Its child is the list of
// entries that drops down.
class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// A text label: static text named by what it shows (or its own accessible
// name), not on the screen while covered.
class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override { return hiddenOrNot(QAccessibleWidget::state(), widget()); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // A plain top-level widget is the program's window: a frame, not the
    // filler a plain widget is taken for.
    if (className == QLatin1String("QWidget")) {
        auto *w = static_cast<QWidget *>(object);
        return w->isWindow() ? new QAccessibleWidget(w, QAccessible::Window) : nullptr;
    }
    if (className == QLatin1String(Label::staticMetaObject.className()))
        return new LabelAccessible(static_cast<Label *>(object));
    if (className == QLatin1String("QComboBox"))
        return new ComboBoxAccessible(static_cast<QComboBox *>(object));
    if (className == QLatin1String(MediaPlayer::staticMetaObject.className()))
        return new PlayerBarAccessible(static_cast<MediaPlayer *>(object));
    if (className == QLatin1String(Gauge::staticMetaObject.className()))
        return new GaugeAccessible(static_cast<Gauge *>(object));
    if (className == QLatin1String(Image::staticMetaObject.className()))
        return new ImageAccessible(static_cast<Image *>(object));
    return nullptr;
}

// Buttons and text labels are named by what they show; a label showing a
// picture shows no caption.
bool showsItsOwnCaption(const QWidget *w)
{
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return !button->text().isEmpty();
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->pixmap().isNull();
    return false;
}

// The words of a hint that holds them in brackets ("[قراءة]  [راحة] ..."),
// trimmed, in their order.
QStringList bracketedWords(const QString &hint)
{
    static const QRegularExpression word(QStringLiteral("\\[([^\\]]*)\\]"));
    QStringList words;
    for (const QRegularExpressionMatch &m : word.globalMatch(hint))
        words << m.captured(1).trimmed();
    return words;
}

QString captionOf(const QWidget *w)
{
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(w); label && label->pixmap().isNull())
        return label->text();
    return {};
}

} // namespace

void installAccessibility()
{
    QAccessible::installFactory(factory); // the same factory twice counts once
}

QString spokenHint(const QString &hint)
{
    const QStringList words = bracketedWords(hint);
    // The Arabic comma between the bracketed words, read as a pause.
    return words.isEmpty() ? hint.trimmed() : words.join(QStringLiteral("\u060C "));
}

void nameControlsByHints(QWidget *window)
{
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const QString hint = spokenHint(w->property(HintProperty).toString());
        if (hint.isEmpty())
            continue;
        if (w->accessibleName().isEmpty() && !showsItsOwnCaption(w))
            w->setAccessibleName(hint);
        // What the tooltip says, where it says more than the name.
        const QString name = w->accessibleName().isEmpty() ? captionOf(w) : w->accessibleName();
        if (w->accessibleDescription().isEmpty() && hint != name)
            w->setAccessibleDescription(hint);
    }
}

void namePictureButton(Image *picture, const QString &name)
{
    picture->setProperty(PictureButtonProperty, true);
    picture->setAccessibleName(name);
}

QString playerButtonName(const MediaPlayer *player, MediaPlayer::TMPBtnType button)
{
    return bracketedWords(player->property(HintProperty).toString()).value(player->shownButtons().indexOf(button));
}

} // namespace platform

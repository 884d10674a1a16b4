#include "platform/shell/Application.h"


#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

namespace platform {

namespace {

// The element under `pos` (in w's coordinates). Child windows lie above the
// painted elements (labels, pictures, shape, gauge: transparent for mouse
// events); a hidden or disabled child window lets the pointer through to
// what lies beneath it. children() is in stacking order, topmost last.
QWidget *elementAt(QWidget *w, const QPoint &pos)
{
    const QObjectList &kids = w->children();
    QWidget *painted = nullptr;
    for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
        if (!(*it)->isWidgetType())
            continue;
        auto *c = static_cast<QWidget *>(*it);
        if (c->isWindow() || c->isHidden() || !c->geometry().contains(pos))
            continue;
        if (c->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            if (!painted)
                painted = c;
            continue;
        }
        if (!c->isEnabled())
            continue;
        return elementAt(c, pos - c->pos());
    }
    return painted ? painted : w;
}

QWidget *findTopLevel(const QPoint &globalPos)
{
    if (QWidget *w = QApplication::topLevelAt(globalPos))
        return w;
    // Some platforms (offscreen) answer nothing; look for ourselves.
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops)
        if (w->isVisible() && !(w->windowFlags() & Qt::Popup) && w->frameGeometry().contains(globalPos))
            return w;
    return nullptr;
}

QString hintOf(QWidget *element)
{
    for (QWidget *w = element; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        QString h = w->property(HintProperty).toString();
        if (!h.isEmpty())
            return h;
    }
    return {};
}

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , title_(defaultTitle(QCoreApplication::applicationFilePath()))
{
    // Which launcher entry the windows belong to, for docks and task
    // switchers: on Wayland the app id is the entry's name; on X the class
    // of WM_CLASS is the application's name, which the entry names as its
    // StartupWMClass. Set before any window exists.
    setApplicationName(QStringLiteral(ONDRIVEL_WM_CLASS));
    setDesktopFileName(QStringLiteral(ONDRIVEL_APP_ID));
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Application::idle);
}

Application::~Application() = default;

Application *Application::instance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::showCurrentException()
{
    Application *app = instance();
    if (!app)
        throw;
    try {
        throw;
    } catch (const std::exception &e) {
        app->showException(e);
    }
}

void Application::setHint(const QString &hint)
{
    // A hint written by the program is replaced at the next idle moment.
    idleDirty_ = true;
    assignHint(hint);
}

void Application::assignHint(const QString &hint)
{
    if (hint == hint_)
        return;
    hint_ = hint;
    emit OnHint();
}

void Application::setTitle(const QString &title)
{
    if (title == title_)
        return;
    title_ = title;
    emit titleChanged(title_);
}

QString Application::withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString Application::defaultTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // Executables are lower-case by custom on Linux; the task bar and the
    // boxes' captions name the program as a word of a title, with a capital.
    return name.left(1).toUpper() + name.mid(1).toLower();
}

void Application::showException(const std::exception &e)
{
    showException(QString::fromUtf8(e.what()));
}

void Application::showException(const QString &message)
{
    reports_.report(ReportBoxes::Kind::Error, withFullStop(message), title_);
}

QWidget *Application::elementAt(const QPoint &globalPos)
{
    QWidget *top = findTopLevel(globalPos);
    return top ? platform::elementAt(top, top->mapFromGlobal(globalPos)) : nullptr;
}

QString Application::hintAt(const QPoint &globalPos)
{
    QWidget *element = elementAt(globalPos);
    if (!element)
        return {};
    QString hint;
    if (element == lastElement_.data()) {
        hint = lastElementHint_;
    } else {
        hint = hintOf(element);
        lastElement_ = element;
        lastElementHint_ = hint;
    }
    const qsizetype bar = hint.indexOf(u'|');
    if (bar >= 0)
        hint = hint.mid(bar + 1);
    return hint;
}

void Application::updateHintAt(const QPoint &globalPos)
{
    assignHint(hintAt(globalPos));
}

void Application::idle()
{
    if (!idleHint_ || !idleDirty_)
        return;
    idleDirty_ = false;
    updateHintAt(QCursor::pos());
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Wheel:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::ZOrderChange:
    case QEvent::Move:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: idleDirty_ = true; break;
    default: break;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showException(e);
    }
    return false;
}

void showCurrentException()
{
    Application::showCurrentException();
}

} // namespace platform

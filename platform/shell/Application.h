#pragma once
// The application object: the hint and the title shared by the whole
// program, the idle recomputation of the hint from the element under the
// mouse pointer, and the error box for exceptions that escape a handler or a
// timer tick.
#include "platform/shell/Dialogs.h"
#include "platform/shell/Guarded.h"

#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <utility>

namespace platform {

// Name of the dynamic property that holds a widget's hint.
inline constexpr const char *HintProperty = "hint";

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    QString Hint() const { return hint_; }
    void setHint(const QString &hint); // fires OnHint when the value changes

    QString Title() const { return title_; }
    void setTitle(const QString &title); // fires titleChanged when it changes

    // Where the boxes go; must be set before the loop runs.
    void setDialogs(Dialogs *dialogs) { reports_.setDialogs(dialogs); }
    Dialogs *dialogs() const { return reports_.dialogs(); }
    // Every box of the program goes through here, one at a time.
    ReportBoxes &reports() { return reports_; }

    // The error box: message (full stop added by the rule below), the title
    // as caption, error icon, one OK. Shown by way of reports(): while
    // another box is shown it waits, gathered with the errors that come
    // meanwhile.
    void showException(const std::exception &e);
    void showException(const QString &message);
    // For controls that run program code from their own event handlers; call
    // it from inside a catch block. Qt's event delivery is not exception-safe
    // (frames between the handler and notify() skip their clean-up), so an
    // error is shown right where it is caught, as the event loop would show
    // it. Without our application object (a bare QApplication, as component
    // tests use) the exception is rethrown.
    static void showCurrentException();

    // Recomputes the hint from the element at `globalPos`, as the idle
    // handling does with the pointer's position.
    void updateHintAt(const QPoint &globalPos);
    // Hint of the element at `globalPos` without setting it ("|" rule done).
    QString hintAt(const QPoint &globalPos);
    // The element under `globalPos`: the visible, enabled child window there,
    // else the topmost painted element (label, picture, shape, gauge), else
    // the window itself; nullptr outside the program's windows. The hint and
    // the tooltips both go by it.
    static QWidget *elementAt(const QPoint &globalPos);
    // Idle recomputation on or off (on by default).
    void setIdleHintTracking(bool on)
    {
        idleHint_ = on;
        idleDirty_ = true;
    }

    bool notify(QObject *receiver, QEvent *event) override;

    // A message with "." appended when its last character's code is above
    // that of ".".
    static QString withFullStop(const QString &message);
    // The title a program gets by default from its executable's name.
    static QString defaultTitle(const QString &executablePath);

signals:
    void OnHint(); // the hint changed
    void titleChanged(const QString &title);

private:
    void idle();
    void assignHint(const QString &hint);

    QString hint_;
    QString title_;
    ReportBoxes reports_;
    bool idleHint_ = true;
    // Something that can change the element under the pointer, or its
    // hint, has happened since the last idle moment. Timer ticks alone do
    // not set it, so an idle program asks nothing of the window system.
    bool idleDirty_ = true;
    // The element seen at the last idle moment and its hint, so that
    // resting the pointer costs one hit test and no property look-up.
    QPointer<QWidget> lastElement_;
    QString lastElementHint_;
};

} // namespace platform

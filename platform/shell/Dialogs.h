#pragma once
// Modal message boxes as the window uses them. The product shows Qt message
// boxes (their nested event loop keeps timers ticking); tests put a recording
// implementation in their place.
#include <QFontMetrics>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

namespace platform {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Message dialog of the error kind: caption "Erreur", error icon, one
    // button "OK".
    virtual void messageDlgError(const QString &text) = 0;
    // Plain message box with one OK button.
    virtual void showMessage(const QString &text, const QString &caption) = 0;
    // Error box: error icon, one OK button.
    virtual void errorBox(const QString &text, const QString &caption) = 0;
};

class QtDialogs : public Dialogs {
public:
    void messageDlgError(const QString &text) override;
    void showMessage(const QString &text, const QString &caption) override;
    void errorBox(const QString &text, const QString &caption) override;
};

// The program's boxes, one at a time. Errors can repeat without anyone at
// the keyboard (hand-overs from later starts, media keys held down, a script
// on the session bus): each would open one more modal box inside the last
// one's loop until the stack runs out. Every box goes through here instead:
// with none shown, a report is shown at once; while one is shown, reports
// are gathered, those of one kind into one box whose lines are each given
// once, and shown after it closes, from the event loop, never nested.
// A box lists at most a screenful of lines (each cut to the width a box may
// take on the screen) and then how many more there are.
class ReportBoxes : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        ErrorDialog, // messageDlgError
        Message,     // showMessage: the names a hand-over could not take...
        Error,       // errorBox: an error that escaped a handler
        LoadFailure, // errorBox: a file that could not be opened; one box per caption
    };

    explicit ReportBoxes(QObject *parent = nullptr);
    // Where the boxes are shown; boxes are shown again after a stop.
    void setDialogs(Dialogs *dialogs)
    {
        dialogs_ = dialogs;
        stopped_ = false;
    }
    Dialogs *dialogs() const { return dialogs_; }

    // `text` may hold several lines.
    void report(Kind kind, const QString &text, const QString &caption);
    bool showing() const { return showing_; }
    // What is gathered is dropped and no more boxes are shown (the program
    // is ending) until setDialogs.
    void stop();

    // Where a box's text must fit: lines wider than `lineWidth` pixels are
    // elided; a box wraps lines wider than `wrapWidth` (by words), and holds
    // at most `rows` rows of `metrics`.
    struct Room {
        QFontMetrics metrics;
        int lineWidth;
        int wrapWidth;
        int rows;
    };
    // The room of a message box on the primary screen, in its font.
    static Room screenRoom();
    // The text of a box for these lines: at most kMaxLines of them, as many
    // as `room` holds, and then a line saying how many more there are.
    static QString boxText(const QStringList &lines, const Room &room);
    static constexpr int kMaxLines = 20;

private:
    struct Gathered {
        Kind kind;
        QString caption;
        QStringList lines;
        QSet<QString> seen;
        void add(const QString &text);
    };
    void show(Gathered box);
    void showNext();

    Dialogs *dialogs_ = nullptr;
    std::deque<Gathered> waiting_;
    bool showing_ = false;
    bool stopped_ = false;
};

} // namespace platform

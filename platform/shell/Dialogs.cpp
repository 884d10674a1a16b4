#include "platform/shell/Dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include <algorithm>
#include <climits>

namespace platform {

namespace {

void runBox(QMessageBox::Icon icon, const QString &text, const QString &caption)
{
    // Parented to the active window so that it is modal to it and centred on
    // it; exec() runs a nested loop in which timer ticks keep arriving.
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    // File names are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    // Its caption is "OK"; a screen reader reads it out in the interface's
    // language. (Qt's own translations are not loaded: their Arabic one
    // would turn every window of the program right-to-left.)
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole)->setAccessibleName(QString::fromUtf8("موافق"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void QtDialogs::messageDlgError(const QString &text)
{
    runBox(QMessageBox::Critical, text, QStringLiteral("Erreur"));
}

void QtDialogs::showMessage(const QString &text, const QString &caption)
{
    runBox(QMessageBox::NoIcon, text, caption);
}

void QtDialogs::errorBox(const QString &text, const QString &caption)
{
    runBox(QMessageBox::Critical, text, caption);
}


// ---- One box at a time -----------------------------------------------------

void ReportBoxes::Gathered::add(const QString &text)
{
    for (const QString &line : text.split(u'\n')) {
        if (seen.contains(line))
            continue;
        seen.insert(line);
        lines.append(line);
    }
}

ReportBoxes::ReportBoxes(QObject *parent)
    : QObject(parent)
{
}

void ReportBoxes::report(Kind kind, const QString &text, const QString &caption)
{
    if (stopped_)
        return;
    if (!showing_ && waiting_.empty()) {
        Gathered box{kind, caption, {}, {}};
        box.add(text);
        show(std::move(box));
        return;
    }
    // Gathered into the box waiting for its kind (for a failed open, its
    // file's caption too), else into a new one.
    auto sameBox = [&](const Gathered &g) {
        return g.kind == kind && (kind != Kind::LoadFailure || g.caption == caption);
    };
    auto it = std::find_if(waiting_.begin(), waiting_.end(), sameBox);
    if (it == waiting_.end())
        it = waiting_.insert(waiting_.end(), Gathered{kind, caption, {}, {}});
    it->add(text);
}

void ReportBoxes::stop()
{
    stopped_ = true;
    waiting_.clear();
}

void ReportBoxes::show(Gathered box)
{
    const QString text = boxText(box.lines, screenRoom());
    showing_ = true;
    // Whatever came meanwhile is shown once the handler that reported this
    // box has finished: from the event loop, so that the stack never grows.
    const auto shown = qScopeGuard([this] {
        showing_ = false;
        if (!waiting_.empty())
            QMetaObject::invokeMethod(this, &ReportBoxes::showNext, Qt::QueuedConnection);
    });
    if (!dialogs_) {
        qWarning("%s", qPrintable(text));
        return;
    }
    switch (box.kind) {
    case Kind::ErrorDialog: dialogs_->messageDlgError(text); break;
    case Kind::Message: dialogs_->showMessage(text, box.caption); break;
    case Kind::Error:
    case Kind::LoadFailure: dialogs_->errorBox(text, box.caption); break;
    }
}

void ReportBoxes::showNext()
{
    if (showing_ || stopped_ || waiting_.empty())
        return;
    Gathered box = std::move(waiting_.front());
    waiting_.pop_front();
    show(std::move(box));
}

ReportBoxes::Room ReportBoxes::screenRoom()
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {metrics, INT_MAX, INT_MAX, kMaxLines + 1};
    // A message box grows to the screen's width on small screens and to
    // 1000 px on others, and wraps its text beyond half the screen (at most
    // 500 px). The icon, the margins, the OK button and the title bar take
    // the rest.
    const QSize area = screen->availableGeometry().size();
    const int boxWidth = area.width() <= 1024 ? area.width() : std::min(area.width() - 480, 1000);
    const int wrapWidth = std::min(area.width() / 2, 500);
    constexpr int kBesideText = 120, kBesideLines = 160;
    return {metrics, std::max(boxWidth - kBesideText, 100), std::max(wrapWidth - kBesideText, 100),
            std::max((area.height() - kBesideLines) / std::max(metrics.lineSpacing(), 1), 2)};
}

QString ReportBoxes::boxText(const QStringList &lines, const Room &room)
{
    QStringList shown;
    int rows = 0;
    for (const QString &line : lines) {
        const int left = int(lines.size() - shown.size());
        if (left > 1 && (shown.size() == kMaxLines || rows + 1 >= room.rows))
            break; // the last row says how many more
        const QString fitted = room.metrics.horizontalAdvance(line) > room.lineWidth
            ? room.metrics.elidedText(line, Qt::ElideMiddle, room.lineWidth)
            : line;
        const int width = room.metrics.horizontalAdvance(fitted);
        const int lineRows = std::max(1, (width + room.wrapWidth - 1) / room.wrapWidth);
        if (!shown.isEmpty() && rows + lineRows + (left > 1 ? 1 : 0) > room.rows)
            break;
        shown.append(fitted);
        rows += lineRows;
    }
    if (shown.size() < lines.size())
        shown.append(QStringLiteral("… و%1 أخرى").arg(lines.size() - shown.size()));
    return shown.join(u'\n');
}

} // namespace platform

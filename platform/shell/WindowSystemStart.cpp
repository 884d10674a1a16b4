#include "platform/shell/WindowSystemStart.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

std::mutex heldMutex;
bool holding = false;
const char *programName = "";
QList<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;

// Of what Qt said before its fatal message, the most telling part: the
// platform plug-in's own reason ("could not connect to display :1",
// "Failed to create wl_display"), rather than the loader's "Could not load
// the Qt platform plugin" that follows it.
QString reasonOf(const QList<HeldMessage> &messages)
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->type != QtDebugMsg && it->type != QtInfoMsg && it->category != "qt.qpa.plugin")
            return it->text.simplified();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->type != QtDebugMsg && it->type != QtInfoMsg)
            return it->text.simplified();
    return {};
}

// The line told for a start without a display; `reason` is Qt's (none: left
// out), on the same line.
QString failureLine(const QString &reason)
{
    QString line = QStringLiteral("%1: the window cannot be created: no display could be reached")
                       .arg(QString::fromLocal8Bit(programName));
    if (!reason.isEmpty())
        line += QStringLiteral(" (%1)").arg(reason);
    return line + u'\n';
}

void holdOrFail(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::unique_lock lock(heldMutex);
    if (type == QtFatalMsg) {
        // No window without a display; nothing to clean up yet either.
        const QString line = failureLine(reasonOf(held));
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    held.append({type, QByteArray(context.file), QByteArray(context.function), QByteArray(context.category),
                 context.line, text});
}

} // namespace

WindowSystemStart::WindowSystemStart(const char *program)
{
    std::lock_guard lock(heldMutex);
    programName = program;
    holding = true;
    held.clear();
    previousHandler = qInstallMessageHandler(holdOrFail);
}

WindowSystemStart::~WindowSystemStart()
{
    started();
}

void WindowSystemStart::started()
{
    QList<HeldMessage> messages;
    {
        std::lock_guard lock(heldMutex);
        if (!holding)
            return;
        holding = false;
        qInstallMessageHandler(previousHandler);
        messages.swap(held);
    }
    for (const HeldMessage &m : messages) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
}

} // namespace platform

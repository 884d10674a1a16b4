#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

void runBox(QMessageBox::Icon icon, const QString &text, const QString &caption)
{
    // Parented to the active window so that it is modal to it and centred on
    // it; exec() runs a nested loop in which timer ticks keep arriving.
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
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

} // namespace platform

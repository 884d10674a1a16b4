#include "platform/shell/BusyPointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

BusyPointer::~BusyPointer()
{
    setBusy(false);
}

void BusyPointer::setBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    // Qt keeps a stack of overrides: ours is pushed once and popped once,
    // so that the stack is as it was before.
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

} // namespace platform

#include "platform/shell/WindowSystem.h"

#include <QGuiApplication>

namespace platform {

namespace {

std::optional<WindowSystem> pretended;

} // namespace

WindowSystem windowSystem()
{
    if (pretended)
        return *pretended;
    // "wayland", or "wayland-egl" and the like when named in QT_QPA_PLATFORM.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {false, false};
    return {};
}

void pretendWindowSystem(std::optional<WindowSystem> ways)
{
    pretended = ways;
}

} // namespace platform

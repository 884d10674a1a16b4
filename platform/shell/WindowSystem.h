#pragma once
// What the window system does with the program's windows, where the look
// depends on it. On X (and offscreen) a window's shape cuts what it shows,
// and the program places its windows in screen coordinates. On Wayland the
// shape only says where input goes (the pixels outside it are still drawn),
// and a program learns no position of its windows on the screen: what Qt
// calls global coordinates there are relative to the window, and the
// compositor keeps pop-ups (tooltips) on the screen itself.
#include <optional>

namespace platform {

struct WindowSystem {
    bool shapeCutsPixels = true; // the mask also cuts what is shown
    bool placesOnScreen = true;  // global coordinates are the screen's
};

// The running window system's ways, from the platform plug-in's name.
WindowSystem windowSystem();

// Tests take on another window system's ways (nullopt: the real ones
// again). Windows made after the call follow them.
void pretendWindowSystem(std::optional<WindowSystem> ways);

} // namespace platform

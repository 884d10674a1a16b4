#pragma once
// Running a piece of program code as the event loop runs a handler, for
// code that is not a widget (the desktop's controller) as well as for the
// window's controls.
#include <exception>
#include <utility>

namespace platform {

// Shows the exception being handled in the error box (see
// Application::showCurrentException); without our application object it
// is rethrown.
void showCurrentException();

// Runs `handler` as the event loop runs a handler: an exception that escapes
// it is shown in the error box right here, and the program goes on.
template <class F> void guarded(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &) {
        showCurrentException();
    }
}

} // namespace platform

#pragma once
// The connection to the display, made while the application object is
// constructed. Where no display is reachable (neither DISPLAY nor
// WAYLAND_DISPLAY set, a server that does not answer, no platform plug-in
// that loads), Qt ends the process with abort(): a page of advice about
// reinstalling and a core dump. Between this guard's construction and
// started(), that end is one line on the standard error instead, naming the
// reason Qt gave, and exit status 1, as for any window that cannot be
// created. What Qt warns of meanwhile is held, and told as usual once the
// window system has started.
namespace platform {

class WindowSystemStart {
public:
    // `program` begins the line ("ondrivel: ...").
    explicit WindowSystemStart(const char *program);
    ~WindowSystemStart(); // started(), if it was not called
    WindowSystemStart(const WindowSystemStart &) = delete;
    WindowSystemStart &operator=(const WindowSystemStart &) = delete;

    // The application object is there: Qt's own handling of its messages
    // again, with those held told now, in their order.
    void started();
};

} // namespace platform

#pragma once
// Starting a thread that nobody joins, where the system may have none to
// give: under a limit on address space (ulimit -v) or on processes, the
// stack's mapping fails and std::thread throws. Each caller fails the one
// thing that needed the thread, and the program goes on.
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// Runs `body` on a detached thread of its own; false, with `body` never
// run, when no thread could be started.
template <class F> [[nodiscard]] bool startDetached(F &&body) noexcept
{
    try {
        std::thread(std::forward<F>(body)).detach();
        return true;
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    return false;
}

} // namespace platform

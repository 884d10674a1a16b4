#pragma once
// Which of the engine's threads the running code is on, so that the owner
// each member of the shared core names (EngineCore.h) is checked where it is
// used. Each thread of the engine says what it is for as long as it is it
// (role::As): the output thread, a producer, an opener, and the mixer for a
// pass (the output's callback; a step back, a rewrite's or the output
// thread's over what an output it retires held; or render on the thread that
// calls the engine). "UI thread" is whoever calls the engine: never one of
// its own threads. In builds with ONDRIVEL_THREAD_CHECKS (the debug and
// ThreadSanitizer builds) code on the wrong thread aborts naming what it
// touched; in the others the checks are nothing.

#ifdef ONDRIVEL_THREAD_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

namespace audio::role {

enum : unsigned {
    Ui = 0, // checked as: none of the others
    Output = 1,
    Producer = 2,
    Opener = 4,
    Mixer = 8,
};

#ifdef ONDRIVEL_THREAD_CHECKS
inline thread_local unsigned current = 0;

class As {
public:
    explicit As(unsigned role)
        : had_(current & role)
        , role_(role)
    {
        current |= role;
    }
    ~As()
    {
        if (!had_)
            current &= ~role_;
    }
    As(const As &) = delete;
    As &operator=(const As &) = delete;

private:
    const unsigned had_, role_;
};

// `what` is touched by the thread `roles` names (any of them).
inline void expect(unsigned roles, const char *what)
{
    const bool ok = roles == Ui ? (current & (Output | Producer | Opener | Mixer)) == 0 : (current & roles) != 0;
    if (!ok) {
        std::fprintf(stderr, "engine thread check: %s touched on the wrong thread (roles %u, wanted %u)\n", what,
                     current, roles);
        std::abort();
    }
}
#else
class As {
public:
    explicit As(unsigned) {}
};
inline void expect(unsigned, const char *) {}
#endif

} // namespace audio::role

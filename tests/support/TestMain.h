#pragma once
// The test entries. Every test binary runs headless and silent (Qt's
// offscreen platform, SDL's dummy audio output that consumes sound in real
// time, no sound server: a session's own is never played to) unless its
// caller chose otherwise, as the X server shape test does.
// The fixtures' folder is compiled in (ONDRIVEL_FIXTURES_DIR).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

inline void useHeadlessDefaults()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    // libpulse tries only the servers named here, and nothing listens on
    // this one: the default output falls back to SDL's dummy.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-tests/native", 0);
}

// GoogleTest alone.
inline int runTests(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    useHeadlessDefaults();
    return RUN_ALL_TESTS();
}

// GoogleTest inside an application object of the binary's choice.
template <class App> int runTestsInside(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    useHeadlessDefaults();
    App app(argc, argv);
    return RUN_ALL_TESTS();
}

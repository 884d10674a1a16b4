// Test entry for the window tests: the program's application object around
// the test run.
#include "platform/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The same defaults as ctest's environment, for runs by hand.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    if (qEnvironmentVariableIsEmpty("ONDRIVEL_FIXTURES"))
        qputenv("ONDRIVEL_FIXTURES", ONDRIVEL_FIXTURES_DIR);
    platform::Application app(argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once
// The test entry shared by the widget test binaries: GoogleTest inside an
// application object of the binary's choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

template <class App> int runTestsInside(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Headless and silent unless the caller chose otherwise (runs by hand
    // get what ctest gives).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    App app(argc, argv);
    return RUN_ALL_TESTS();
}

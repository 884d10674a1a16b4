// Test entry for the window tests: the program's application object around
// the run.
#include "platform/Application.h"
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("ONDRIVEL_FIXTURES"))
        qputenv("ONDRIVEL_FIXTURES", ONDRIVEL_FIXTURES_DIR);
    return runTestsInside<platform::Application>(argc, argv);
}

// Test entry for the window tests: the program's application object around
// the run.
#include "platform/shell/Application.h"
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    return runTestsInside<platform::Application>(argc, argv);
}

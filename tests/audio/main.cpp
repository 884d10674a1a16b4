// Test entry for the engine's tests.
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    return runTests(argc, argv);
}

// Test entry for the play list's tests: no application object needed.
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    return runTests(argc, argv);
}

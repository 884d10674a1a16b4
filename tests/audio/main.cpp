// Test entry for the engine's tests.
#include "audio/PulseMemory.h"
#include "support/TestMain.h"

int main(int argc, char **argv)
{
    audio::boundPulsePools(); // as the program does: its outputs are tested with the pools it has
    return runTests(argc, argv);
}

// Test entry for the sequencer's tests: the media player is a widget.
#include "support/TestMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return runTestsInside<QApplication>(argc, argv);
}

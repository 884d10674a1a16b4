// Test entry for the widget tests: a plain QApplication around the run.
#include "support/TestMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return runTestsInside<QApplication>(argc, argv);
}

#pragma once
// The program's command line, `ondrivel [OPTION]... [FILE|FOLDER]...`, and the
// files its names stand for. Names are bytes from end to end: a file name
// need not be UTF-8.
#include "app/desktop/PlayerControl.h"
#include "platform/files/Intake.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace desktop {

struct CommandLine {
    enum class Action {
        Run,        // start (or hand the names to the instance running)
        Help,       // print `output` on the standard output, exit 0
        Version,    // the same
        UsageError, // print `output` on the standard error, exit UsageErrorStatus
    };
    Action action = Action::Run;
    QString output;
    QList<QByteArray> names; // the FILE|FOLDER arguments, as given
    // --new-window: play here even when an instance runs already.
    bool newWindow = false;
};

// As the GNU tools do for a wrong option.
inline constexpr int UsageErrorStatus = 2;

// argv as bytes, the program's own name first.
QList<QByteArray> argumentsOf(int argc, char **argv);
// GNU conventions: --help, --version, --new-window, "--" ends the options,
// a lone "-" is a name.
CommandLine parseCommandLine(const QList<QByteArray> &arguments);
// True when an option of the arguments may be one the toolkit's application
// object takes for itself (-platform, -display, -style...): only once that
// object has removed them is a usage error certain. Otherwise a usage error
// is told at once, also where no display could be opened.
bool mayHoldToolkitOptions(const QList<QByteArray> &arguments);

// The names become files by the rule every way in shares.
using platform::absoluteNames;
using platform::filesFromNames;
using platform::localPathOf;

} // namespace desktop

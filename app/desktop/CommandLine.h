#pragma once
// The program's command line, `ondrivel [OPTION]... [FILE|FOLDER]...`, and the
// files its names stand for. Names are bytes from end to end: a file name
// need not be UTF-8.
#include "app/desktop/PlayerControl.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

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
};

// As the GNU tools do for a wrong option.
inline constexpr int UsageErrorStatus = 2;

// argv as bytes, the program's own name first.
QList<QByteArray> argumentsOf(int argc, char **argv);
// GNU conventions: --help, --version, "--" ends the options, a lone "-" is a
// name.
CommandLine parseCommandLine(const QList<QByteArray> &arguments);

// Relative names joined to `currentDir`, so that another process (which has
// a current directory of its own) finds the same files.
QList<QByteArray> absoluteNames(const QList<QByteArray> &names, const QByteArray &currentDir);

// The files the names stand for, in order: a file as itself (an MP3 or MIDI
// file by its extension), a folder as the MP3 and MIDI files the file list
// shows of it, in its order (platform::listFolderFiles with the file list's
// mask, platform::AudioFileMask). Paths are the
// real folder followed by the name as the folder holds it. A name that is
// missing or that is neither MP3 nor MIDI gives one message and nothing
// else; the others still count.
FileList filesFromNames(const QList<QByteArray> &names, const QByteArray &currentDir);

// The path of a file on this machine that a URL names ("file:" with no host
// or "localhost"), as the file system's bytes: the URL's percent-encoded
// path decoded byte for byte, so that a name that is not UTF-8 survives.
// Nothing for any other URL.
std::optional<QByteArray> localPathOf(const QUrl &url);

} // namespace desktop

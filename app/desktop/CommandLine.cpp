#include "app/desktop/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

namespace desktop {

namespace {

const char ProgramName[] = "ondrivel";

// The names the parser took for arguments, as bytes: everything after "--",
// a lone "-", and whatever does not start with "-" (no option takes a value).
QList<QByteArray> positionalBytes(const QList<QByteArray> &arguments)
{
    QList<QByteArray> out;
    bool optionsEnded = false;
    // Index 0 is the program's own name. With --new-window a.mp3 -- -b.mp3 after it, the result is
    // a.mp3 and -b.mp3: the option is passed over, and the name with a dash counts because "--"
    // came first.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        // Just the first "--" is dropped; a later one is a name like the rest.
        if (!optionsEnded && a == "--")
            optionsEnded = true;
        else if (optionsEnded || a == "-" || !a.startsWith('-'))
            out.append(a);
    }
    return out;
}

// The options Qt's GUI and widget application objects and their X11 and
// Wayland plugins take from the command line (with one dash or two, a value
// after "=" or in the next argument).
constexpr const char *ToolkitOptions[] = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "reverse",       "session",
    "display",       "geometry",
    "title",         "icon",
    "name",          "visual",
    "ncols",         "cmap",
    "nograb",        "dograb",
    "sync",          "style",
    "stylesheet",    "widgetcount",
    "testability",   "fn",
    "font",          "bg",
    "background",    "fg",
    "foreground",    "btn",
    "button",        "im",
};

} // namespace

bool mayHoldToolkitOptions(const QList<QByteArray> &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QByteArray a = arguments[i];
        if (a == "--")
            return false;
        if (a.size() < 2 || a[0] != '-')
            continue;
        a = a.mid(a.startsWith("--") ? 2 : 1);
        a.truncate(a.indexOf('=') < 0 ? a.size() : a.indexOf('='));
        for (const char *option : ToolkitOptions)
            if (a == option)
                return true;
    }
    return false;
}

QList<QByteArray> argumentsOf(int argc, char **argv)
{
    QList<QByteArray> out;
    out.reserve(argc);
    for (int i = 0; i < argc; ++i)
        out.append(QByteArray(argv[i]));
    return out;
}

CommandLine parseCommandLine(const QList<QByteArray> &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays a list of MP3 and MIDI files one after another, from the first to the\n"
                       "last and round again without end. The files named, and the MP3 and MIDI files\n"
                       "of the folders named, are added to the play list, which starts playing; when\n"
                       "Ondrivel is running already, they are added to its list instead, and a start\n"
                       "without names brings its window to the front. A name may also be a file: URI."));
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"), QStringLiteral("a file or folder to play"),
                                 QStringLiteral("[FILE|FOLDER]..."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("display this help and exit"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("output version information and exit"));
    const QCommandLineOption newWindow(QStringLiteral("new-window"),
                                       QStringLiteral("open a player of its own, even when Ondrivel is running"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(newWindow);

    QStringList decoded;
    decoded.reserve(arguments.size());
    for (const QByteArray &a : arguments)
        decoded.append(QFile::decodeName(a));
    // parse() skips the first element itself, so the program's name stays in the list. Unlike
    // process(), it neither prints nor exits: an unknown option shows as false here.
    const bool ok = parser.parse(decoded);

    CommandLine out;
    // The order decides: help wins over version, and both win over a wrong option beside them.
    if (parser.isSet(help)) {
        // The parser's text under our own usage line (it cannot know the
        // program's name before the application object exists).
        QString text = parser.helpText();
        // Drops the parser's own usage line. Without a line break indexOf gives -1, and mid(0)
        // keeps the whole text.
        text = text.mid(text.indexOf(u'\n') + 1);
        out.action = CommandLine::Action::Help;
        out.output = QStringLiteral("Usage: %1 [OPTION]... [FILE|FOLDER]...\n").arg(QLatin1String(ProgramName)) + text;
    } else if (parser.isSet(version)) {
        out.action = CommandLine::Action::Version;
        out.output = QStringLiteral("%1 %2\n").arg(QLatin1String(ProgramName), QLatin1String(ONDRIVEL_VERSION));
    } else if (!ok) {
        out.action = CommandLine::Action::UsageError;
        // Both strings go into one arg() call, so a "%1" inside the error text is not replaced in
        // turn.
        out.output = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                         .arg(QLatin1String(ProgramName), parser.errorText());
    } else {
        out.newWindow = parser.isSet(newWindow);
        // Taken from the raw bytes, since decoding can lose a name that is not valid text.
        out.names = positionalBytes(arguments);
        // The parser saw decoded text; should it ever count the names
        // differently, its own list is the one to trust.
        if (out.names.size() != parser.positionalArguments().size()) {
            out.names.clear();
            for (const QString &name : parser.positionalArguments())
                out.names.append(QFile::encodeName(name));
        }
    }
    return out;
}

} // namespace desktop

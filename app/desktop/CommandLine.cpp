#include "app/desktop/CommandLine.h"

#include "platform/FolderReading.h"
#include "platform/MediaKind.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace desktop {

namespace {

const char ProgramName[] = "ondrivel";

const QString FileMissing = QStringLiteral("الملف غير موجود");
const QString NotMp3OrMidi = QStringLiteral("الملف ليس من نوع MP3 أو MIDI");

std::string_view view(const QByteArray &bytes) { return {bytes.constData(), std::size_t(bytes.size())}; }

QString message(const QString &what, const QByteArray &name)
{
    return QStringLiteral("%1: %2").arg(what, QFile::decodeName(name));
}

// The names the parser took for arguments, as bytes: everything after "--",
// a lone "-", and whatever does not start with "-" (no option takes a value).
QList<QByteArray> positionalBytes(const QList<QByteArray> &arguments)
{
    QList<QByteArray> out;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        if (!optionsEnded && a == "--")
            optionsEnded = true;
        else if (optionsEnded || a == "-" || !a.startsWith('-'))
            out.append(a);
    }
    return out;
}

QByteArray realPath(const QByteArray &path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.constData(), buf))
        return {};
    return QByteArray(buf);
}

} // namespace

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
    parser.setApplicationDescription(QStringLiteral(
        "Plays a list of MP3 and MIDI files one after another, from the first to the\n"
        "last and round again without end. The files named, and the MP3 and MIDI files\n"
        "of the folders named, are added to the play list, which starts playing; when\n"
        "Ondrivel is running already, they are added to its list instead."));
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"), QStringLiteral("a file or folder to play"),
                                 QStringLiteral("[FILE|FOLDER]..."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("display this help and exit"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("output version information and exit"));
    parser.addOption(help);
    parser.addOption(version);

    QStringList decoded;
    decoded.reserve(arguments.size());
    for (const QByteArray &a : arguments)
        decoded.append(QFile::decodeName(a));
    const bool ok = parser.parse(decoded);

    CommandLine out;
    if (parser.isSet(help)) {
        // The parser's text under our own usage line (it cannot know the
        // program's name before the application object exists).
        QString text = parser.helpText();
        text = text.mid(text.indexOf(u'\n') + 1);
        out.action = CommandLine::Action::Help;
        out.output = QStringLiteral("Usage: %1 [OPTION]... [FILE|FOLDER]...\n").arg(QLatin1String(ProgramName)) + text;
    } else if (parser.isSet(version)) {
        out.action = CommandLine::Action::Version;
        out.output = QStringLiteral("%1 %2\n").arg(QLatin1String(ProgramName), QLatin1String(ONDRIVEL_VERSION));
    } else if (!ok) {
        out.action = CommandLine::Action::UsageError;
        out.output = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                         .arg(QLatin1String(ProgramName), parser.errorText());
    } else {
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

QList<QByteArray> absoluteNames(const QList<QByteArray> &names, const QByteArray &currentDir)
{
    QList<QByteArray> out;
    out.reserve(names.size());
    for (const QByteArray &name : names)
        out.append(name.startsWith('/') || name.isEmpty() ? name : platform::joinPath(currentDir, name));
    return out;
}

FileList filesFromNames(const QList<QByteArray> &names, const QByteArray &currentDir)
{
    FileList out;
    for (const QByteArray &name : names) {
        // A name with a NUL byte cannot be a file name: the system would read
        // it only up to the NUL, another file than the one named.
        const QByteArray path = absoluteNames({name}, currentDir).constFirst();
        struct stat st;
        if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0) {
            out.messages.append(message(FileMissing, name));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const QByteArray folder = realPath(path);
            const platform::FileMask mask(QString::fromLatin1(platform::AudioFileMask));
            if (int err = folder.isEmpty() ? errno : platform::listFolderFiles(folder, mask, out.paths))
                out.messages.append(message(QString::fromLocal8Bit(std::strerror(err)), name));
            continue;
        }
        if (!S_ISREG(st.st_mode) || platform::mediaKindOf(view(path)) == platform::MediaKind::None) {
            out.messages.append(message(NotMp3OrMidi, name));
            continue;
        }
        // The folder's real path, as the browser shows folders; the name as
        // the folder holds it (a link keeps its own name).
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = realPath(slash == 0 ? QByteArray("/") : path.left(slash));
        out.paths.append(folder.isEmpty() ? path : platform::joinPath(folder, path.mid(slash + 1)));
    }
    return out;
}

std::optional<QByteArray> localPathOf(const QUrl &url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return std::nullopt;
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

} // namespace desktop

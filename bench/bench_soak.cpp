// Soak: a list of short MP3 and MIDI entries (and one broken file) left
// looping through the real window and the real engine, as a listener leaves
// a list of recitations overnight. Prints resident memory, open descriptors
// and threads after the first round and at the end, and how many entries
// were loaded; they must stay flat. Asserts nothing.
//
//   bench_soak [--quick | --minutes N] [--through-server]
//                      (default 60 minutes; quick: 2; N may be 0.5)
//
// Runs under whatever Qt platform is set (offscreen when none) and SDL's
// dummy audio output, which consumes sound in real time. --through-server
// runs the ondrivel program itself instead, through a private sound server
// whose output is recorded, driven over the session bus (SoakThroughServer).
#include "SpeechLikeMp3.h"
#include "app/PlayAudio.h"
#include "audio/Engine.h"
#include "platform/shell/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long statusField(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, n, name) == 0)
            return std::atol(line.c_str() + n);
    return 0;
}

long openDescriptors()
{
    return long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

struct Sample {
    long rssKb, fds, threads;
};

Sample sample()
{
    return {statusField("VmRSS:"), openDescriptors(), statusField("Threads:")};
}

// Message boxes that never wait for a user; counts the reports.
class CountingDialogs : public platform::Dialogs {
public:
    int errors = 0;
    void messageDlgError(const QString &) override {}
    void showMessage(const QString &, const QString &) override {}
    void errorBox(const QString &, const QString &) override { ++errors; }
};

} // namespace

int soakThroughServer(int argc, char **argv, double minutes);

int main(int argc, char **argv)
{
    double minutes = 60;
    bool throughServer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--through-server") == 0)
            throughServer = true;
        if (std::strcmp(argv[i], "--quick") == 0)
            minutes = 2;
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max(0.1, std::atof(argv[++i])); // fractions for a quick try
    }
    if (throughServer)
        return soakThroughServer(argc, argv, minutes);
    setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // SDL's dummy output, not the desktop's sound server: no server answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-bench/native", 0);

    platform::Application application(argc, argv);
    QTemporaryDir dir;
    QList<QByteArray> files;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = dir.filePath(QStringLiteral("sura %1.mp3").arg(i)).toStdString();
        if (!encodeSpeechLikeMp3(path, 2 + i)) {
            std::fprintf(stderr, "bench_soak: lame could not make %s\n", path.c_str());
            return 1;
        }
        files.append(QByteArray::fromStdString(path));
    }
    const QString demo = QCoreApplication::applicationDirPath() + QStringLiteral("/" ONDRIVEL_DATA_SUBDIR "/demo.mid");
    if (QFile::exists(demo))
        files.insert(1, QFile::encodeName(demo));
    const QString broken = dir.filePath(QStringLiteral("broken.mp3"));
    {
        QFile f(broken);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096, 'x'));
    }
    files.append(QFile::encodeName(broken));

    audio::Engine engine;
    CountingDialogs dialogs;
    application.setDialogs(&dialogs);
    TFormReadAudio window(Services{engine, engine, dialogs});
    window.playList().append(files);
    int loads = 0;
    QObject::connect(&window.sequencer(), &playback::Sequencer::entryLoaded, [&] { ++loads; });
    window.findChild<QPushButton *>(QStringLiteral("Button2"))->click();

    std::printf("soak: %lld entries (%d MP3, %s, one broken), %g minutes\n", static_cast<long long>(files.size()), 3,
                QFile::exists(demo) ? "one MIDI" : "no MIDI", minutes);
    Sample first{};
    bool haveFirst = false;
    QElapsedTimer clock;
    clock.start();
    QTimer report;
    // Twice at least, so that a short run has a first sample to compare.
    report.setInterval(std::min(30000, int(minutes * 60000 / 2)));
    QObject::connect(&report, &QTimer::timeout, [&] {
        const Sample s = sample();
        if (!haveFirst) {
            first = s;
            haveFirst = true;
        }
        std::printf("  %5.1f min: %d loads, RSS %ld kB, %ld descriptors, %ld threads\n", clock.elapsed() / 60000.0,
                    loads, s.rssKb, s.fds, s.threads);
        std::fflush(stdout);
    });
    report.start();
    QTimer::singleShot(int(minutes * 60000), &application, &QCoreApplication::quit);
    application.exec();

    const Sample last = sample();
    std::printf("soak: %d loads, %d error reports\n", loads, dialogs.errors);
    std::printf("  after the first round: RSS %ld kB, %ld descriptors, %ld threads\n", first.rssKb, first.fds,
                first.threads);
    std::printf("  at the end:            RSS %ld kB, %ld descriptors, %ld threads\n", last.rssKb, last.fds,
                last.threads);
    std::printf("  change:                RSS %+ld kB, %+ld descriptors, %+ld threads\n", last.rssKb - first.rssKb,
                last.fds - first.fds, last.threads - first.threads);
    return 0;
}

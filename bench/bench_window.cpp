// Window benchmarks: start-up against a bare Qt window, the add-all of a
// 10,000-file folder, and the CPU the whole program spends while it plays an
// MP3 or sits idle. Prints figures; asserts nothing.
//
//   bench_window [--quick] [--startup] [--mp3 FILE]
//     (no FILE: a generated 2-minute MP3; --startup: the start-up figures only)
//
// Each start-up figure is measured in a fresh process (this program started
// again in a child mode), from just before the spawn to the end of the first
// paint of the window, median of several runs, against a bare Qt window
// measured in the same run: offscreen, and on an X server (an Xvfb the
// benchmark starts itself, when installed). The rest runs under whatever Qt
// platform is set (offscreen when none); sound goes to SDL's dummy output.
#include "SpeechLikeMp3.h"
#include "app/Ondrivel.h"
#include "app/PlayAudio.h"
#include "audio/Engine.h"
#include "platform/shell/Dialogs.h"
#include "platform/widgets/FolderBrowser.h"
#include "platform/widgets/ListBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// One of the window's components, found as a user's tools would: by name.
template <class Part> Part *part(TFormReadAudio &window, const char *name)
{
    return window.findChild<Part *>(QLatin1String(name));
}

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long rssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Message boxes that never wait for a user: a benchmark has none.
class SilentDialogs : public platform::Dialogs {
public:
    void messageDlgError(const QString &) override {}
    void showMessage(const QString &, const QString &) override {}
    void errorBox(const QString &, const QString &) override {}
};

// Prints the monotonic time once the watched window (none: Ondrivel's) has
// finished its first paint (of itself or of anything in it: an opaque child
// may cover it whole), then (after `linger` ms, for the resident-memory
// reading) quits.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *w, int linger)
        : window_(w)
        , linger_(linger)
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        const auto watched = [this](QWidget *w) { return window_ ? w == window_ : w == FormReadAudio; };
        if (e->type() == QEvent::Paint && !seen_ && o->isWidgetType() && watched(static_cast<QWidget *>(o)->window())) {
            seen_ = true;
            QTimer::singleShot(0, [this] {
                std::printf("painted %.3f\ncpu %.3f\n", nowMs(), cpuSeconds() * 1e3);
                std::fflush(stdout);
                QTimer::singleShot(linger_, [] {
                    std::printf("rss %ld\n", rssKb());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            });
        }
        return false;
    }

private:
    QWidget *window_;
    int linger_;
    bool seen_ = false;
};

int childBare(int argc, char **argv, int linger)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowFlags(Qt::FramelessWindowHint);
    w.resize(600, 400);
    auto *list = new QListWidget(&w);
    list->setGeometry(15, 142, 392, 193);
    (new QPushButton(QStringLiteral("قراءة القائمة"), &w))->setGeometry(124, 47, 98, 25);
    (new QPushButton(QStringLiteral("إختيار كل الملفات"), &w))->setGeometry(264, 47, 99, 25);
    auto *combo = new QComboBox(&w);
    combo->setGeometry(441, 16, 137, 22);
    combo->addItem(QStringLiteral("/"));
    (new QListWidget(&w))->setGeometry(441, 124, 139, 140);
    FirstPaint probe(&w, linger);
    w.show();
    return app.exec();
}

// The program's own start, as main makes it without a command line: the
// screen readers' interfaces, the window, and the desktop's side on the
// session bus (when there is one).
int childWindow(int argc, char **argv, int linger)
{
    platform::Application app(argc, argv);
    FirstPaint probe(nullptr, linger);
    DesktopSession session{QDBusConnection::sessionBus(), {}, {}, {}};
    audio::Engine engine;
    SilentDialogs dialogs;
    return RunOndrivel(app, Services{engine, engine, dialogs}, session);
}

// Plays `file` (or nothing) for `seconds` through the whole window and
// prints the process's CPU time per wall second.
int childPlay(int argc, char **argv, const char *file, int seconds)
{
    platform::Application app(argc, argv);
    audio::Engine engine;
    SilentDialogs dialogs;
    app.setDialogs(&dialogs);
    TFormReadAudio window(Services{engine, engine, dialogs});
    if (file) {
        const QFileInfo info(QString::fromUtf8(file));
        part<platform::DirectoryListBox>(window, "DirectoryListBox1")->setDirectory(info.absolutePath());
        auto *files = part<platform::FileListBox>(window, "FileListBox1");
        files->setCurrentRow(files->names().indexOf(info.fileName()));
        emit files->OnClick(); // the choice adds it
        part<QPushButton>(window, "Button2")->click();
    }
    // Let start-up settle before the measured span.
    double cpu0 = 0, t0 = 0;
    QTimer::singleShot(1000, [&] {
        cpu0 = cpuSeconds();
        t0 = nowMs();
        QTimer::singleShot(seconds * 1000, [&] {
            const double cpu = cpuSeconds() - cpu0, wall = (nowMs() - t0) / 1e3;
            std::printf("cpu %.4f\n", 100.0 * cpu / wall);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}

// Runs this program in a child mode; returns its stdout and the spawn time.
std::string runChild(std::vector<std::string> args, double &spawnedAt)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    spawnedAt = nowMs();
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    return out;
}

double field(const std::string &out, const char *name)
{
    const auto at = out.find(std::string(name) + " ");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + std::strlen(name) + 1);
}

void benchStartup(const char *self, int runs, const char *where)
{
    std::vector<double> bare, win, bareCpu, winCpu, bareRss, winRss;
    for (int i = 0; i < runs; ++i) {
        for (const bool real : {false, true}) {
            double t0 = 0;
            const auto out = runChild({self, "--child", real ? "window" : "bare", "3000"}, t0);
            (real ? win : bare).push_back(field(out, "painted") - t0);
            (real ? winCpu : bareCpu).push_back(field(out, "cpu"));
            (real ? winRss : bareRss).push_back(field(out, "rss") / 1024.0);
        }
    }
    const double b = median(bare), w = median(win), bc = median(bareCpu), wc = median(winCpu);
    std::printf("start-up to first paint, %s (spawn .. painted, median of %d):\n", where, runs);
    std::printf("  bare Qt window      %7.1f ms\n  Ondrivel window     %7.1f ms   ratio %.2f (goal <= 1.25)\n", b, w,
                b > 0 ? w / b : 0);
    // The process's own CPU time to the same point: what a busy machine's
    // other work does not add to, unlike the wall clock.
    std::printf("  CPU time to the first paint: bare %.1f ms, Ondrivel %.1f ms   ratio %.2f\n", bc, wc,
                bc > 0 ? wc / bc : 0);
    std::printf("resident memory 3 s after start, %s:\n", where);
    std::printf("  bare Qt window      %7.1f MB\n  Ondrivel window     %7.1f MB   difference %+.1f MB (goal <= +7)\n",
                median(bareRss), median(winRss), median(winRss) - median(bareRss));
}

// An X server of the benchmark's own on a free display; its pid, or 0 when
// none could be started.
pid_t startXvfb(std::string &display)
{
    for (int n = 91; n < 160; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0)
            continue;
        display = ":" + std::to_string(n);
        std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return 0;
        for (int i = 0; i < 100; ++i) {
            if (access(socket.c_str(), F_OK) == 0)
                return pid;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return 0;
            usleep(100000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return 0;
}

// Start-up offscreen, then on an X server.
void benchStartupEverywhere(const char *self, int runs)
{
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchStartup(self, runs, "offscreen");
    std::string display;
    if (const pid_t server = startXvfb(display)) {
        const char *saved = std::getenv("DISPLAY");
        const std::string savedDisplay = saved ? saved : "";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", display.c_str(), 1);
        benchStartup(self, runs, ("X server (Xvfb " + display + ")").c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        if (saved)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    } else {
        std::printf("start-up on an X server: skipped (Xvfb could not be started)\n");
    }
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

void benchAddAll(int argc, char **argv, int runs)
{
    platform::Application app(argc, argv);
    audio::EngineOptions options;
    options.sdlOutput = false;
    audio::Engine engine(options);
    SilentDialogs dialogs;
    app.setDialogs(&dialogs);
    QTemporaryDir dir;
    const int files = 10000;
    for (int i = 0; i < files; ++i) {
        QFile f(dir.filePath(QStringLiteral("سورة %1 Sura.mp3").arg(i, 5, 10, QLatin1Char('0'))));
        f.open(QIODevice::WriteOnly);
    }
    std::vector<double> enter, add, perEntry;
    for (int r = 0; r < runs; ++r) {
        TFormReadAudio window(Services{engine, engine, dialogs});
        auto *folders = part<platform::DirectoryListBox>(window, "DirectoryListBox1");
        folders->setDirectory(QDir::rootPath());
        double t0 = nowMs();
        folders->setDirectory(dir.path());
        enter.push_back(nowMs() - t0);
        const long rss0 = rssKb();
        t0 = nowMs();
        part<QPushButton>(window, "Button1")->click();
        add.push_back(nowMs() - t0);
        perEntry.push_back((rssKb() - rss0) * 1024.0
                           / std::max(1, part<platform::ListBox>(window, "ListBox1")->count()));
    }
    std::printf("folder of %d MP3 names (Arabic letters), median of %d:\n", files, runs);
    std::printf("  entering the folder        %7.1f ms (goal < 100)\n", median(enter));
    std::printf("  \"إختيار كل الملفات\"         %7.1f ms (goal < 100)\n", median(add));
    std::printf("  memory per play-list entry %7.0f bytes (goal < 1024; resident-set growth / entries)\n",
                median(perEntry));
}

void benchPlayCpu(const char *self, const char *mp3, int seconds)
{
    double t0 = 0;
    std::printf("CPU of the whole program, %d s, SDL dummy output (%% of one core):\n", seconds);
    if (mp3) {
        const auto out = runChild({self, "--child", "play", std::to_string(seconds), mp3}, t0);
        std::printf("  playing %-40s %6.3f %% (goal < 0.5)\n", mp3, field(out, "cpu"));
    }
    const auto idle = runChild({self, "--child", "play", std::to_string(seconds)}, t0);
    std::printf("  idle, nothing playing %26s %6.3f %% (goal about 0)\n", "", field(idle, "cpu"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2];
        int qargc = 1;
        if (mode == "bare")
            return childBare(qargc, argv, std::atoi(argv[3]));
        if (mode == "window")
            return childWindow(qargc, argv, std::atoi(argv[3]));
        return childPlay(qargc, argv, argc >= 5 ? argv[4] : nullptr, std::atoi(argv[3]));
    }
    setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // SDL's dummy output, not the desktop's sound server: no server answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-bench/native", 0);

    bool quick = false;
    bool startupOnly = false;
    const char *mp3 = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--startup") == 0)
            startupOnly = true;
        else if (std::strcmp(argv[i], "--mp3") == 0 && i + 1 < argc)
            mp3 = argv[++i];
    }
    std::printf("Qt platform: %s\n", std::getenv("QT_QPA_PLATFORM"));
    benchStartupEverywhere(argv[0], quick ? 3 : 7);
    if (startupOnly)
        return 0;
    int qargc = 1;
    benchAddAll(qargc, argv, quick ? 1 : 5);
    // Without a file of the user's, a 2-minute speech-like recording: long
    // enough that the measured span holds no change of entry.
    QTemporaryDir scratch;
    std::string made;
    if (!mp3 && scratch.isValid()) {
        made = scratch.filePath(QStringLiteral("recitation.mp3")).toStdString();
        if (encodeSpeechLikeMp3(made, 120))
            mp3 = made.c_str();
    }
    benchPlayCpu(argv[0], mp3, quick ? 5 : 30);
    return 0;
}

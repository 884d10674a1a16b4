// Window benchmarks: start-up against a bare Qt window, the add-all of a
// 10,000-file folder, the CPU the whole program spends while it plays an
// MP3 or sits idle, and the main thread's CPU at each change of entry and
// at each tick of the gauge. Prints figures; asserts nothing.
//
//   bench_window [--quick] [--startup] [--entries] [--mp3 FILE]
//     (no FILE: a generated 2-minute MP3; --startup: the start-up figures
//     only; --entries: the change-of-entry and tick figures only)
//
// The change-of-entry figures come from the program's own run (the window,
// its media-player interface on a private session bus, the engine playing
// through a private null sink where PulseAudio is installed, on an Xvfb of
// the benchmark's own where there is one): a list of 100 one-second verses
// at mixed rates, then a minute-long recitation. The main thread's CPU
// time (CLOCK_THREAD_CPUTIME_ID) and the X server's (its schedstat) are
// read at the start of every tick of Timer1; a tick's figure is what was
// spent from there to the next tick, everything the loop did in between
// included (the load, its repaints, the bus's signals, the engine's
// notices). Intervals in which an entry was loaded are the changes; on the
// long entry, the intervals whose tick moved the gauge's percentage are
// set against those whose tick did not.
//
// Each start-up figure is measured in a fresh process (this program started
// again in a child mode), from just before the spawn to the end of the first
// paint of the window, median of several runs, against a bare Qt window
// measured in the same run: offscreen, and on an X server (an Xvfb the
// benchmark starts itself, when installed). The rest runs under whatever Qt
// platform is set (offscreen when none); sound goes to SDL's dummy output.
#include "NullSink.h"
#include "Session.h"
#include "SpeechLikeMp3.h"
#include "app/Ondrivel.h"
#include "app/PlayAudio.h"
#include "audio/Engine.h"
#include "platform/shell/Dialogs.h"
#include "platform/widgets/FolderBrowser.h"
#include "platform/widgets/Gauge.h"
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
#include <optional>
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


// ---- change of entry and the gauge's tick -----------------------------------

// CPU time a process has run, from its schedstat: nanoseconds, whatever the
// clock tick (utime and stime count in 10 ms steps). The file stays open and
// is read again from its start, so that a reading costs the watched thread
// a system call, not an open.
class ScheduledTime {
public:
    explicit ScheduledTime(pid_t pid)
        : fd_(pid > 0 ? ::open(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), O_RDONLY) : -1)
    {
    }
    ~ScheduledTime()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    double seconds() const
    {
        char text[96];
        const ssize_t n = fd_ >= 0 ? pread(fd_, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return 0;
        text[n] = 0;
        return std::strtod(text, nullptr) / 1e9;
    }

private:
    int fd_;
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// What one interval from a tick of Timer1 to the next cost.
struct TickSpan {
    double main = 0, display = 0; // seconds of CPU
    bool change = false;          // an entry was loaded in it
    bool moved = false;           // its tick changed the gauge's percentage
    bool onLong = false;          // the long entry was playing
};

// Watches the window's tick from inside the program (see the file's head).
class TickWatch : public QObject {
public:
    TickWatch(pid_t display, int shortEntries, double longSeconds)
        : display_(display)
        , shortEntries_(shortEntries)
        , longSeconds_(longSeconds)
    {
    }
    // Once the window is there.
    void attach(TFormReadAudio &window)
    {
        window_ = &window;
        timer_ = window.findChild<QTimer *>(QStringLiteral("Timer1"));
        gauge_ = window.findChild<platform::Gauge *>(QStringLiteral("Gauge1"));
        timer_->installEventFilter(this);
        connect(&window.sequencer(), &playback::Sequencer::entryLoaded, this, [this] {
            current_.change = true;
            ++loads_;
        });
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == timer_ && e->type() == QEvent::Timer)
            tickStarts();
        return false;
    }

private:
    void tickStarts()
    {
        const double main = threadCpuSeconds(), display = display_.seconds();
        const int percent = gauge_->PercentDone();
        if (started_) {
            current_.main = main - main0_;
            current_.display = display - display0_;
            current_.moved = percent != percent0_;
            // The first loads (the list's start) are not changes of a list
            // that plays.
            if (loads_ > 2)
                spans_.push_back(current_);
        }
        started_ = true;
        main0_ = main;
        display0_ = display;
        percent0_ = percent;
        current_ = TickSpan{};
        current_.onLong = loads_ > shortEntries_ + 2; // past the short ones and the two of the start
        if (current_.onLong && ++longTicks_ > longSeconds_ * 10)
            finish();
    }
    void finish()
    {
        timer_->removeEventFilter(this);
        std::vector<double> change, changeX, still, moved, stillX, movedX, plain;
        for (const TickSpan &s : spans_) {
            if (s.change && !s.onLong) {
                change.push_back(s.main);
                changeX.push_back(s.display);
            } else if (!s.change && !s.onLong) {
                plain.push_back(s.main);
            } else if (!s.change) {
                (s.moved ? moved : still).push_back(s.main);
                (s.moved ? movedX : stillX).push_back(s.display);
            }
        }
        const auto us = [](const std::vector<double> &v) { return median(v) * 1e6; };
        std::printf("changes %zu\nchange_main_us %.1f\nchange_main_p90_us %.1f\nchange_display_us %.1f\n"
                    "plain_tick_us %.1f\n",
                    change.size(), us(change), percentile(change, 0.9) * 1e6, us(changeX), us(plain));
        std::printf("still_ticks %zu\nmoved_ticks %zu\nstill_main_us %.1f\nmoved_main_us %.1f\n"
                    "still_display_us %.1f\nmoved_display_us %.1f\n",
                    still.size(), moved.size(), us(still), us(moved), us(stillX), us(movedX));
        std::fflush(stdout);
        window_->pressExit();
    }
    static double percentile(std::vector<double> v, double q)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
    }

    ScheduledTime display_;
    int shortEntries_;
    double longSeconds_;
    TFormReadAudio *window_ = nullptr;
    QTimer *timer_ = nullptr;
    platform::Gauge *gauge_ = nullptr;
    bool started_ = false;
    double main0_ = 0, display0_ = 0;
    int percent0_ = 0, loads_ = 0, longTicks_ = 0;
    TickSpan current_;
    std::vector<TickSpan> spans_;
};

// The program's own run on the files named (as main makes it for a
// command line), the session bus the environment names, watched.
int childEntries(int argc, char **argv, pid_t display, int shortEntries, double longSeconds,
                 const QList<QByteArray> &names)
{
    platform::Application app(argc, argv);
    TickWatch watch(display, shortEntries, longSeconds);
    QTimer::singleShot(0, [&watch] { watch.attach(*FormReadAudio); });
    const QDBusConnection bus = QDBusConnection::sessionBus();
    DesktopSession session{bus, {}, names, QFile::encodeName(QDir::currentPath()), {}};
    audio::Engine engine;
    SilentDialogs dialogs;
    return RunOndrivel(app, Services{engine, engine, dialogs}, session);
}

void benchEntries(const char *self, bool quick)
{
    const int shortEntries = quick ? 30 : 100;
    const double longSeconds = quick ? 10 : 30;
    QTemporaryDir dir;
    std::vector<std::string> args = {
        self, "--child", "entries", "0", std::to_string(shortEntries), std::to_string(longSeconds)};
    // Verses of a second, most at 22.05 kHz, some at 44.1 and 48 kHz; then a
    // minute-long recitation, on which the gauge moves once every 6 ticks.
    for (int i = 0; i < shortEntries + 2; ++i) {
        const int rate = i % 5 == 3 ? 44100 : i % 5 == 4 ? 48000 : 22050;
        const std::string file =
            dir.filePath(QStringLiteral("verse%1.mp3").arg(i, 3, 10, QLatin1Char('0'))).toStdString();
        if (!encodeSpeechLikeMp3(file, 1, rate, 32)) {
            std::printf("change of entry: skipped (lame could not encode)\n");
            return;
        }
        args.push_back(file);
    }
    const std::string recitation = dir.filePath(QStringLiteral("recitation.mp3")).toStdString();
    encodeSpeechLikeMp3(recitation, 60);
    args.push_back(recitation);

    bench::PrivateBus bus;
    bench::NullSink sink(44100);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    const auto set = [&saved](const std::string &name, const std::string &value) {
        const char *old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    };
    if (bus.running())
        set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const char *output = "SDL's dummy output";
    if (sink.running()) {
        for (const auto &[name, value] : sink.environment())
            set(name, value);
        output = "a private PulseAudio null sink";
    }
    std::string display;
    const pid_t server = startXvfb(display);
    const char *where = "offscreen";
    if (server) {
        set("QT_QPA_PLATFORM", "xcb");
        set("DISPLAY", display);
        args[3] = std::to_string(server);
        where = "an X server (Xvfb)";
    }
    double t0 = 0;
    const std::string out = runChild(args, t0);
    if (server) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    std::printf("change of entry, the program on %s, %s, media-player interface on %s:\n", where, output,
                bus.running() ? "a private session bus" : "no bus");
    std::printf("  main thread per change of entry   %7.0f us median of %.0f changes (90th percentile %.0f us;"
                " goal <= 2000)\n",
                field(out, "change_main_us"), field(out, "changes"), field(out, "change_main_p90_us"));
    std::printf("  main thread per tick between them %7.0f us\n", field(out, "plain_tick_us"));
    if (server)
        std::printf("  X server per change of entry      %7.0f us\n", field(out, "change_display_us"));
    const double still = field(out, "still_main_us"), moved = field(out, "moved_main_us");
    std::printf("tick of the gauge on a minute-long entry (%.0f ticks that move it, %.0f that do not):\n",
                field(out, "moved_ticks"), field(out, "still_ticks"));
    std::printf("  main thread: moving %.0f us, still %.0f us   ratio %.2f (goal <= 1.5)\n", moved, still,
                still > 0 ? moved / still : 0);
    if (server) {
        const double xs = field(out, "still_display_us"), xm = field(out, "moved_display_us");
        std::printf("  X server:    moving %.0f us, still %.0f us\n", xm, xs);
        std::printf("  both:        moving %.0f us, still %.0f us   ratio %.2f (goal <= 1.5)\n", moved + xm, still + xs,
                    still + xs > 0 ? (moved + xm) / (still + xs) : 0);
    }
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
        if (mode == "entries" && argc >= 6) {
            QList<QByteArray> names;
            for (int i = 6; i < argc; ++i)
                names.append(QByteArray(argv[i]));
            return childEntries(qargc, argv, pid_t(std::atoi(argv[3])), std::atoi(argv[4]), std::atof(argv[5]), names);
        }
        return childPlay(qargc, argv, argc >= 5 ? argv[4] : nullptr, std::atoi(argv[3]));
    }
    setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // SDL's dummy output, not the desktop's sound server: no server answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-bench/native", 0);

    bool quick = false;
    bool startupOnly = false;
    bool entriesOnly = false;
    const char *mp3 = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--startup") == 0)
            startupOnly = true;
        else if (std::strcmp(argv[i], "--entries") == 0)
            entriesOnly = true;
        else if (std::strcmp(argv[i], "--mp3") == 0 && i + 1 < argc)
            mp3 = argv[++i];
    }
    std::printf("Qt platform: %s\n", std::getenv("QT_QPA_PLATFORM"));
    if (entriesOnly) {
        benchEntries(argv[0], quick);
        return 0;
    }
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
    benchEntries(argv[0], quick);
    return 0;
}

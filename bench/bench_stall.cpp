// The program over a share that stops answering: the ondrivel binary on a
// private session bus and a private PulseAudio null sink (recorded), its
// list partly on a FUSE mount of our own (bench/tools/stallfs) whose calls
// are held on demand, as those of a network share that hangs.
//
//   bench_stall [--hold SECONDS]      (how long each stall is watched; 3)
//
// For each case, while the share is stalled, prints how long the window
// takes to answer (an MPRIS property Get, which the UI thread answers,
// every 50 ms), how long from an MPRIS Next to the next entry's sound, how
// long a second start handing over a file or folder on the share, or an
// MPRIS OpenUri of a file there, takes to return, and how long the process
// takes to end on SIGTERM. Asserts nothing.
//
// As root the share is mounted in a mount namespace of the benchmark's own
// (nothing is seen outside it and it goes with the benchmark); as a user
// through fusermount3. Skips with a message where /dev/fuse cannot be used.
#include "Child.h"
#include "NullSink.h"
#include "Session.h"
#include "SpeechLikeMp3.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Why the stalling share cannot be used here, or empty.
std::string fuseUnusable()
{
    if (std::strlen(ONDRIVEL_STALLFS) == 0)
        return "libfuse3 was not found when this was built (bash scripts/setup --tests installs libfuse3-dev)";
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    if (geteuid() == 0) {
        // Mounts made from here on are ours alone and end with us.
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of our own: ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
    } else if (access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
        return "fusermount3 is not installed (package fuse3)";
    }
    return {};
}

// The share: `source` served at `mountPoint`, the calls in `ops` held
// between hold() and release().
class StallingShare {
public:
    StallingShare(const std::string &source, const std::string &mountPoint, const std::string &ops,
                  const std::string &log)
        : mountPoint_(mountPoint)
    {
        if (!fs_.start({ONDRIVEL_STALLFS, "--ops", ops, source, mountPoint}, {}, {}, log))
            return;
        // Mounted when the mount point's device is no longer its parent's.
        struct stat parent {};
        stat((mountPoint + "/..").c_str(), &parent);
        for (int i = 0; i < 200 && fs_.running(); ++i) {
            struct stat st {};
            if (stat(mountPoint.c_str(), &st) == 0 && st.st_dev != parent.st_dev) {
                mounted_ = true;
                return;
            }
            sleepFor(0.025);
        }
    }
    ~StallingShare()
    {
        release();
        fs_.stop(3);
        if (geteuid() != 0) {
            bench::Child unmount;
            if (unmount.start({"fusermount3", "-u", "-z", mountPoint_}))
                unmount.waitFor(5);
        } else {
            umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    void hold() const { fs_.signal(SIGUSR1); }
    void release() const { fs_.signal(SIGUSR2); }

private:
    std::string mountPoint_;
    bench::Child fs_;
    bool mounted_ = false;
};

struct Pings {
    int answers = 0, slow = 0, unanswered = 0;
    double slowest = 0;
    void add(const bench::Mpris::Answer &a)
    {
        a.ok ? ++answers : ++unanswered;
        slow += a.seconds > 0.1;
        slowest = std::max(slowest, a.seconds);
    }
    void print(const char *what) const
    {
        std::printf("  window (MPRIS Get) %s: %d answers, slowest %.3f s, %d over 100 ms, %d unanswered in 3 s\n", what,
                    answers, slowest, slow, unanswered);
    }
};

// Asks the window every 50 ms for `seconds`.
void ping(bench::Mpris &mpris, double seconds, Pings &pings)
{
    const double until = bench::steadySeconds() + seconds;
    while (bench::steadySeconds() < until) {
        pings.add(mpris.get(QStringLiteral("PlaybackStatus"), 3000));
        sleepFor(0.05);
    }
}

// The first sound at or after `from`, waiting up to `seconds` for it; a
// negative number when none came.
double soundAfter(const bench::NullSink &sink, double from, double seconds)
{
    const double until = from + seconds;
    while (bench::steadySeconds() < until + 0.2) {
        const double at = sink.firstSound(from, until);
        if (at >= 0)
            return at;
        sleepFor(0.05);
    }
    return -1;
}

// How long the recording was silent up to `at` (0 when it sounded then).
double quietBefore(const bench::NullSink &sink, double at)
{
    double quiet = 0;
    for (const bench::Silence &s : bench::silences(sink.recording(at - 10, at), 0.05))
        if (s.start + s.length >= at - 0.02)
            quiet = s.length;
    return quiet;
}

void printSeconds(const char *what, double seconds, const char *none)
{
    if (seconds < 0)
        std::printf("  %s: %s\n", what, none);
    else
        std::printf("  %s: %.2f s\n", what, seconds);
}

struct Setup {
    bench::NullSink &sink;
    bench::PrivateBus &bus;
    std::string dir, source, share, local;
    double hold;
};

// One case: the share with the calls in `ops` held on demand, and the
// program started on `files`. ready() false (with a message) when the share
// was not mounted, or the program never showed on the bus or never sounded.
class Case {
public:
    Case(const Setup &s, const std::string &ops, const std::vector<std::string> &files, const std::string &tag)
        : share(s.source, s.share, ops, s.dir + "/stallfs-" + tag + ".log")
        , mpris(s.bus)
    {
        if (!share.mounted()) {
            std::printf("  skipped: the share was not mounted (see %s/stallfs-%s.log)\n", s.dir.c_str(), tag.c_str());
            return;
        }
        std::vector<std::string> args = {ONDRIVEL_PROGRAM};
        args.insert(args.end(), files.begin(), files.end());
        const std::string log = s.dir + "/player-" + tag + ".log";
        const double from = bench::steadySeconds();
        if (!player.start(args, bench::playerEnvironment(s.bus, s.sink.environment()), {"DISPLAY", "WAYLAND_DISPLAY"},
                          log)
            || !mpris.waitForPlayer(30)) {
            std::printf("  the program never appeared on the bus (see %s)\n", log.c_str());
            return;
        }
        if (soundAfter(s.sink, from, 15) < 0) {
            std::printf("  the program made no sound within 15 s\n");
            return;
        }
        ready_ = true;
    }
    ~Case()
    {
        if (!ready_)
            return;
        double mainEnded = -1;
        const int heldBefore = player.threadsInKernelWait();
        const double took = player.stop(10, &mainEnded);
        printSeconds("SIGTERM to the program's exit (its main thread), share still stalled", mainEnded,
                     "not exited in 10 s, killed");
        if (took < 0 && mainEnded >= 0)
            std::printf("  the process was not reaped: %d thread(s) held in the kernel by the share (a FUSE request "
                        "it has received is waited for uninterruptibly), killed\n",
                        std::max(heldBefore, 1));
        else
            printSeconds("SIGTERM to the process reaped", took, "not ended in 10 s, killed");
    }
    bool ready() const { return ready_; }

    StallingShare share;
    bench::Mpris mpris;
    bench::Child player;

private:
    bool ready_ = false;
};

// A read held while an entry on the share plays: only that entry may wait.
void readStalledMidEntry(const Setup &s)
{
    std::printf("\nreads held while an entry on the share plays (then Next to an entry on the local disk)\n");
    Case c(s, "read", {s.share + "/long.mp3", s.local + "/one.mp3", s.local + "/two.mp3"}, "read");
    if (!c.ready())
        return;
    sleepFor(1);
    const double heldAt = bench::steadySeconds();
    c.share.hold();
    Pings pings;
    ping(c.mpris, s.hold, pings);
    const double nextAt = bench::steadySeconds();
    const double quiet = quietBefore(s.sink, nextAt);
    if (quiet > 0)
        std::printf("  the held entry fell silent %.2f s after the hold\n", nextAt - quiet - heldAt);
    else
        std::printf("  the held entry still sounded %.1f s after the hold (buffered)\n", nextAt - heldAt);
    pings.add(c.mpris.call(QStringLiteral("Next"), {}, 3000));
    ping(c.mpris, 1, pings);
    const double sound = soundAfter(s.sink, nextAt, 5);
    pings.print("while held");
    printSeconds("Next to the next entry's sound", sound < 0 ? -1 : sound - nextAt, "no sound within 5 s");
}

// Everything on the share held (stats, listings, opens, reads): Next onto
// an entry there, then Next past it.
void shareHung(const Setup &s)
{
    std::printf("\nevery call on the share held: Next onto an entry there, then Next past it\n");
    Case c(s, "getattr,readdir,open,read", {s.local + "/one.mp3", s.share + "/long.mp3", s.local + "/two.mp3"}, "all");
    if (!c.ready())
        return;
    c.share.hold();
    Pings onto;
    onto.add(c.mpris.call(QStringLiteral("Next"), {}, 3000));
    ping(c.mpris, s.hold, onto);
    onto.print("after Next onto the held entry");
    const double nextAt = bench::steadySeconds();
    if (quietBefore(s.sink, nextAt) <= 0)
        std::printf("  the entry before it still sounded %.1f s after that Next\n", s.hold);
    Pings past;
    past.add(c.mpris.call(QStringLiteral("Next"), {}, 3000));
    ping(c.mpris, 1, past);
    const double sound = soundAfter(s.sink, nextAt, 5);
    past.print("after Next past it");
    printSeconds("Next past the held entry to sound", sound < 0 ? -1 : sound - nextAt, "no sound within 5 s");
}

// Everything on the share held, and the desktop asks the playing program
// for something there: each request in a program of its own, as a frozen
// window would spoil the next one's figures.
void requestsIntoHungShare(const Setup &s)
{
    const std::string share = s.share;
    const struct Request {
        const char *what, *tag;
        std::vector<std::string> args; // what the desktop runs; %S is the bus name
    } requests[] = {
        {"a second start with a file on the share", "file", {ONDRIVEL_PROGRAM, share + "/handed.mp3"}},
        {"a second start with the share's folder", "folder", {ONDRIVEL_PROGRAM, share}},
        {"MPRIS OpenUri of a file on the share (dbus-send)",
         "uri",
         {"dbus-send", "--session", "--print-reply", "--reply-timeout=20000", "--dest=%S", "/org/mpris/MediaPlayer2",
          "org.mpris.MediaPlayer2.Player.OpenUri", "string:file://" + share + "/handed.mp3"}},
    };
    for (const Request &r : requests) {
        std::printf("\nevery call on the share held: %s\n", r.what);
        Case c(s, "getattr,readdir,open,read", {s.local + "/one.mp3", s.local + "/two.mp3"}, r.tag);
        if (!c.ready())
            continue;
        c.share.hold();
        std::vector<std::string> args = r.args;
        for (std::string &a : args)
            if (const std::size_t at = a.find("%S"); at != std::string::npos)
                a.replace(at, 2, c.mpris.serviceName().toStdString());
        bench::Child request;
        Pings pending;
        const double sentAt = bench::steadySeconds();
        request.start(args, bench::playerEnvironment(s.bus, s.sink.environment()), {"DISPLAY", "WAYLAND_DISPLAY"});
        while (request.running() && bench::steadySeconds() - sentAt < 10) {
            pending.add(c.mpris.get(QStringLiteral("PlaybackStatus"), 3000));
            sleepFor(0.05);
        }
        const bool returned = !request.running();
        const double seconds = bench::steadySeconds() - sentAt;
        request.stop(1);
        pending.print("while it was pending");
        printSeconds("the request to its return", returned ? seconds : -1, "not returned in 10 s, killed");
        std::printf("  bus names of the program: %d (more than one: a second window)\n", c.mpris.instances());
    }
}

} // namespace

int main(int argc, char **argv)
{
    double hold = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            hold = std::max(0.5, std::atof(argv[++i]));
    // Before any thread: the mount namespace is the process's own.
    const std::string unusable = fuseUnusable();
    if (!unusable.empty()) {
        std::printf("stall probe: skipped: %s\n", unusable.c_str());
        return 0;
    }
    QCoreApplication app(argc, argv);
    bench::NullSink sink;
    bench::PrivateBus bus;
    if (!bench::serverAndBusRunning("stall probe", sink, bus))
        return 0;
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    Setup setup{sink, bus, dir, dir + "/source", dir + "/share", dir + "/local", hold};
    for (const std::string &d : {setup.source, setup.share, setup.local})
        QDir().mkpath(QString::fromStdString(d));
    // A high bit rate, so that the reader comes back to the file every second
    // or two and a held read is soon felt.
    if (!encodeSpeechLikeMp3(setup.source + "/long.mp3", 60, 44100, 320)
        || !encodeSpeechLikeMp3(setup.source + "/handed.mp3", 5, 44100)
        || !encodeSpeechLikeMp3(setup.local + "/one.mp3", 20, 44100)
        || !encodeSpeechLikeMp3(setup.local + "/two.mp3", 20, 48000)) {
        std::fprintf(stderr, "stall probe: lame could not make the entries\n");
        return 1;
    }
    std::printf("stall probe (%s; each stall watched %.1f s; targets: window 100 ms, Next at once, exit 3 s)\n",
                sink.server().c_str(), hold);
    readStalledMidEntry(setup);
    shareHung(setup);
    requestsIntoHungShare(setup);
    return 0;
}

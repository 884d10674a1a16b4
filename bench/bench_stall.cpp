// The program over a share that stops answering: the ondrivel binary on a
// private session bus and a private PulseAudio null sink (recorded), its
// list partly on a FUSE mount of our own (bench/tools/stallfs) whose calls
// are held on demand, as those of a network share that hangs.
//
//   bench_stall [--hold SECONDS]      (how long each stall is watched; 3)
//               [--slow-only]         (only the slow share and the spin-up)
//
// For each case, while the share is stalled, prints how long the window
// takes to answer (an MPRIS property Get, which the UI thread answers,
// every 50 ms), how long from an MPRIS Next to the next entry's sound, how
// long a second start handing over a file or folder on the share, or an
// MPRIS OpenUri of a file there, takes to return, and how long the process
// takes to end on SIGTERM. Then, with a share that is slow but working:
// how long until 114 names handed over by a second start (a file manager's
// "Open with" on a selection) from a share answering every call after
// 20 ms are in the play list, and a folder handed over from a disk that
// holds its first calls 6 s while it spins up, followed by a local file;
// and whether any name was lost or the order changed. Asserts nothing.
//
// As root the share is mounted in a mount namespace of the benchmark's own
// (nothing is seen outside it and it goes with the benchmark); as a user
// through fusermount3. Skips with a message where /dev/fuse cannot be used.
#include "Child.h"
#include "NullSink.h"
#include "Session.h"
#include "SpeechLikeMp3.h"
#include "support/FuseShare.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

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

// The entry the program shows, as MPRIS tells it: its track id (a new one at
// each load, so that the same file twice in a row is still a change) and
// its file.
struct Shown {
    QString track, file;
    bool operator==(const Shown &) const = default;
};

Shown shown(bench::Mpris &mpris)
{
    const QVariantMap m = mpris.get(QStringLiteral("Metadata"), 3000).value.toMap();
    return {m.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
            QUrl(m.value(QStringLiteral("xesam:url")).toString()).toLocalFile()};
}

// Waits up to `seconds` for the program to show an entry other than `from`;
// what it shows then.
Shown shownOtherThan(bench::Mpris &mpris, const Shown &from, double seconds)
{
    const double until = bench::steadySeconds() + seconds;
    Shown now = shown(mpris);
    while (now == from && bench::steadySeconds() < until) {
        sleepFor(0.02);
        now = shown(mpris);
    }
    return now;
}

// The program's list as a desktop can read it: the files of its entries from
// the one shown on, walked with MPRIS Next, at most `atMost` of them; ends
// early when Next no longer changes the entry within 5 s. The list loops, so
// one step past its end shows its first entry again.
std::vector<std::string> walkList(bench::Mpris &mpris, Shown at, std::size_t atMost)
{
    std::vector<std::string> files{at.file.toStdString()};
    while (files.size() < atMost) {
        mpris.call(QStringLiteral("Next"), {}, 3000);
        const Shown next = shownOtherThan(mpris, at, 5);
        if (next == at || next.file.isEmpty())
            break;
        files.push_back(next.file.toStdString());
        at = next;
    }
    return files;
}

// The list walked against the names handed over, in the order sent.
void compareList(const std::vector<std::string> &expected, std::vector<std::string> walked)
{
    // One step past the end: the first entry again, when the list is as long
    // as expected and loops.
    const bool cameRound = walked.size() == expected.size() + 1 && walked.back() == walked.front();
    if (cameRound)
        walked.pop_back();
    int lost = 0;
    for (const std::string &name : expected)
        lost += std::find(walked.begin(), walked.end(), name) == walked.end();
    int extra = 0;
    for (const std::string &name : walked)
        extra += std::find(expected.begin(), expected.end(), name) == expected.end();
    // Where the list's order first differs from the one sent, among the
    // names both hold.
    std::vector<std::string> kept, listed;
    for (const std::string &name : expected)
        if (std::find(walked.begin(), walked.end(), name) != walked.end())
            kept.push_back(name);
    for (const std::string &name : walked)
        if (std::find(expected.begin(), expected.end(), name) != expected.end())
            listed.push_back(name);
    const auto differ = std::mismatch(kept.begin(), kept.end(), listed.begin(), listed.end());
    std::printf("  the list (walked with Next): %zu entries%s; %d of %zu names lost, %d entries not handed over\n",
                walked.size(), cameRound ? ", then the first again" : " (did not come round to the first)", lost,
                expected.size(), extra);
    if (differ.first == kept.end() && differ.second == listed.end())
        std::printf("  order: as sent\n");
    else
        std::printf("  order: changed at name %td of those sent (%s where %s was sent)\n",
                    differ.first - kept.begin() + 1, differ.second == listed.end() ? "nothing" : differ.second->c_str(),
                    differ.first == kept.end() ? "nothing" : differ.first->c_str());
}

// The program started on no files at all, on the bus; false (with a
// message) when it never appeared.
bool startIdle(const Setup &s, bench::Child &player, bench::Mpris &mpris, const std::string &tag)
{
    const std::string log = s.dir + "/player-" + tag + ".log";
    if (!player.start({ONDRIVEL_PROGRAM}, bench::playerEnvironment(s.bus, s.sink.environment()),
                      {"DISPLAY", "WAYLAND_DISPLAY"}, log)
        || !mpris.waitForPlayer(30)) {
        std::printf("  the program never appeared on the bus (see %s)\n", log.c_str());
        return false;
    }
    return true;
}

// A second start handing `files` to the running program, as a file
// manager's "Open with" does; prints how long it took to return and how.
void handOver(const Setup &s, const std::vector<std::string> &files, const char *what)
{
    std::vector<std::string> args{ONDRIVEL_PROGRAM};
    args.insert(args.end(), files.begin(), files.end());
    bench::Child sender;
    const double from = bench::steadySeconds();
    if (!sender.start(args, bench::playerEnvironment(s.bus, s.sink.environment()), {"DISPLAY", "WAYLAND_DISPLAY"})) {
        std::printf("  %s: the second start could not be started\n", what);
        return;
    }
    const bool ended = sender.waitFor(20);
    if (ended)
        std::printf("  %s: the second start returned %d after %.2f s\n", what, sender.exitCode(),
                    bench::steadySeconds() - from);
    else
        std::printf("  %s: the second start had not returned after 20 s, killed\n", what);
}

// An idle program (nothing in its list) starts on what is handed over: the
// first entry shown is the first handed-over name in the list. Waits up to
// `seconds`; prints and gives what it shows (empty when nothing came).
Shown firstArrival(bench::Mpris &mpris, double from, double seconds, const char *what)
{
    const Shown now = shownOtherThan(mpris, shown(mpris), std::max(0.0, from + seconds - bench::steadySeconds()));
    if (now.file.isEmpty())
        std::printf("  %s: nothing in the list after %.0f s\n", what, seconds);
    else
        std::printf("  %s: in the list and playing %.2f s after the hand-over\n", what, bench::steadySeconds() - from);
    return now;
}

void endPlayer(bench::Child &player, bench::Mpris &mpris)
{
    std::printf("  bus names of the program: %d (more than one: a second window)\n", mpris.instances());
    player.stop(10);
}

// 114 names handed over at once from a share answering every call after
// 20 ms, in an order of the file manager's own (every 37th, round), not the
// folder's. An idle program starts on them once they are in its list (one
// hand-over joins the list whole).
void slowShareHandOver(const Setup &s)
{
    std::printf("\n114 names handed over from a share answering every call after 20 ms\n");
    const std::string source = s.dir + "/slow-source", point = s.dir + "/slow";
    QDir().mkpath(QString::fromStdString(source));
    QDir().mkpath(QString::fromStdString(point));
    std::vector<std::string> names;
    for (int i = 0; i < 114; ++i) {
        const std::string name = QByteArray::number(1 + i * 37 % 114).rightJustified(3, '0').toStdString() + ".mp3";
        if (!QFile::copy(QString::fromStdString(s.dir + "/entry.mp3"), QString::fromStdString(source + "/" + name))) {
            std::printf("  skipped: the entries could not be copied\n");
            return;
        }
        names.push_back(point + "/" + name);
    }
    testsupport::FuseShare share(ONDRIVEL_STALLFS, source, point, {"--delay-ms", "20"}, s.dir + "/stallfs-slow.log");
    if (!share.mounted()) {
        std::printf("  skipped: %s\n", share.why().c_str());
        return;
    }
    bench::Child player;
    bench::Mpris mpris(s.bus);
    if (!startIdle(s, player, mpris, "slow"))
        return;
    const double from = bench::steadySeconds();
    handOver(s, names, "114 names");
    const Shown first = firstArrival(mpris, from, 120, "the handed-over names");
    if (!first.file.isEmpty())
        compareList(names, walkList(mpris, first, names.size() + 1));
    endPlayer(player, mpris);
}

// A folder handed over from a disk that holds every call of its first 6 s
// (spinning up), then a local file handed over right after it: the folder
// waits out the spin-up, and the file waits for the folder.
void spinUpHandOver(const Setup &s)
{
    std::printf("\na folder handed over from a disk spinning up (calls held 6 s once), then a local file\n");
    const std::string source = s.dir + "/disk-source", point = s.dir + "/disk";
    QDir().mkpath(QString::fromStdString(source + "/folder"));
    QDir().mkpath(QString::fromStdString(point));
    std::vector<std::string> expected;
    for (int i = 1; i <= 30; ++i) {
        const std::string name = "/folder/verse " + QByteArray::number(i).rightJustified(2, '0').toStdString() + ".mp3";
        if (!QFile::copy(QString::fromStdString(s.dir + "/entry.mp3"), QString::fromStdString(source + name))) {
            std::printf("  skipped: the entries could not be copied\n");
            return;
        }
        expected.push_back(point + name);
    }
    QFile notes(QString::fromStdString(source + "/folder/notes.txt"));
    notes.open(QIODevice::WriteOnly);
    notes.close();
    expected.push_back(s.local + "/one.mp3");
    bench::Child player;
    bench::Mpris mpris(s.bus);
    if (!startIdle(s, player, mpris, "disk"))
        return;
    // Mounted only now, just before the hand-over: the program's drive list
    // may look at a new mount point, and that would start the spin-up.
    testsupport::FuseShare share(ONDRIVEL_STALLFS, source, point, {"--hold-first-ms", "6000"},
                                 s.dir + "/stallfs-disk.log");
    if (!share.mounted()) {
        std::printf("  skipped: %s\n", share.why().c_str());
        player.stop(10);
        return;
    }
    const double from = bench::steadySeconds();
    handOver(s, {point + "/folder"}, "the folder");
    handOver(s, {s.local + "/one.mp3"}, "the local file");
    const Shown first = firstArrival(mpris, from, 120, "the first entry");
    if (first.file.toStdString() != expected.front())
        std::printf("  the first entry is %s, not the folder's first file\n", first.file.toStdString().c_str());
    if (!first.file.isEmpty())
        compareList(expected, walkList(mpris, first, expected.size() + 1));
    endPlayer(player, mpris);
}

} // namespace

int main(int argc, char **argv)
{
    double hold = 3;
    bool slowOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            hold = std::max(0.5, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--slow-only") == 0)
            slowOnly = true;
    }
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
        || !encodeSpeechLikeMp3(setup.local + "/two.mp3", 20, 48000)
        // Copied for the slow share's entries: long enough that none ends
        // while the list is walked.
        || !encodeSpeechLikeMp3(dir + "/entry.mp3", 60, 22050, 24)) {
        std::fprintf(stderr, "stall probe: lame could not make the entries\n");
        return 1;
    }
    std::printf("stall probe (%s; each stall watched %.1f s; targets: window 100 ms, Next at once, exit 3 s)\n",
                sink.server().c_str(), hold);
    if (!slowOnly) {
        readStalledMidEntry(setup);
        shareHung(setup);
        requestsIntoHungShare(setup);
    }
    slowShareHandOver(setup);
    spinUpHandOver(setup);
    return 0;
}

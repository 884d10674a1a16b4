// Memory of the real ondrivel program: resident set (VmRSS) and address
// space (VmSize) from /proc/PID/status, at start with nothing to play,
// playing an MP3, playing a MIDI (through a private PulseAudio null sink,
// its media-player interface on a private session bus, offscreen), and the
// bytes a play-list entry costs: a folder of 100,000 MP3 names (links to
// one recording) against a folder of that one, both playing it, the growth
// divided by the entries. Prints figures; asserts nothing.
//
//   bench_memory [--quick] [--entries N]
//
// The breakdown reads /proc/PID/smaps, each mapping's resident size summed
// by what is mapped: Qt's libraries, the other shared libraries, font files
// and their caches, the main heap ([heap]), the other anonymous mappings
// (the malloc arenas of threads, thread stacks, the engine's rings), and
// the rest. What malloc holds for the SoundFont and the play list shows as
// the difference between two runs (MIDI against MP3, many entries against
// one); each device's ring is sized by the engine's rule and printed as
// such. ONDRIVEL_BENCH_PROGRAM runs another build's program instead.
#include "Child.h"
#include "NullSink.h"
#include "OrganMidi.h"
#include "Session.h"
#include "SpeechLikeMp3.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char *program()
{
    const char *other = std::getenv("ONDRIVEL_BENCH_PROGRAM");
    return other && *other ? other : ONDRIVEL_PROGRAM;
}

long statusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// What a mapping holds, by its name in smaps.
std::string kindOf(const std::string &name)
{
    if (name.find("libQt6") != std::string::npos)
        return "Qt libraries";
    if (name.find("/fonts/") != std::string::npos || name.find("fontconfig") != std::string::npos
        || name.find(".ttf") != std::string::npos || name.find(".otf") != std::string::npos)
        return "font files, font caches";
    if (name.find(".so") != std::string::npos)
        return "other shared libraries";
    if (name == "[heap]")
        return "main heap";
    if (name.empty())
        return "other anonymous (arenas, stacks, rings)";
    if (name.rfind("[stack", 0) == 0)
        return "main stack";
    return "other (" + name.substr(name.find_last_of('/') + 1) + ")";
}

// Resident kB of each kind of mapping.
std::map<std::string, long> residentByKind(pid_t pid)
{
    std::map<std::string, long> kinds;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // A mapping's first line: "start-end perms offset dev inode  name".
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, name;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            kind = kindOf(name);
        } else if (line.rfind("Rss:", 0) == 0) {
            kinds[kind] += std::atol(line.c_str() + 4);
        }
    }
    return kinds;
}

struct Reading {
    bool ok = false;
    long rssKb = 0, sizeKb = 0;
    std::map<std::string, long> kinds;
};

// The program started on `names` until its resident set has settled (no
// change over 2 s, after `least` seconds, at most 40 s), then read.
Reading measure(const bench::PrivateBus &bus, const bench::NullSink &sink, const std::vector<std::string> &names,
                const std::string &log, double least)
{
    bench::Mpris mpris(bus);
    bench::Child child;
    std::vector<std::string> args = {program()};
    args.insert(args.end(), names.begin(), names.end());
    const std::string runtime = log + ".run";
    ::mkdir(runtime.c_str(), 0700);
    bench::Environment env = bench::playerEnvironment(bus, sink.environment());
    env.emplace_back("XDG_RUNTIME_DIR", runtime);
    Reading r;
    if (!child.start(args, env, {"DISPLAY", "WAYLAND_DISPLAY"}, log) || !mpris.waitForPlayer(30))
        return r;
    const double from = bench::steadySeconds();
    long last = -1;
    double steadySince = from;
    while (bench::steadySeconds() - from < 40) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = statusKb(child.pid(), "VmRSS");
        if (now != last) {
            last = now;
            steadySince = bench::steadySeconds();
        }
        if (bench::steadySeconds() - from >= least && bench::steadySeconds() - steadySince >= 2)
            break;
    }
    r.rssKb = statusKb(child.pid(), "VmRSS");
    r.sizeKb = statusKb(child.pid(), "VmSize");
    r.kinds = residentByKind(child.pid());
    r.ok = r.rssKb > 0 && child.running();
    child.stop(5);
    return r;
}

void printReading(const char *what, const Reading &r)
{
    if (!r.ok) {
        std::printf("  %-34s the program did not start or ended\n", what);
        return;
    }
    std::printf("  %-34s RSS %6.1f MB   address space %7.1f MB\n", what, r.rssKb / 1024.0, r.sizeKb / 1024.0);
}

void printBreakdown(const char *what, const Reading &r)
{
    if (!r.ok)
        return;
    std::printf("resident set by mapping, %s (smaps):\n", what);
    std::vector<std::pair<long, std::string>> rows;
    for (const auto &[kind, kb] : r.kinds)
        rows.emplace_back(kb, kind);
    std::sort(rows.rbegin(), rows.rend());
    for (const auto &[kb, kind] : rows)
        if (kb >= 64)
            std::printf("  %-44s %6.1f MB\n", kind.c_str(), kb / 1024.0);
}

// The first SoundFont the engine would load (the system's default first).
long soundFontBytes()
{
    std::error_code ec;
    const auto size = std::filesystem::file_size("/usr/share/sounds/sf2/default-GM.sf2", ec);
    return ec ? -1 : long(size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the MPRIS client's bus connection
    bool quick = false;
    int entries = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc)
            entries = std::max(1, std::atoi(argv[++i]));
    }
    if (quick)
        entries = std::min(entries, 20000);
    bench::PrivateBus bus;
    bench::NullSink sink(44100);
    if (!bench::serverAndBusRunning("bench_memory", sink, bus))
        return 0;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string mp3 = base + "/recitation.mp3", midi = base + "/organ.mid";
    if (!encodeSpeechLikeMp3(mp3, 120) || !writeOrganMidi(midi, 120)) {
        std::printf("bench_memory: skipped: lame could not encode the recording\n");
        return 0;
    }
    // The play list's folders: the recording alone, and with as many links
    // to it as make `entries` names.
    const std::string one = base + "/one", many = base + "/many";
    std::filesystem::create_directory(one);
    std::filesystem::create_directory(many);
    std::filesystem::create_symlink(mp3, one + "/0000000 recitation.mp3");
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/%07d recitation.mp3", i);
        std::filesystem::create_symlink(mp3, many + name);
    }

    std::printf("the program: %s, offscreen, %s null sink at 44.1 kHz\n", program(), bench::serverName(sink.kind()));
    const double settle = quick ? 3 : 6;
    const Reading idle = measure(bus, sink, {}, base + "/idle.log", settle);
    const Reading playing = measure(bus, sink, {mp3}, base + "/mp3.log", settle);
    const Reading organ = measure(bus, sink, {midi}, base + "/midi.log", settle);
    const Reading small = measure(bus, sink, {one}, base + "/one.log", settle);
    const Reading large = measure(bus, sink, {many}, base + "/many.log", settle);

    std::printf("memory of the program (VmRSS, VmSize from /proc/PID/status, once settled):\n");
    printReading("at start, nothing to play", idle);
    printReading("playing an MP3", playing);
    printReading("playing a MIDI", organ);
    const long font = soundFontBytes();
    if (playing.ok)
        std::printf("  goal: MP3 <= 40 MB (%s)\n", playing.rssKb / 1024.0 <= 40 ? "met" : "not met");
    if (playing.ok && organ.ok && font > 0)
        std::printf("  goal: MIDI <= MP3 + the SoundFont's %.1f MB = %.1f MB (%s)\n", font / 1048576.0,
                    playing.rssKb / 1024.0 + font / 1048576.0,
                    organ.rssKb * 1024.0 <= playing.rssKb * 1024.0 + font ? "met" : "not met");
    // What libpulse's pools and the threads' stacks reserve counts against
    // a limit on address space (ulimit -v) though little of it is resident.
    if (playing.ok && organ.ok) {
        const long most = std::max(playing.sizeKb, organ.sizeKb);
        std::printf("  goal: address space playing <= 400 MB, half the 800 MB of ulimit -v a list must play in "
                    "(%.1f MB: %s)\n",
                    most / 1024.0, most <= 400 * 1024 ? "met" : "not met");
    }
    if (small.ok && large.ok) {
        const double perEntry = double(large.rssKb - small.rssKb) * 1024.0 / std::max(1, entries - 1);
        std::printf("  per play-list entry: %.0f bytes (RSS with %d entries %.1f MB, with 1 %.1f MB; goal <= 300)\n",
                    perEntry, entries, large.rssKb / 1024.0, small.rssKb / 1024.0);
    }
    printBreakdown("at start", idle);
    printBreakdown("playing an MP3", playing);
    printBreakdown("playing a MIDI", organ);
    if (playing.ok && organ.ok)
        std::printf("MIDI over MP3 (the SoundFont's samples and synthesiser, in the heap): %+.1f MB\n",
                    (organ.rssKb - playing.rssKb) / 1024.0);
    return 0;
}

// The sound follows the device: the real ondrivel program on a private
// session bus and a private sound server, its output moved from one device
// to another and its device suspended, what the speakers play recorded.
//
//   bench_device [--headset-only | --suspend-only]
//
// 1. Headset to speakers: the default device is a null sink at 16 kHz mono
//    (a Bluetooth headset in its call profile) when the program starts on a
//    list of 44.1 kHz MP3 files holding a steady 12 kHz tone; then a 48 kHz
//    stereo null sink (the speakers, whose monitor is recorded) becomes the
//    default and the program's stream is moved to it, as a desktop's sound
//    settings do. The 12 kHz level the speakers play after the move, after a
//    Next (over MPRIS), and for a fresh start of the program on the speakers
//    alone, with the stream's format as the server reports it each time.
//    The speakers' sink is there from the server's start (its monitor is
//    recorded from the first moment); it only becomes the default later.
// 2. Suspended sink: the program plays a 60 s MP3 whose every 100 ms holds
//    two tones of its own (the pair numbers the stretch: 400 of them, so
//    that where the content is can be read from any 40 ms of the recording);
//    the speakers' sink is suspended for 12 s (`pactl suspend-sink`, as a
//    server's idle rule or a session switch does) and resumed. How much of
//    the content was skipped (or repeated) across the suspend, whether the
//    stretches come in order, how many streams the server saw (one: the
//    output was kept, not reopened), and the time from resume to sound.
//
// With ONDRIVEL_BENCH_SERVER=pipewire both play through PipeWire
// (pipewire-pulse) instead of PulseAudio. PipeWire tells a stream nothing
// of its sink's suspend and goes on asking for sound at the device's pace,
// sound nobody hears (the server's own paplay loses it too, less what its
// 2 s buffer held): there the skip measured is the whole suspend.
// ONDRIVEL_BENCH_PROGRAM plays another build of the program, to compare
// two of them. Says "skipped" when the server, parec, lame or dbus-daemon
// is missing. Asserts nothing.
#include "Child.h"
#include "NullSink.h"
#include "Session.h"
#include "ToneAnalysis.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *program()
{
    const char *other = std::getenv("ONDRIVEL_BENCH_PROGRAM");
    return other && *other ? other : ONDRIVEL_PROGRAM;
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

constexpr int FileRate = 44100;
constexpr double Full = 32767;

double dbfs(double amplitude)
{
    return 20 * std::log10(std::max(amplitude, 1e-4) / Full);
}

// Encodes `seconds` of 16-bit stereo at 44.1 kHz, `fill` writing each block
// of frames from a given frame on, with lame at 192 kbit/s (its low-pass
// there is above 17 kHz: a 12 kHz tone passes whole).
bool encodeMp3(const std::string &path, double seconds,
               const std::function<void(long first, std::vector<std::int16_t> &block)> &fill)
{
    const std::string cmd = "lame --quiet -r -s 44.1 --resample 44.1 --bitwidth 16 --signed --little-endian -m j "
                            "-b 192 - '"
        + path + "' 2>/dev/null";
    FILE *lame = popen(cmd.c_str(), "w");
    if (!lame)
        return false;
    const long frames = std::lround(seconds * FileRate);
    bool written = true;
    std::vector<std::int16_t> block;
    for (long first = 0; first < frames && written; first += FileRate) {
        block.assign(std::size_t(std::min<long>(FileRate, frames - first)) * 2, 0);
        fill(first, block);
        written = fwrite(block.data(), sizeof(std::int16_t), block.size(), lame) == block.size();
    }
    return pclose(lame) == 0 && written;
}

// The server, as pactl tells it.
class Server {
public:
    explicit Server(const bench::NullSink &sink, std::string dir)
        : env_(sink.environment())
        , dir_(std::move(dir))
    {
    }
    // pactl's output, empty when it failed.
    std::string run(const std::vector<std::string> &args, bool *ok = nullptr) const
    {
        std::vector<std::string> command = {"pactl"};
        command.insert(command.end(), args.begin(), args.end());
        const std::string out = dir_ + "/pactl.out";
        bench::Child c;
        const bool ran = c.start(command, env_, {"DBUS_SESSION_BUS_ADDRESS"}, out) && c.waitFor(10)
            && c.exitCode() == 0;
        if (ok)
            *ok = ran;
        std::ifstream in(out);
        return ran ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : "";
    }
    // Until the session manager (PipeWire's) has seen the sink.
    bool makeDefault(const std::string &sink) const
    {
        for (int i = 0; i < 100; ++i) {
            bool ok = false;
            run({"set-default-sink", sink}, &ok);
            if (ok && run({"get-default-sink"}).find(sink) == 0)
                return true;
            sleepSeconds(0.05);
        }
        return false;
    }
    // The sinks: "name: format" lines of `pactl list short sinks`.
    std::string sinks() const
    {
        std::istringstream in(run({"list", "short", "sinks"}));
        std::string line, out;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string index, name, module, format, channels, rate;
            f >> index >> name >> module >> format >> channels >> rate;
            out += (out.empty() ? "" : ", ") + name + " " + channels + " " + rate;
        }
        return out;
    }
    struct Stream {
        std::string index, sink, spec; // spec: "float32le 2ch 48000Hz"
    };
    // The program's stream (the only one: parec records, it plays nothing).
    std::vector<Stream> streams() const
    {
        std::istringstream in(run({"list", "short", "sink-inputs"}));
        std::string line;
        std::vector<Stream> out;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            Stream s;
            std::string client, driver, format, channels, rate;
            f >> s.index >> s.sink >> client >> driver >> format >> channels >> rate;
            s.spec = format + " " + channels + " " + rate;
            if (!s.index.empty())
                out.push_back(s);
        }
        return out;
    }
    std::string sinkName(const std::string &index) const
    {
        std::istringstream in(run({"list", "short", "sinks"}));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string i, name;
            f >> i >> name;
            if (i == index)
                return name;
        }
        return "sink " + index;
    }
    // The stream's format and sink, waiting up to `seconds` for it to appear.
    std::string describeStream(double seconds = 10) const
    {
        for (const double until = bench::steadySeconds() + seconds; bench::steadySeconds() < until;) {
            const std::vector<Stream> s = streams();
            if (!s.empty())
                return s.front().spec + " on " + sinkName(s.front().sink) + (s.size() > 1 ? " (and more)" : "");
            sleepSeconds(0.05);
        }
        return "no stream";
    }
    const bench::Environment &environment() const { return env_; }

private:
    bench::Environment env_;
    std::string dir_;
};

// The program on a list, on the shared bus, playing through the server.
class Program : public bench::Program {
public:
    Program(const bench::PrivateBus &bus, const bench::NullSink &sink, const std::vector<std::string> &files,
            const std::string &log)
        : bench::Program(program(), bus, sink.environment(), files, log)
    {
    }
};

double waitForSound(const bench::NullSink &sink, double from, double wait)
{
    for (const double until = bench::steadySeconds() + wait; bench::steadySeconds() < until; sleepSeconds(0.05)) {
        const double at = sink.firstSound(from, bench::steadySeconds());
        if (at >= 0)
            return at;
    }
    return -1;
}

// ---- 1. Headset to speakers -----------------------------------------------

constexpr double BandHz = 12000;

struct Level {
    double tone = -200, all = -200; // dBFS: the 12 kHz tone, and everything
    std::string stream;
    bool measured = false;
};

// The 12 kHz level the speakers played over 2 s from `from`, once recorded.
Level levelFrom(const bench::NullSink &sink, double from)
{
    Level l;
    for (int i = 0; i < 100 && sink.recordedSeconds() > 0 && sink.recording(from, from + 2).seconds() < 1.99; ++i)
        sleepSeconds(0.05);
    const bench::Recording r = sink.recording(from, from + 2);
    if (r.seconds() < 1.9)
        return l;
    const std::vector<double> mono = bench::mixdown(r);
    l.tone = dbfs(bench::toneLevel(mono, r.rate, BandHz, 0, mono.size()));
    l.all = dbfs(bench::rms(mono, 0, mono.size()) * std::sqrt(2.0)); // as a sine's peak
    l.measured = true;
    return l;
}

void printLevel(const char *what, const Level &l)
{
    if (!l.measured)
        std::printf("  %-34s not measured\n", what);
    else
        std::printf("  %-34s 12 kHz at %7.1f dBFS (all: %6.1f dBFS); stream %s\n", what, l.tone, l.all,
                    l.stream.c_str());
}

void headsetToSpeakers(const bench::PrivateBus &bus, const QTemporaryDir &dir)
{
    bench::NullSink speakers(48000);
    if (!bench::serverAndBusRunning("headset to speakers", speakers, bus))
        return;
    const Server server(speakers, dir.path().toStdString());
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = dir.filePath(QStringLiteral("tone %1.mp3").arg(i)).toStdString();
        const bool made = encodeMp3(path, 20, [](long first, std::vector<std::int16_t> &block) {
            for (std::size_t f = 0; f < block.size() / 2; ++f)
                block[2 * f] = block[2 * f + 1] = std::int16_t(
                    std::lround(0.5 * Full * std::sin(2 * M_PI * BandHz * double(first + long(f)) / FileRate)));
        });
        if (!made) {
            std::printf("headset to speakers: lame could not make %s\n", path.c_str());
            return;
        }
        files.push_back(path);
    }
    // A microphone of its own as the default source: with none, the
    // default source is the default sink's monitor, and a change of default
    // sink takes the recording of the speakers' monitor with it (and the
    // headset to the recording's rate). Making it the default moves the
    // recording to it: it goes back to the speakers' monitor, before
    // anything plays.
    bool loaded = false;
    server.run({"load-module", "module-null-source", "source_name=microphone"}, &loaded);
    if (loaded)
        server.run({"set-default-source", "microphone"}, &loaded);
    std::istringstream recordings(server.run({"list", "short", "source-outputs"}));
    for (std::string line; std::getline(recordings, line);)
        server.run({"move-source-output", line.substr(0, line.find('\t')), "bench.monitor"});
    const std::string module = server.run(
        {"load-module", "module-null-sink", "sink_name=headset", "rate=16000", "channels=1"}, &loaded);
    if (!loaded || !server.makeDefault("headset")) {
        std::printf("headset to speakers: the 16 kHz mono sink could not be made the default\n");
        return;
    }
    std::printf("headset to speakers (%s, %s): sinks %s\n", bench::serverName(speakers.kind()), program(),
                server.sinks().c_str());

    Level moved, next, fresh;
    std::string onHeadset;
    {
        Program player(bus, speakers, files, dir.filePath(QStringLiteral("headset.log")).toStdString());
        if (!player.ok()) {
            std::printf("  the program did not start\n");
            return;
        }
        onHeadset = server.describeStream();
        std::printf("  %-34s stream %s\n", "started on the headset:", onHeadset.c_str());
        sleepSeconds(2);
        const std::vector<Server::Stream> streams = server.streams();
        if (streams.empty() || !server.makeDefault("bench")) {
            std::printf("  no stream to move, or the speakers could not be made the default\n");
            return;
        }
        const double movedAt = bench::steadySeconds();
        bool ok = false;
        server.run({"move-sink-input", streams.front().index, "bench"}, &ok);
        if (!ok)
            std::printf("  move-sink-input failed\n");
        sleepSeconds(1);
        moved = levelFrom(speakers, movedAt + 1);
        moved.stream = server.describeStream();
        const QString before = player.mpris().file();
        player.mpris().call(QStringLiteral("Next"));
        double nextAt = bench::steadySeconds();
        for (int i = 0; i < 100 && player.mpris().file() == before; ++i)
            sleepSeconds(0.05);
        if (player.mpris().file() == before)
            std::printf("  Next did not change the entry within 5 s\n");
        nextAt = bench::steadySeconds();
        sleepSeconds(1);
        next = levelFrom(speakers, nextAt + 1);
        next.stream = server.describeStream();
    }
    // The speakers alone: the headset is gone, the program starts afresh.
    std::istringstream id(module);
    std::string moduleId;
    id >> moduleId;
    server.run({"unload-module", moduleId});
    server.makeDefault("bench");
    {
        Program player(bus, speakers, files, dir.filePath(QStringLiteral("speakers.log")).toStdString());
        const double first = player.ok() ? waitForSound(speakers, player.startedAt(), 15) : -1;
        if (first < 0) {
            std::printf("  fresh start on the speakers: no sound within 15 s\n");
            return;
        }
        fresh = levelFrom(speakers, first + 1);
        fresh.stream = server.describeStream();
    }
    printLevel("after the move to the speakers:", moved);
    printLevel("after a Next:", next);
    printLevel("fresh start on the speakers:", fresh);
    if (moved.measured && next.measured && fresh.measured)
        std::printf("  12 kHz against the fresh start: after the move %+.1f dB, after the Next %+.1f dB "
                    "(target: within 6 dB)\n",
                    moved.tone - fresh.tone, next.tone - fresh.tone);
}

// ---- 2. Suspended sink ----------------------------------------------------

// Stretch k of 100 ms holds a low tone (k % 20) and a high one (k / 20 % 20),
// each phase-continuous across stretches, at -12 dBFS each.
constexpr double Stretch = 0.1;
constexpr int Steps = 20, Period = Steps * Steps;
double lowHz(int j)
{
    return 600 + 100 * j;
}
double highHz(int j)
{
    return 3000 + 150 * j;
}

bool encodeNumberedMp3(const std::string &path, double seconds)
{
    double lowPhase = 0, highPhase = 0;
    return encodeMp3(path, seconds, [&](long first, std::vector<std::int16_t> &block) {
        for (std::size_t f = 0; f < block.size() / 2; ++f) {
            const long k = long(double(first + long(f)) / FileRate / Stretch) % Period;
            lowPhase += 2 * M_PI * lowHz(int(k % Steps)) / FileRate;
            highPhase += 2 * M_PI * highHz(int(k / Steps)) / FileRate;
            block[2 * f] = block[2 * f + 1] = std::int16_t(
                std::lround(0.25 * Full * (std::sin(lowPhase) + std::sin(highPhase))));
        }
    });
}

// The stretches read from a recording: each run of 40 ms windows (10 ms
// apart) that all read the same clean pair, with the recording's time
// (frames from its start, in seconds) of the run's middle.
struct Heard {
    int number;    // 0 .. Period - 1
    double middle; // recording seconds
};

// The strongest of `steps` frequencies, or -1 when none stands clear (three
// times the next, and above -40 dBFS).
int strongest(const std::vector<double> &mono, int rate, std::size_t first, std::size_t frames, double (*hz)(int))
{
    double best = 0, second = 0;
    int at = -1;
    for (int j = 0; j < Steps; ++j) {
        const double l = bench::toneLevel(mono, rate, hz(j), first, frames);
        if (l > best) {
            second = best;
            best = l;
            at = j;
        } else if (l > second) {
            second = l;
        }
    }
    return best > 3 * second && best > Full * 0.01 ? at : -1;
}

std::vector<Heard> readStretches(const bench::Recording &r)
{
    const std::vector<double> mono = bench::mixdown(r);
    const auto window = std::size_t(0.04 * r.rate), step = std::size_t(0.01 * r.rate);
    std::vector<Heard> out;
    int runNumber = -1, unread = 0;
    double runFirst = 0, runLast = 0;
    const auto close = [&] {
        if (runNumber >= 0 && runLast > runFirst) // two windows at least
            out.push_back({runNumber, (runFirst + runLast) / 2});
        runNumber = -1;
    };
    for (std::size_t first = 0; first + window <= mono.size(); first += step) {
        const int low = strongest(mono, r.rate, first, window, lowHz);
        const int high = low < 0 ? -1 : strongest(mono, r.rate, first, window, highHz);
        const int number = high < 0 ? -1 : high * Steps + low;
        const double middle = (double(first) + double(window) / 2) / r.rate;
        // A window or two misread inside a stretch (a frame's artefact) do
        // not end it; a longer stretch of nothing readable does.
        unread = number < 0 ? unread + 1 : 0;
        if (number < 0 && unread <= 2)
            continue;
        if (number != runNumber) {
            close();
            if (number >= 0) {
                runNumber = number;
                runFirst = runLast = middle;
            }
        } else {
            runLast = middle;
        }
    }
    close();
    return out;
}

// Where the content stood against a recording (content seconds less the
// recording's own seconds, modulo the numbers' period), the median over
// [from, to).
double offsetOf(std::vector<Heard>::const_iterator from, std::vector<Heard>::const_iterator to)
{
    std::vector<double> offsets;
    for (auto h = from; h != to; ++h)
        offsets.push_back(
            std::fmod((h->number + 0.5) * Stretch - h->middle + 1000 * Period * Stretch, Period * Stretch));
    std::sort(offsets.begin(), offsets.end());
    return offsets.empty() ? 0 : offsets[offsets.size() / 2];
}

// Steps between stretches heard one after another that are not to the next
// one (a stretch too short for two windows counts as a step of two).
int outOfOrder(std::vector<Heard>::const_iterator from, std::vector<Heard>::const_iterator to)
{
    int wrong = 0;
    for (auto h = from; h != to && h + 1 != to; ++h) {
        const int step = (((h + 1)->number - h->number) % Period + Period) % Period;
        wrong += step != 1 && step != 2;
    }
    return wrong;
}

// The first (or last) frame at or after (before) `frame` where either
// channel is above -60 dBFS, in the recording's seconds; -1 when none.
double soundEdge(const bench::Recording &r, std::size_t frame, bool forward)
{
    const std::size_t frames = r.samples.size() / 2;
    const auto loud = [&](std::size_t f) {
        return std::abs(int(r.samples[2 * f])) > 32 || std::abs(int(r.samples[2 * f + 1])) > 32;
    };
    if (forward) {
        for (std::size_t f = frame; f < frames; ++f)
            if (loud(f))
                return double(f) / r.rate;
    } else {
        for (std::size_t f = std::min(frame, frames); f-- > 0;)
            if (loud(f))
                return double(f) / r.rate;
    }
    return -1;
}

bench::Recording readRaw(const std::string &path, int rate)
{
    bench::Recording r;
    r.rate = rate;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    r.samples.resize(bytes.size() / 4 * 2);
    std::memcpy(r.samples.data(), bytes.data(), r.samples.size() * 2);
    return r;
}

double fileSeconds(const std::string &path, int rate)
{
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    return ec ? 0 : double(bytes) / 4 / rate;
}

void suspendedSink(const bench::PrivateBus &bus, const QTemporaryDir &dir)
{
    bench::NullSink sink(48000);
    if (!bench::serverAndBusRunning("suspended sink", sink, bus))
        return;
    const Server server(sink, dir.path().toStdString());
    const std::string file = dir.filePath(QStringLiteral("numbered.mp3")).toStdString();
    if (!encodeNumberedMp3(file, 60)) {
        std::printf("suspended sink: lame could not make %s\n", file.c_str());
        return;
    }
    const std::string events = dir.filePath(QStringLiteral("events.log")).toStdString();
    bench::Child subscribe;
    subscribe.start({"stdbuf", "-oL", "pactl", "subscribe"}, server.environment(), {"DBUS_SESSION_BUS_ADDRESS"},
                    events);
    sleepSeconds(0.3);
    std::printf("suspended sink (%s, %s): a 60 s MP3 numbered every 100 ms, the sink suspended for 12 s\n",
                bench::serverName(sink.kind()), program());
    Program player(bus, sink, {file}, dir.filePath(QStringLiteral("suspend.log")).toStdString());
    const double first = player.ok() ? waitForSound(sink, player.startedAt(), 15) : -1;
    if (first < 0) {
        std::printf("  no sound within 15 s\n");
        return;
    }
    const std::string before = server.describeStream();
    sleepSeconds(6);
    bool ok = false;
    server.run({"suspend-sink", "bench", "1"}, &ok);
    if (!ok)
        std::printf("  suspend-sink failed\n");
    sleepSeconds(10);
    // What is played after the resume is recorded afresh as well, by a
    // recording started during the suspend: PipeWire's monitor gives one
    // that ran across the suspend nothing but silence afterwards (the
    // sink's own streams play on; a recording started later hears them).
    const std::string afterPath = dir.filePath(QStringLiteral("after resume.raw")).toStdString();
    bench::Child recorder;
    recorder.start({"parec", "--raw", "--format=s16le", "--channels=2", "--rate=48000", "--latency-msec=20",
                    "--device=bench.monitor"},
                   server.environment(), {"DBUS_SESSION_BUS_ADDRESS"}, afterPath);
    sleepSeconds(2);
    server.run({"suspend-sink", "bench", "0"}, &ok);
    const double resumedAt = bench::steadySeconds(), resumedFrom = fileSeconds(afterPath, 48000),
                 suspendedTo = sink.recordedSeconds();
    double grewAt = -1, grewTo = 0;
    while (bench::steadySeconds() < resumedAt + 5) {
        grewTo = fileSeconds(afterPath, 48000);
        if (grewTo > resumedFrom) {
            grewAt = bench::steadySeconds();
            break;
        }
        sleepSeconds(0.002);
    }
    sleepSeconds(8);
    const std::string after = server.describeStream();
    recorder.stop(2);
    sink.stopRecording();
    subscribe.stop(2);

    // Before: the harness's recording up to the suspend (frames from its
    // start, in seconds; PulseAudio's monitor records nothing while
    // suspended, PipeWire's records silence). After: the fresh recording,
    // from the resume.
    const bench::Recording whole = sink.recording(), fresh = readRaw(afterPath, 48000);
    const std::vector<Heard> heardBefore = readStretches(whole), heardAfter = readStretches(fresh);
    const double lastBefore = soundEdge(whole, std::size_t(suspendedTo * whole.rate), false);
    const double firstAfter = soundEdge(fresh, std::size_t(resumedFrom * fresh.rate), true);
    const auto beforeEnd = std::find_if(heardBefore.begin(), heardBefore.end(),
                                        [&](const Heard &h) { return h.middle > lastBefore; });
    const auto beforeFrom = beforeEnd - std::min<std::ptrdiff_t>(20, beforeEnd - heardBefore.begin());
    const auto afterFrom = std::find_if(heardAfter.begin(), heardAfter.end(),
                                        [&](const Heard &h) { return h.middle > firstAfter; });
    const auto afterTo = afterFrom + std::min<std::ptrdiff_t>(20, heardAfter.end() - afterFrom);
    std::printf("  stream before %s; after %s\n", before.c_str(), after.c_str());
    if (lastBefore < 0 || firstAfter < 0 || beforeFrom == beforeEnd || afterFrom == afterTo) {
        std::printf("  the numbered stretches could not be read on both sides (%zu before, %zu after)\n",
                    heardBefore.size(), heardAfter.size());
    } else {
        // Where the content was at the last sound before the suspend and
        // at the first after the resume: the same place when nothing of it
        // was skipped or repeated.
        const double period = Period * Stretch;
        const double was = lastBefore + offsetOf(beforeFrom, beforeEnd);
        const double is = firstAfter + offsetOf(afterFrom, afterTo);
        const double skipped = std::remainder(is - was, period);
        std::printf("  content across the suspend: %+.3f s skipped (negative: repeated; target: none); "
                    "heard up to %.2f s of the file, on from %.2f s (modulo %.0f s)\n",
                    skipped, std::fmod(was, period), std::fmod(is, period), period);
        std::printf("  stretches out of order: %d of %zu before the suspend, %d of %zu after the resume\n",
                    outOfOrder(heardBefore.begin(), beforeEnd), std::size_t(beforeEnd - heardBefore.begin()),
                    outOfOrder(afterFrom, heardAfter.end()), std::size_t(heardAfter.end() - afterFrom));
    }
    std::ifstream log(events);
    std::string line;
    int made = 0, removed = 0;
    while (std::getline(log, line)) {
        made += line.find("'new' on sink-input") != std::string::npos;
        removed += line.find("'remove' on sink-input") != std::string::npos;
    }
    std::printf("  streams the server made: %d, %d of them removed while playing (one made: the output was kept)\n",
                made, removed);
    // The fresh recording runs at the device's pace from the moment parec
    // was seen receiving after the resume; it is handed the monitor 20 ms
    // at a time, so a sound within the first block is as soon as it can
    // tell.
    if (grewAt < 0 || firstAfter < 0)
        std::printf("  resume to sound: none within 5 s\n");
    else
        std::printf("  resume to sound: %.0f ms (the monitor recorded again after %.0f ms; its blocks are 20 ms)\n",
                    std::max(0.0, grewAt - resumedAt + firstAfter - grewTo) * 1000, (grewAt - resumedAt) * 1000);
}

} // namespace

int main(int argc, char **argv)
{
    bool headset = true, suspend = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headset-only") == 0) {
            suspend = false;
        } else if (std::strcmp(argv[i], "--suspend-only") == 0) {
            headset = false;
        } else {
            std::fprintf(stderr, "usage: bench_device [--headset-only | --suspend-only]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::system("command -v lame >/dev/null 2>&1") != 0) {
        std::printf("device: skipped: lame is not installed (bash scripts/setup --tests installs it)\n");
        return 0;
    }
    bench::PrivateBus bus;
    if (!bus.running()) {
        std::printf("device: skipped: dbus-daemon is missing or could not be started\n");
        return 0;
    }
    QTemporaryDir dir;
    if (std::getenv("ONDRIVEL_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("device: the files and the program's output are kept in %s\n", qPrintable(dir.path()));
    }
    if (headset)
        headsetToSpeakers(bus, dir);
    if (suspend)
        suspendedSink(bus, dir);
    return 0;
}

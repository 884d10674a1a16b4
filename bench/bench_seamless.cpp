// Seamless and frugal: what a listener hears between entries and what a
// night of playing costs, through the real ondrivel program on a private
// session bus and a private PulseAudio null sink whose monitor is recorded.
//
//   bench_seamless [--quick] [--seconds N] [--verbose] [--fallback-only | --cost-only]
//
// 1. Joins: one 441 Hz tone cut at exact sample boundaries into three parts
//    (4 s each; 1.5 s with --quick), each encoded by lame with its
//    encoder-delay and padding tag, at 44.1 kHz stereo and 22.05 kHz mono,
//    played as a list: the silence at each join and at the wrap (1 ms
//    windows, so that a 2 ms hole is seen), and the largest departure from a
//    fitted sine across the join beside the largest within one part. Then an
//    MP3 and a MIDI (an organ that never rests): the silence at each join,
//    the MIDI's tail once its last note is released.
// 2. Response times over MPRIS, from the call to what the null sink plays:
//    Pause and Stop to silence, a Volume change to the level heard moving,
//    Play after Stop to the first sound, Next to the next entry's tone.
// 3. Cost of one 44.1 kHz MP3 playing over N seconds (60 by default; 10
//    with --quick): CPU of a core and wake-ups (voluntary context switches of
//    every thread) of the program and of the server, and `mpg123 -t` on the
//    same file for comparison.
//
// 4. The fallback output, where no sound server runs: the joins of 1. and
//    the cost of 3. through SDL, its disk driver standing for the device
//    (it writes what it is given to a file at a device's pace).
//
// With ONDRIVEL_BENCH_SERVER=pipewire, 1. to 3. play through PipeWire
// (pipewire-pulse) instead of PulseAudio.
//
// Runs without a terminal, as root or not; says "skipped" when pulseaudio,
// parec, lame or dbus-daemon is missing. Asserts nothing.
#include "Child.h"
#include "NullSink.h"
#include "OrganMidi.h"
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
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool verbose = false;

// The program played: the one built beside this benchmark, or another
// build's (ONDRIVEL_BENCH_PROGRAM), to compare two of them.
const char *program()
{
    const char *other = std::getenv("ONDRIVEL_BENCH_PROGRAM");
    return other && *other ? other : ONDRIVEL_PROGRAM;
}

// With --verbose: the silences of a round, from its first sound.
void printSilences(const char *what, const std::vector<bench::Silence> &quiet, double first)
{
    if (!verbose)
        return;
    std::printf("%s: silences of 2 ms or more, from the first sound:", what);
    for (const bench::Silence &s : quiet)
        std::printf(" %.3f+%.3f", s.start - first, s.length);
    std::printf("\n");
}

constexpr double ToneHz = 441, OtherHz = 882;
constexpr double Amplitude = 0.5 * 32767;
constexpr double Quiet = 32; // RMS of 32767 under which a 1 ms window is silence (about -60 dBFS)

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

bool installed(const char *program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// `frames` frames of a sine of `hz` at `rate`, from frame `first` of it (so
// that parts cut from one tone join without a step), `channels` alike.
std::vector<std::int16_t> tone(double hz, int rate, int channels, long first, long frames)
{
    std::vector<std::int16_t> out(std::size_t(frames * channels));
    for (long f = 0; f < frames; ++f) {
        const auto v = std::int16_t(std::lround(Amplitude * std::sin(2 * M_PI * hz * double(first + f) / rate)));
        for (int c = 0; c < channels; ++c)
            out[std::size_t(f * channels + c)] = v;
    }
    return out;
}

// Encodes raw 16-bit samples with lame, CBR, with its tag (the Info frame
// holding the encoder delay and padding, which lame writes unless told not
// to) and without resampling.
bool encodeMp3(const std::string &path, const std::vector<std::int16_t> &samples, int rate, int channels)
{
    const std::string khz = std::to_string(rate / 1000.0);
    const std::string cmd = "lame --quiet -r -s " + khz + " --resample " + khz + " --bitwidth 16 --signed "
        + "--little-endian -m " + (channels == 1 ? "m -b 64" : "j -b 160") + " - '" + path + "' 2>/dev/null";
    FILE *lame = popen(cmd.c_str(), "w");
    if (!lame)
        return false;
    const bool written = fwrite(samples.data(), sizeof(std::int16_t), samples.size(), lame) == samples.size();
    return pclose(lame) == 0 && written;
}

// What the fallback output plays, where no server runs: SDL's disk driver
// writes it (float stereo, at the rate the program opens it: its 48 kHz
// where no device tells another) to a file, a buffer at a time at the
// buffer's pace, silence while paused. A frame's time is taken from the
// file's length when it is first read, and runs on at the rate from there.
class DiskCapture {
public:
    DiskCapture(const std::string &dir, const std::string &name)
        : path_(dir + "/" + name + ".raw")
        , noServer_("unix:" + dir + "/no-server")
    {
    }
    bench::Environment environment() const
    {
        return {{"PULSE_SERVER", noServer_}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", path_}};
    }
    int rate() const { return kRate; }
    // The part between two steadySeconds(), waiting (up to 5 s) for the
    // file to hold it.
    bench::Recording recording(double from, double to) const
    {
        bench::Recording r;
        r.rate = kRate;
        const double until = bench::steadySeconds() + 5;
        std::error_code ec;
        for (;;) {
            const auto bytes = std::filesystem::file_size(path_, ec);
            const double frames = ec ? 0 : double(bytes / kFrameBytes);
            if (!ec && startedAt_ < 0)
                startedAt_ = bench::steadySeconds() - frames / kRate;
            if ((!ec && startedAt_ + frames / kRate >= to) || bench::steadySeconds() > until || to > 1e299)
                break;
            sleepSeconds(0.05);
        }
        if (startedAt_ < 0)
            return r;
        const auto first = std::size_t(std::max(0.0, from - startedAt_) * kRate);
        const auto last = std::size_t(std::max(0.0, std::min(to, 1e9) - startedAt_) * kRate);
        r.startedAt = startedAt_ + double(first) / kRate;
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(first * kFrameBytes));
        std::vector<float> data(2 * (last > first ? last - first : 0));
        in.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size() * sizeof(float)));
        data.resize(std::size_t(in.gcount()) / kFrameBytes * 2);
        r.samples.resize(data.size());
        for (std::size_t i = 0; i < data.size(); ++i)
            r.samples[i] = std::int16_t(std::lround(std::clamp(data[i], -1.0f, 1.0f) * 32767));
        return r;
    }
    double firstSound(double from, double to) const
    {
        const bench::Recording r = recording(from, to);
        return r.samples.empty() ? -1 : bench::firstSound(r, from, to);
    }

private:
    static constexpr int kRate = 48000;
    static constexpr std::size_t kFrameBytes = 2 * sizeof(float);
    std::string path_, noServer_;
    mutable double startedAt_ = -1;
};

// One run of the program on a list, on the shared bus, playing to a null
// sink or a disk capture.
class Player {
public:
    template <class Sink> Player(const bench::PrivateBus &bus, const Sink &sink, const std::vector<std::string> &files,
                                 const std::string &log)
        : mpris_(bus)
    {
        std::vector<std::string> args = {program()};
        args.insert(args.end(), files.begin(), files.end());
        // A runtime folder of its own (0700, as a session's is): whatever the
        // program keeps there must not meet another instance on this machine.
        const std::string runtime = log + ".run";
        ::mkdir(runtime.c_str(), 0700);
        bench::Environment env = bench::playerEnvironment(bus, sink.environment());
        env.emplace_back("XDG_RUNTIME_DIR", runtime);
        startedAt_ = bench::steadySeconds();
        ok_ = child_.start(args, env, {"DISPLAY", "WAYLAND_DISPLAY"}, log) && mpris_.waitForPlayer(30);
    }
    ~Player() { stop(); }
    void stop() { child_.stop(5); }
    bool ok() const { return ok_; }
    double startedAt() const { return startedAt_; }
    pid_t pid() const { return child_.pid(); }
    bench::Mpris &mpris() { return mpris_; }
    bool running() { return child_.running(); }

private:
    bench::Child child_;
    bench::Mpris mpris_;
    bool ok_ = false;
    double startedAt_ = 0;
};

// A recording's first sound after `from`, waiting up to `wait` seconds for
// the recording to hold it.
template <class Sink> double waitForSound(const Sink &sink, double from, double wait)
{
    const double until = bench::steadySeconds() + wait;
    while (bench::steadySeconds() < until) {
        const double at = sink.firstSound(from, bench::steadySeconds());
        if (at >= 0)
            return at;
        sleepSeconds(0.05);
    }
    return -1;
}

// A table of figures, printed at the end.
void row(const std::string &figure, const std::string &measured, const std::string &target = "");

// The program's first sound; -1, with the reason in the table, when it did
// not start or made none.
template <class Sink> double firstSoundOf(Player &player, const Sink &sink, const std::string &what)
{
    if (!player.ok()) {
        row(what, "the program did not start");
        return -1;
    }
    const double first = waitForSound(sink, player.startedAt(), 15);
    if (first < 0)
        row(what, "no sound within 15 s");
    return first;
}

// A table of figures, each with its target, printed at the end.
struct Row {
    std::string figure, measured, target;
};
std::vector<Row> table;

std::string fmt(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void row(const std::string &figure, const std::string &measured, const std::string &target)
{
    table.push_back({figure, measured, target});
}

std::string ms(double seconds)
{
    return seconds < 0 ? "none heard" : fmt("%.1f ms", seconds * 1000);
}

// ---- 1. Joins ----------------------------------------------------------

struct JoinFigures {
    double silence = 0, span = 0; // seconds: silent, and from the first silence to the sound that holds
    int silences = 0;
    double departure = 0; // of the amplitude
};

// The first gap that begins between `from` and `to`.
const bench::Gap *gapFrom(const std::vector<bench::Gap> &gaps, double from, double to)
{
    for (const bench::Gap &g : gaps)
        if (g.start > from && g.start < to)
            return &g;
    return nullptr;
}

std::string gapText(double silent, double span, int silences)
{
    if (silences == 0)
        return "none >= 2 ms";
    return silences == 1 ? ms(silent) : ms(silent) + fmt(" in %.0f holes", silences) + " over " + ms(span);
}

template <class Sink> void tonePartsJoins(const bench::PrivateBus &bus, const Sink &sink, const QTemporaryDir &dir,
                                          int rate, int channels, double part, const char *name)
{
    const long partFrames = std::lround(part * rate);
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.filePath(QStringLiteral("%1 part %2.mp3").arg(rate).arg(i + 1)).toStdString();
        if (!encodeMp3(path, tone(ToneHz, rate, channels, i * partFrames, partFrames), rate, channels)) {
            row(std::string(name) + ": joins", "lame failed");
            return;
        }
        files.push_back(path);
    }
    Player player(bus, sink, files, dir.filePath(QStringLiteral("joins %1.log").arg(rate)).toStdString());
    const double first = firstSoundOf(player, sink, std::string(name) + ": joins");
    if (first < 0)
        return;
    // A round and a little more: the wrap's silence and the sound after it.
    sleepSeconds(std::max(0.0, first + 3 * part + 1.5 - bench::steadySeconds()));
    const bench::Recording r = sink.recording(first - 0.05, first + 3 * part + 1.4);
    const std::vector<double> mono = bench::mixdown(r);
    const std::vector<bench::Silence> quiet = bench::silences(r, 0.002, Quiet, 0.001);
    printSilences(name, quiet, first);
    const int out = sink.rate();
    // Each part's end: the first gap beginning in its second half (or,
    // where there is none, where its length says). Silences before it are
    // holes inside the part.
    const std::vector<bench::Gap> found = bench::gaps(quiet);
    double cursor = first, within = 0, heard = 0;
    std::vector<JoinFigures> joins;
    int inside = 0;
    for (int k = 0; k < 3; ++k) {
        const bench::Gap *join = gapFrom(found, cursor + part / 2, cursor + part + 0.1);
        const double at = join ? join->start : cursor + part, after = join ? join->end : at;
        double holes = 0;
        for (const bench::Silence &s : quiet)
            if (s.start > cursor && s.start < at) {
                ++inside;
                holes += s.length;
            }
        heard += at - cursor - holes;
        // The coder's own departure, in the middle of the part.
        within = std::max(within,
                          bench::sineDeparture(mono, out, ToneHz, Amplitude, cursor + part / 4 - r.startedAt,
                                               cursor + 3 * part / 4 - r.startedAt, 0.01, 0.002));
        joins.push_back(
            {join ? join->silent : 0, join ? join->end - join->start : 0, join ? join->silences : 0,
             bench::sineDeparture(mono, out, ToneHz, Amplitude, at - 0.03 - r.startedAt, after + 0.03 - r.startedAt)});
        cursor = after;
    }
    static const char *names[] = {"1 -> 2", "2 -> 3", "3 -> 1 (wrap)"};
    for (int k = 0; k < 3; ++k) {
        const JoinFigures &j = joins[std::size_t(k)];
        row(std::string(name) + ", join " + names[k] + ": silence", gapText(j.silence, j.span, j.silences), "< 2 ms");
        row(std::string(name) + ", join " + names[k] + ": departure from a sine",
            fmt("%.2f %% of the tone", 100 * j.departure), fmt("<= %.2f %% (within a part)", 100 * within));
    }
    row(std::string(name) + ": holes of 2 ms or more inside the parts", fmt("%.0f", inside), "0");
    row(std::string(name) + ": tone heard of the round", fmt("%.3f s", heard) + fmt(" of %.3f s", 3 * part),
        "all of it");
}

template <class Sink> void midiJoins(const bench::PrivateBus &bus, const Sink &sink, const QTemporaryDir &dir,
                                     double part, const std::string &prefix = "")
{
    const int rate = 44100, midiSeconds = std::max(2, int(std::lround(part)));
    const std::string mp3 = dir.filePath(QStringLiteral("before the organ.mp3")).toStdString();
    const std::string mid = dir.filePath(QStringLiteral("organ.mid")).toStdString();
    if (!encodeMp3(mp3, tone(ToneHz, rate, 2, 0, std::lround(part * rate)), rate, 2)
        || !writeOrganMidi(mid, midiSeconds)) {
        row(prefix + "MP3 <-> MIDI joins", "lame or the MIDI file failed");
        return;
    }
    Player player(bus, sink, {mp3, mid}, dir.filePath(QStringLiteral("midi.log")).toStdString());
    const double first = firstSoundOf(player, sink, prefix + "MP3 <-> MIDI joins");
    if (first < 0)
        return;
    // The MP3, the MIDI with its tail, the MP3 again.
    const double span = part + midiSeconds + 5;
    sleepSeconds(std::max(0.0, first + span + 0.2 - bench::steadySeconds()));
    const bench::Recording r = sink.recording(first - 0.05, first + span);
    const std::vector<bench::Silence> quiet = bench::silences(r, 0.002, Quiet, 0.001);
    printSilences("MP3 and MIDI", quiet, first);
    const std::vector<bench::Gap> found = bench::gaps(quiet);
    const bench::Gap *toMidi = gapFrom(found, first + part / 2, first + part + 0.1);
    if (!toMidi) {
        row(prefix + "MP3 -> MIDI", "no join found");
        return;
    }
    // The organ's first sound ends the gap's first silence (a hole at its
    // start is part of the gap); its last note is released `midiSeconds`
    // later, and its tail is what sounds after that, until the gap before
    // the MP3.
    double midiFirst = toMidi->end;
    for (const bench::Silence &s : quiet)
        if (s.start >= toMidi->start) {
            midiFirst = s.start + s.length;
            break;
        }
    const double lastRelease = midiFirst + midiSeconds;
    const bench::Gap *toMp3 = gapFrom(found, lastRelease - 0.5, lastRelease + 3);
    row(prefix + "MP3 -> MIDI: silence", gapText(toMidi->silent, toMidi->end - toMidi->start, toMidi->silences),
        "<= 20 ms");
    if (!toMp3) {
        row(prefix + "MIDI -> MP3 (wrap): silence after the MIDI's tail", "none >= 2 ms", "<= 20 ms");
        return;
    }
    row(prefix + "MIDI -> MP3 (wrap): silence after the MIDI's tail",
        gapText(toMp3->silent, toMp3->end - toMp3->start, toMp3->silences), "<= 20 ms");
    // Faded out, or cut: its level in the last 10 ms before the silence.
    const std::vector<double> mono = bench::mixdown(r);
    const double level = bench::rms(mono, std::size_t((toMp3->start - 0.01 - r.startedAt) * r.rate),
                                    std::size_t(r.rate / 100));
    row(prefix + "MIDI's tail after its last release",
        fmt("%.1f ms", 1000 * (toMp3->start - lastRelease))
            + fmt(", ending at %.0f dBFS", 20 * std::log10(std::max(level, 1.0) / 32767)),
        "(as heard)");
}

// ---- 2. Response times -------------------------------------------------

// The end of the last sound between `from` and `to`: after it, silence.
double lastSound(const bench::Recording &r, double from, double to)
{
    const std::vector<double> mono = bench::mixdown(r);
    const int rate = r.rate, window = rate / 1000;
    double last = -1;
    for (double t = from; t < to; t += 0.001) {
        const double f = (t - r.startedAt) * rate;
        if (f < 0 || std::size_t(f) + std::size_t(window) > mono.size())
            continue;
        if (bench::rms(mono, std::size_t(f), std::size_t(window)) > Quiet)
            last = t + 0.001;
    }
    return last;
}

struct Responses {
    std::vector<double> pause, stop, volume, start, resume, next;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void responseRound(Player &player, const bench::NullSink &sink, Responses &out, bool secondIsNext)
{
    bench::Mpris &mpris = player.mpris();
    const int rate = sink.rate();
    // The next entry is the other tone: when its frequency is the stronger,
    // it is heard.
    const double expectHz = secondIsNext ? OtherHz : ToneHz, leaveHz = secondIsNext ? ToneHz : OtherHz;

    // Volume: from the bar's top to a third; heard when the level falls below
    // 80 % of what it was.
    mpris.set(QStringLiteral("Volume"), 1.0);
    sleepSeconds(1.0);
    double press = bench::steadySeconds();
    mpris.set(QStringLiteral("Volume"), 0.33);
    sleepSeconds(1.2);
    {
        const bench::Recording r = sink.recording(press - 0.4, press + 1.1);
        const std::vector<double> mono = bench::mixdown(r);
        const double before = bench::rms(mono, 0, std::size_t(0.3 * rate));
        double heard = -1;
        for (double t = press; t < press + 1.0 && heard < 0; t += 0.001) {
            const double f = (t - r.startedAt) * rate;
            if (f >= 0 && bench::rms(mono, std::size_t(f), std::size_t(rate / 200)) < 0.8 * before)
                heard = t - press;
        }
        out.volume.push_back(heard);
    }
    mpris.set(QStringLiteral("Volume"), 1.0);
    sleepSeconds(0.5);

    // Next: the other entry's tone.
    press = bench::steadySeconds();
    mpris.call(QStringLiteral("Next"));
    if (verbose)
        std::printf("Next at %.3f s of the clock\n", press);
    sleepSeconds(1.5);
    {
        const bench::Recording r = sink.recording(press - 0.1, press + 1.4);
        const std::vector<double> mono = bench::mixdown(r);
        const auto window = std::size_t(rate / 100);
        double heard = -1;
        for (double t = press; t < press + 1.4 && heard < 0; t += 0.002) {
            const double f = (t - r.startedAt) * rate;
            if (f < 0)
                continue;
            const double want = bench::toneLevel(mono, rate, expectHz, std::size_t(f), window);
            if (want > 4 * Quiet && want > 2 * bench::toneLevel(mono, rate, leaveHz, std::size_t(f), window))
                heard = t - press;
        }
        out.next.push_back(heard);
    }
    sleepSeconds(0.5);

    // Pause and Stop: the end of the last sound after the call; Play after
    // Stop: the first sound.
    for (const char *method : {"Pause", "Stop"}) {
        press = bench::steadySeconds();
        mpris.call(QLatin1String(method));
        sleepSeconds(1.2);
        const bench::Recording r = sink.recording(press - 0.1, press + 1.1);
        // From a little before the call: the recording's clock is known
        // to its block of 20 ms.
        const double end = lastSound(r, press - 0.05, press + 1.0);
        // -1 when it was silent already.
        (std::strcmp(method, "Pause") == 0 ? out.pause : out.stop).push_back(end < 0 ? -1 : std::max(0.0, end - press));
        press = bench::steadySeconds();
        mpris.call(QStringLiteral("Play"));
        const double heard = waitForSound(sink, press, 3);
        (std::strcmp(method, "Stop") == 0 ? out.start : out.resume).push_back(heard < 0 ? -1 : heard - press);
        sleepSeconds(1.0);
    }
}

void responseTimes(const bench::PrivateBus &bus, const bench::NullSink &sink, const QTemporaryDir &dir, int rounds,
                   double seconds)
{
    const int rate = 44100;
    const auto frames = std::lround(seconds * rate);
    const std::string a = dir.filePath(QStringLiteral("low tone.mp3")).toStdString();
    const std::string b = dir.filePath(QStringLiteral("high tone.mp3")).toStdString();
    if (!encodeMp3(a, tone(ToneHz, rate, 2, 0, frames), rate, 2)
        || !encodeMp3(b, tone(OtherHz, rate, 2, 0, frames), rate, 2)) {
        row("response times", "lame failed");
        return;
    }
    Player player(bus, sink, {a, b}, dir.filePath(QStringLiteral("responses.log")).toStdString());
    const double first = firstSoundOf(player, sink, "response times");
    if (first < 0)
        return;
    row("program start to first sound", ms(first - player.startedAt()), "(as heard)");
    Responses r;
    for (int i = 0; i < rounds; ++i)
        responseRound(player, sink, r, i % 2 == 0);
    const auto both = [&](const char *figure, const std::vector<double> &v, const char *target) {
        const bool missed = std::find(v.begin(), v.end(), -1.0) != v.end();
        const std::string text = missed
            ? "not seen in a round (silent before, or no change)"
            : "median " + ms(median(v)) + ", worst " + ms(*std::max_element(v.begin(), v.end()));
        row(figure, text, target);
    };
    both("Pause to silence", r.pause, "<= 150 ms");
    both("Stop to silence", r.stop, "<= 150 ms");
    both("Volume change to the level heard moving", r.volume, "<= 150 ms");
    both("Play (a started list) to the first sound", r.start, "<= 300 ms");
    both("Play after Pause to the first sound", r.resume, "");
    both("Next to the next entry heard", r.next, "<= 300 ms");
}

// ---- 3. Cost -----------------------------------------------------------

struct Usage {
    double cpu = 0;                       // seconds, user + system, all threads
    long switches = 0;                    // voluntary context switches, all threads
    std::map<std::string, long> byThread; // by thread name
};

Usage usageOf(pid_t pid)
{
    Usage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    {
        std::ifstream in(proc + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the name (which may hold spaces) in its parentheses.
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int i = 3; fields >> field; ++i) {
                if (i == 14)
                    utime = std::atol(field.c_str());
                if (i == 15) {
                    stime = std::atol(field.c_str());
                    break;
                }
            }
            u.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/task", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        std::ifstream status(it->path() / "status");
        std::string line, name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::atol(line.c_str() + 24);
        }
        u.switches += switches;
        u.byThread[name] += switches;
    }
    return u;
}

// Several processes' usage together (a server made of more than one).
Usage usageOf(const std::vector<pid_t> &pids)
{
    Usage all;
    for (pid_t pid : pids) {
        const Usage u = usageOf(pid);
        all.cpu += u.cpu;
        all.switches += u.switches;
        for (const auto &[name, n] : u.byThread)
            all.byThread[name] += n;
    }
    return all;
}

// A 44.1 kHz MP3 of `length` seconds: a tone that wanders, over a little
// noise, in both channels, enough for the decoder to work as on speech.
bool costMp3(const std::string &file, double length)
{
    const int rate = 44100;
    std::vector<std::int16_t> samples(std::size_t(length * rate) * 2);
    std::uint32_t seed = 22;
    double phase = 0;
    for (std::size_t f = 0; f < samples.size() / 2; ++f) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(f) / rate, noise = double(int(seed >> 16) - 32768) / 32768.0;
        phase += 2 * M_PI * (200 + 120 * std::sin(t * 0.7)) / rate;
        const double v = 8000 * (0.5 + 0.5 * std::sin(t * 3.1)) * std::sin(phase) + 1500 * noise;
        samples[2 * f] = std::int16_t(v);
        samples[2 * f + 1] = std::int16_t(0.8 * v);
    }
    return encodeMp3(file, samples, rate, 2);
}

// Our threads by the wake-ups they made between two looks, most first.
std::string threadWakeups(const Usage &p0, const Usage &p1, double wall)
{
    std::vector<std::pair<double, std::string>> threads;
    for (const auto &[name, n] : p1.byThread) {
        const auto before = p0.byThread.find(name);
        threads.push_back({double(n - (before == p0.byThread.end() ? 0 : before->second)) / wall, name});
    }
    std::sort(threads.rbegin(), threads.rend());
    std::string top;
    for (std::size_t i = 0; i < threads.size() && i < 6; ++i)
        top += (i ? ", " : "") + threads[i].second + fmt(" %.1f", threads[i].first);
    return top;
}

// Waits for the program to say it plays, then a little past its start's work.
void waitUntilPlaying(Player &player)
{
    for (int i = 0; i < 100 && player.mpris().status(2000) != QLatin1String("Playing"); ++i)
        sleepSeconds(0.1);
    sleepSeconds(2);
}

void cost(const bench::PrivateBus &bus, const QTemporaryDir &dir, double seconds)
{
    // A sink of its own, not recorded: parec would wake the server too.
    bench::NullSink sink;
    if (!sink.running()) {
        row("cost", std::string("skipped: ") + sink.reason());
        return;
    }
    sink.stopRecording();
    const double length = seconds + 10;
    const std::string file = dir.filePath(QStringLiteral("cost.mp3")).toStdString();
    if (!costMp3(file, length)) {
        row("cost", "lame failed");
        return;
    }
    const std::vector<pid_t> server = sink.serverPids();
    // The server with no client, as a floor.
    const double idleSeconds = std::min(5.0, seconds / 4);
    const Usage idle0 = usageOf(server);
    sleepSeconds(idleSeconds);
    const Usage idle1 = usageOf(server);

    Player player(bus, sink, {file}, dir.filePath(QStringLiteral("cost.log")).toStdString());
    if (!player.ok()) {
        row("cost", "the program did not start");
        return;
    }
    waitUntilPlaying(player);
    const Usage p0 = usageOf(player.pid()), s0 = usageOf(server);
    const double from = bench::steadySeconds();
    sleepSeconds(seconds);
    const Usage p1 = usageOf(player.pid()), s1 = usageOf(server);
    const double wall = bench::steadySeconds() - from;
    const bool playing = player.mpris().status(2000) == QLatin1String("Playing");
    player.stop();

    // The server serving a plain client on the same file, for comparison:
    // paplay (libsndfile decodes the MP3) with its own buffer.
    const double plainSeconds = std::min(seconds, 20.0);
    bench::Environment plainEnv = sink.environment();
    plainEnv.emplace_back("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("paplay.run")).toStdString());
    ::mkdir(dir.filePath(QStringLiteral("paplay.run")).toStdString().c_str(), 0700);
    bench::Child plain;
    Usage plain0, plain1;
    const bool plainRan = plain.start({"paplay", file}, plainEnv, {},
                                      dir.filePath(QStringLiteral("paplay.log")).toStdString());
    if (plainRan) {
        sleepSeconds(2);
        plain0 = usageOf(server);
        sleepSeconds(plainSeconds);
        plain1 = usageOf(server);
    }
    const bool plainPlayed = plainRan && plain.running();
    plain.stop(2);

    // The bare decoder on the same file, as fast as it goes: its CPU over
    // the file's length.
    pid_t decoder = fork();
    if (decoder == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("mpg123", "mpg123", "-q", "-t", file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(decoder, &status, 0, &ru);
    const double decoderCpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;

    const double pCpu = 100 * (p1.cpu - p0.cpu) / wall, sCpu = 100 * (s1.cpu - s0.cpu) / wall;
    const double pWake = double(p1.switches - p0.switches) / wall, sWake = double(s1.switches - s0.switches) / wall;
    const std::string over = fmt("over %.0f s", wall) + (playing ? "" : ", NOT playing at the end");
    row("cost " + over + ": our process, CPU", fmt("%.2f %% of a core", pCpu));
    row("cost: the server, CPU", fmt("%.2f %% of a core", sCpu));
    row("cost: together, CPU", fmt("%.2f %% of a core", pCpu + sCpu), "<= 0.45 %");
    row("cost: our process, wake-ups", fmt("%.1f /s", pWake));
    row("cost: the server, wake-ups", fmt("%.1f /s", sWake));
    row("cost: together, wake-ups", fmt("%.1f /s", pWake + sWake), "<= 30 /s");
    row("cost: the server with no client",
        fmt("%.2f %% of a core", 100 * (idle1.cpu - idle0.cpu) / idleSeconds)
            + fmt(", %.1f wake-ups/s", double(idle1.switches - idle0.switches) / idleSeconds));
    if (plainPlayed)
        row("the server serving paplay on the same file",
            fmt("%.2f %% of a core", 100 * (plain1.cpu - plain0.cpu) / plainSeconds)
                + fmt(", %.1f wake-ups/s", double(plain1.switches - plain0.switches) / plainSeconds));
    else
        row("the server serving paplay on the same file", "skipped: paplay did not play it");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        row("mpg123 -t on the same file",
            fmt("%.3f %% of a core", 100 * decoderCpu / length)
                + fmt(", %.1f wake-ups/s of audio", double(ru.ru_nvcsw) / length));
    else
        row("mpg123 -t on the same file", "skipped: mpg123 failed or is not installed");
    // Which of our threads wake: where the next round of work should look.
    row("cost: our wake-ups/s by thread", threadWakeups(p0, p1, wall));
}

// ---- 4. The fallback output --------------------------------------------

void fallback(const bench::PrivateBus &bus, const QTemporaryDir &dir, double part, double seconds)
{
    const std::string where = dir.path().toStdString();
    {
        const DiskCapture capture(where, "joins 44k");
        tonePartsJoins(bus, capture, dir, 44100, 2, part, "fallback, 44.1 kHz stereo");
    }
    {
        const DiskCapture capture(where, "joins midi");
        midiJoins(bus, capture, dir, part, "fallback, ");
    }
    const std::string file = dir.filePath(QStringLiteral("cost.mp3")).toStdString();
    if (!std::filesystem::exists(file) && !costMp3(file, seconds + 10)) {
        row("fallback cost", "lame failed");
        return;
    }
    const DiskCapture capture(where, "cost");
    Player player(bus, capture, {file}, dir.filePath(QStringLiteral("fallback cost.log")).toStdString());
    if (!player.ok()) {
        row("fallback cost", "the program did not start");
        return;
    }
    waitUntilPlaying(player);
    const Usage p0 = usageOf(player.pid());
    const double from = bench::steadySeconds();
    sleepSeconds(seconds);
    const Usage p1 = usageOf(player.pid());
    const double wall = bench::steadySeconds() - from;
    const bool playing = player.mpris().status(2000) == QLatin1String("Playing");
    row("fallback cost " + fmt("over %.0f s", wall) + (playing ? "" : ", NOT playing at the end") + ": CPU",
        fmt("%.2f %% of a core", 100 * (p1.cpu - p0.cpu) / wall));
    row("fallback cost: wake-ups", fmt("%.1f /s", double(p1.switches - p0.switches) / wall));
    row("fallback cost: wake-ups/s by thread", threadWakeups(p0, p1, wall));
}

// Prints the table of figures; the benchmark's exit code.
int printTable()
{
    std::size_t a = 6, b = 8;
    for (const Row &r : table) {
        a = std::max(a, r.figure.size());
        b = std::max(b, r.measured.size());
    }
    std::printf("\n%-*s  %-*s  %s\n", int(a), "figure", int(b), "measured", "target");
    for (const Row &r : table)
        std::printf("%-*s  %-*s  %s\n", int(a), r.figure.c_str(), int(b), r.measured.c_str(), r.target.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false, fallbackOnly = false, costOnly = false;
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--fallback-only") == 0)
            fallbackOnly = true;
        else if (std::strcmp(argv[i], "--cost-only") == 0)
            costOnly = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: bench_seamless [--quick] [--seconds N] [--verbose] [--fallback-only | --cost-only]\n");
            return 2;
        }
    }
    if (seconds <= 0)
        seconds = quick ? 10 : 60;
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installed("lame")) {
        std::printf("seamless: skipped: lame is not installed (bash scripts/setup installs it)\n");
        return 0;
    }
    bench::PrivateBus bus;
    if (!bus.running()) {
        std::printf("seamless: skipped: dbus-daemon is missing or could not be started\n");
        return 0;
    }
    QTemporaryDir dir;
    if (std::getenv("ONDRIVEL_BENCH_KEEP")) { // the program's output of each run, with the recordings
        dir.setAutoRemove(false);
        std::printf("seamless: the files and the program's output are kept in %s\n", qPrintable(dir.path()));
    }
    const double part = quick ? 1.5 : 4;
    {
        bench::NullSink sink;
        if (!sink.running()) {
            // Where no server is installed, the fallback output is what plays.
            std::printf("seamless: through a server: skipped: %s\n", sink.reason().c_str());
        } else if (!fallbackOnly) {
            std::printf("seamless (%s at %s, %s): joins of %.1f s parts, response times, cost over %.0f s...\n",
                        bench::serverName(sink.kind()), sink.server().c_str(), program(), part, seconds);
            if (!costOnly) {
                tonePartsJoins(bus, sink, dir, 44100, 2, part, "44.1 kHz stereo");
                tonePartsJoins(bus, sink, dir, 22050, 1, part, "22.05 kHz mono");
                midiJoins(bus, sink, dir, part);
                responseTimes(bus, sink, dir, quick ? 1 : 3, quick ? 20 : 40);
            }
            cost(bus, dir, seconds);
        }
    }
    if (costOnly)
        return printTable();
    std::printf("seamless, the fallback output (SDL, no server): joins, cost over %.0f s...\n", seconds);
    fallback(bus, dir, part, seconds);
    return printTable();
}

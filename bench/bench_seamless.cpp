// Seamless and frugal: what a listener hears between entries and what a
// night of playing costs, through the real ondrivel program on a private
// session bus and a private PulseAudio null sink whose monitor is recorded.
//
//   bench_seamless [--quick] [--seconds N] [--verbose] [--fallback-only | --cost-only | --commands-only |
//                   --lists-only]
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
// 3. Commands around a join: three entries of 5.5 s, each a start marker,
//    a body and an end marker at pitches of its own, played as a list on
//    four players at once (each with a server and a bus of its own). Read
//    again (Previous), Stop then Play, Next, Pause then Next then Play, and
//    Pause then Previous then Play, pressed from 2 s before to 100 ms after
//    the moment an entry's end is heard, each 3 times (once with --quick);
//    also a join no command touches. Whether two entries sounded at once,
//    how much of the start marker of the entry expected next was lost, the
//    longest exact silence after the command (up to the next one), whether
//    the entry it started was heard at its length, and Stop's time to
//    silence; --verbose adds each trial's figures.
//    Removing the entry due next is not tried: nothing outside the program
//    removes an entry. --commands-only runs this part alone.
// 4. Cost of one 44.1 kHz MP3 playing over N seconds (60 by default; 10
//    with --quick), then paused (a third of that, 5 to 20 s): CPU of a core
//    and wake-ups (voluntary context switches of every thread) of the
//    program and of the server, and `mpg123 -t` on the same file for
//    comparison.
//
//    Then three lists, each over the same N seconds, looping as users have
//    them: one long MP3; 60 verse files of 3 to 8 s (22.05 kHz mono
//    mostly, some 44.1 and 48 kHz stereo); 114 sura files of 1 to 3
//    minutes (three files under 114 names: only the first plays in N s):
//    our process's and the server's CPU and wake-ups for each, and the
//    verse list's cost against the long file's. --lists-only runs this part
//    alone.
//
// 5. The fallback output, where no sound server runs: the joins of 1. and
//    the cost of 4. through SDL, its disk driver standing for the device
//    (it writes what it is given to a file at a device's pace).
//
// With ONDRIVEL_BENCH_SERVER=pipewire, 1. to 4. play through PipeWire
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
#include <array>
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
#include <utility>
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
class Player : public bench::Program {
public:
    template <class Sink> Player(const bench::PrivateBus &bus, const Sink &sink, const std::vector<std::string> &files,
                                 const std::string &log)
        : bench::Program(program(), bus, sink.environment(), files, log)
    {
    }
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

// ---- 3. Commands around a join -----------------------------------------

// Three entries, each a start marker, a body and an end marker at pitches of
// its own, so that the recording tells which entry sounds and which part of
// it. The pitches are multiples of 100 Hz: a 10 ms window holds whole cycles
// of each, so that a steady tone gives nothing at another's pitch; and 300 Hz
// apart at least, so that one cut inside a window leaks under a tenth of
// itself into another's. An entry lasts 5.5 s: 2 s before its end it has
// played 3.5 s, enough for Previous to read it again.
constexpr int Entries = 3, Pitches = 3 * Entries;
constexpr double Marker = 0.5, EntryLength = 5.5;
constexpr double PitchHz[Entries][3] = {{1000, 400, 1600}, {1900, 700, 2500}, {2800, 1300, 2200}};
enum Part { StartMarker, Body, EndMarker };
constexpr int pitchOf(int entry, Part part)
{
    return 3 * entry + part;
}

// None lets the join play: the figures of a join that no command touches.
enum class Command { None, ReadAgain, StopPlay, Next, PauseNext, PauseReadAgain };
constexpr Command Commands[] = {Command::None, Command::ReadAgain, Command::StopPlay,
                                Command::Next, Command::PauseNext, Command::PauseReadAgain};
// When the first press goes, from the moment the entry's end is heard.
constexpr double Offsets[] = {-2, -0.5, -0.2, -0.1, -0.05, -0.02, 0.02, 0.1};
constexpr double StopToPlay = 0.4, PausedFor = 0.3; // between the presses
constexpr double TwoAtOnce = 0.010;                 // longer than a clean join's window that holds both (about 5 ms)
constexpr double DriftLimit = 0.005;                // an entry heard longer or shorter than this is not whole
constexpr double Floor = 400;                       // a level under which a window tells no pitch (about -38 dBFS)
constexpr int Players = 4;                          // each on a server, a bus and a list of its own, at the same time

const char *commandName(Command c)
{
    switch (c) {
    case Command::None: return "no command (the join as it plays)";
    case Command::ReadAgain: return "read again (Previous)";
    case Command::StopPlay: return "Stop, Play";
    case Command::Next: return "Next";
    case Command::PauseNext: return "Pause, Next, Play";
    case Command::PauseReadAgain: return "Pause, read again, Play";
    }
    return "";
}

bool endsWithPlay(Command c)
{
    return c == Command::StopPlay || c == Command::PauseNext || c == Command::PauseReadAgain;
}

// The entry a listener expects after the command: before the end is heard
// the entry heard is the one ending, after it the one that follows. Previous
// reads the one ending again (it has played 3 s and more), and just after
// the join goes back to it from the one that has just begun.
int expectedEntry(Command c, int ending, double offset)
{
    const int heard = offset < 0 ? ending : (ending + 1) % Entries;
    switch (c) {
    case Command::None: return (ending + 1) % Entries;
    case Command::ReadAgain:
    case Command::PauseReadAgain: return ending;
    case Command::StopPlay: return heard;
    case Command::Next:
    case Command::PauseNext: return (heard + 1) % Entries;
    }
    return -1;
}

std::string offsetText(double offset)
{
    return std::abs(offset) >= 1 ? fmt("%+.0f s", offset) : fmt("%+.0f ms", 1000 * offset);
}

bool commandMp3s(const QTemporaryDir &dir, std::vector<std::string> &files)
{
    const int rate = 44100;
    const auto part = [&](double hz, double seconds) { return tone(hz, rate, 2, 0, std::lround(seconds * rate)); };
    for (int e = 0; e < Entries; ++e) {
        std::vector<std::int16_t> samples = part(PitchHz[e][StartMarker], Marker);
        for (const auto &[hz, seconds] :
             {std::pair{PitchHz[e][Body], EntryLength - 2 * Marker}, std::pair{PitchHz[e][EndMarker], Marker}}) {
            const std::vector<std::int16_t> more = part(hz, seconds);
            samples.insert(samples.end(), more.begin(), more.end());
        }
        const std::string path = dir.filePath(QStringLiteral("marked %1.mp3").arg(e + 1)).toStdString();
        if (!encodeMp3(path, samples, rate, 2))
            return false;
        files.push_back(path);
    }
    return true;
}

// When the recording's frames were heard. parec's file grows by the
// server's blocks as the sink takes them: a frame has been taken no later
// than the first look that finds the file holding it, so the least of
// (look - length of the file) over many looks places the last frame of each
// block at the moment the sink took it, and the others before it. Half a
// block later, a block's middle is placed there: a frame is heard within
// half a block of the moment given.
class HeardClock {
public:
    explicit HeardClock(const bench::NullSink &sink)
        : sink_(sink)
        , rate_(sink.rate())
    {
        look();
    }
    void look()
    {
        const double now = bench::steadySeconds(), held = sink_.recordedSeconds();
        if (held > held_) {
            if (held_ > 0)
                jumps_.push_back(held - held_);
            held_ = held;
            if (jumps_.size() % 50 == 1) {
                std::vector<double> recent(jumps_.end() - std::min<std::ptrdiff_t>(500, std::ssize(jumps_)),
                                           jumps_.end());
                block_ = median(recent);
            }
        }
        bound_ = std::min(bound_, now - held);
    }
    double block() const { return block_; }
    double heard(long frame) const { return bound_ + block_ / 2 + double(frame) / rate_; }
    long frameAt(double heard) const { return std::lround((heard - bound_ - block_ / 2) * rate_); }
    // Sleeps until `t` (steadySeconds()), looking at the file meanwhile.
    void waitUntil(double t)
    {
        for (;;) {
            look();
            const double left = t - bench::steadySeconds();
            if (left <= 0)
                return;
            sleepSeconds(std::min(left, 0.002));
        }
    }

private:
    const bench::NullSink &sink_;
    int rate_;
    double held_ = 0, bound_ = 1e300, block_ = 0;
    std::vector<double> jumps_;
};

// Where a start marker was heard and the body after it.
struct Start {
    int entry = -1;
    double onset = 0, body = 0; // heard times; body - onset is the marker heard
    double level = 0;           // the body's tone, as heard
};

// The recording from a moment on, read as it grows: the samples, and every
// 1 ms the level of each pitch over the 10 ms that follow.
class Timeline {
public:
    Timeline(const bench::NullSink &sink, const HeardClock &clock)
        : sink_(sink)
        , clock_(clock)
        , rate_(sink.rate())
        , startedAt_(sink.recording(0, 0).startedAt)
    {
    }
    void restart(double from)
    {
        first_ = std::max(0L, clock_.frameAt(from));
        pcm_.clear();
        mono_.clear();
        levels_.clear();
    }
    void extend()
    {
        const long have = first_ + long(mono_.size());
        const bench::Recording r = sink_.recording(startedAt_ + (double(have) + 0.5) / rate_, 1e300);
        pcm_.insert(pcm_.end(), r.samples.begin(), r.samples.end());
        for (std::size_t f = 0; f < r.samples.size() / 2; ++f)
            mono_.push_back((double(r.samples[2 * f]) + double(r.samples[2 * f + 1])) / 2);
        while ((levels_.size() * step()) + window() <= mono_.size()) {
            std::array<float, Pitches> l{};
            for (int p = 0; p < Pitches; ++p)
                l[std::size_t(p)] = float(
                    bench::toneLevel(mono_, rate_, PitchHz[p / 3][p % 3], levels_.size() * step(), window()));
            levels_.push_back(l);
        }
    }
    double end() const { return clock_.heard(first_ + long(mono_.size())); }
    // The step whose window is centred on `t`, within the steps there are.
    std::size_t stepAt(double t) const
    {
        const double s = double(clock_.frameAt(t) - first_ - long(window() / 2)) / double(step());
        return std::size_t(std::clamp(std::lround(s), 0L, long(levels_.size())));
    }
    double stepTime(std::size_t i) const { return clock_.heard(first_ + long(i * step() + window() / 2)); }
    float level(std::size_t i, int pitch) const { return levels_[i][std::size_t(pitch)]; }
    std::size_t steps() const { return levels_.size(); }
    // The pitch that leads the step, or -1 where none reaches the floor.
    int leading(std::size_t i) const
    {
        const auto &l = levels_[i];
        const auto top = std::max_element(l.begin(), l.end());
        return *top < Floor ? -1 : int(top - l.begin());
    }
    // The first start marker heard from `from` on whose body follows it for
    // at least `bodyFor` seconds.
    Start findStart(double from, double bodyFor) const;
    // What led from one moment to another, run by run (the entry and its
    // part), timed from the first moment.
    std::string describe(double from, double to) const;
    // Where `pitch` first reaches half of `body` between two moments, and
    // holds it for 10 ms; -1 when it does not.
    double onsetOf(int pitch, double from, double to, double body) const
    {
        std::size_t run = 0;
        for (std::size_t i = stepAt(from), last = stepAt(to); i < last; ++i) {
            run = level(i, pitch) >= body / 2 ? run + 1 : 0;
            if (run == 10)
                return stepTime(i + 1 - run);
        }
        return -1;
    }
    // The longest run of steps between two moments in which two entries
    // or more are heard, each at `share` of `body` (a body's level) at least.
    double together(double from, double to, double body, double share = 0.25) const
    {
        std::size_t run = 0, longest = 0;
        for (std::size_t i = stepAt(from), last = stepAt(to); i < last; ++i) {
            int heard = 0;
            for (int e = 0; e < Entries; ++e)
                heard += std::max({level(i, pitchOf(e, StartMarker)), level(i, pitchOf(e, Body)),
                                   level(i, pitchOf(e, EndMarker))})
                    >= share * body;
            run = heard >= 2 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return double(longest * step()) / rate_;
    }
    // The longest exact silence (every sample 0) of 2 ms or more between
    // two moments; 0 when none.
    double longestHole(double from, double to) const
    {
        long run = 0, longest = 0;
        for (long f = frame(from), last = frame(to); f < last; ++f) {
            run = pcm_[std::size_t(2 * f)] == 0 && pcm_[std::size_t(2 * f + 1)] == 0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest >= rate_ / 500 ? double(longest) / rate_ : 0;
    }
    // The first sample above the silence's level, or -1.
    double firstSound(double from, double to) const
    {
        for (long f = frame(from), last = frame(to); f < last; ++f)
            if (std::abs(int(pcm_[std::size_t(2 * f)])) > 32 || std::abs(int(pcm_[std::size_t(2 * f + 1)])) > 32)
                return clock_.heard(first_ + f);
        return -1;
    }
    // The end of the last 1 ms that sounds between two moments, or -1.
    double lastSound(double from, double to) const
    {
        const long ms = rate_ / 1000;
        double last = -1;
        for (long f = frame(from), end = frame(to); f + ms <= end; f += ms)
            if (bench::rms(mono_, std::size_t(f), std::size_t(ms)) > Quiet)
                last = clock_.heard(first_ + f + ms);
        return last;
    }

private:
    struct Run {
        int pitch; // -1: none leads
        std::size_t from, to;
    };
    std::vector<Run> runs() const;
    std::size_t step() const { return std::size_t(rate_ / 1000); }
    std::size_t window() const { return std::size_t(rate_ / 100); }
    long frame(double t) const { return std::clamp(clock_.frameAt(t) - first_, 0L, long(mono_.size())); }

    const bench::NullSink &sink_;
    const HeardClock &clock_;
    int rate_;
    double startedAt_;
    long first_ = 0; // the first frame held, of the whole recording
    std::vector<std::int16_t> pcm_;
    std::vector<double> mono_;
    std::vector<std::array<float, Pitches>> levels_;
};

// Runs of the leading pitch; runs under 15 ms (a window across a change)
// are dropped, and so are silences under 60 ms (a hole is counted as such,
// not as a new start), the runs around them then joined.
std::vector<Timeline::Run> Timeline::runs() const
{
    std::vector<Run> runs;
    for (std::size_t i = 0; i < steps(); ++i) {
        const int p = leading(i);
        if (!runs.empty() && runs.back().pitch == p)
            runs.back().to = i + 1;
        else
            runs.push_back({p, i, i + 1});
    }
    std::vector<Run> kept;
    for (const Run &r : runs) {
        if (r.to - r.from < (r.pitch < 0 ? 60u : 15u))
            continue;
        if (!kept.empty() && kept.back().pitch == r.pitch)
            kept.back().to = r.to;
        else
            kept.push_back(r);
    }
    return kept;
}

std::string Timeline::describe(double from, double to) const
{
    static const char *parts[] = {"start", "body", "end"};
    std::string text;
    int told = 0;
    for (const Run &r : runs()) {
        if (r.to <= stepAt(from) || r.from >= stepAt(to))
            continue;
        if (++told > 12) // two entries at once take turns leading: the start tells enough
            return text + ", ...";
        text += (text.empty() ? "" : ", ")
            + (r.pitch < 0 ? std::string("silence") : fmt("%.0f ", r.pitch / 3 + 1) + parts[r.pitch % 3])
            + fmt(" %+.0f", 1000 * (stepTime(r.from) - from)) + fmt("..%+.0f ms", 1000 * (stepTime(r.to) - from));
    }
    return text;
}

Start Timeline::findStart(double from, double bodyFor) const
{
    const std::vector<Run> kept = runs();
    const std::size_t first = stepAt(from);
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const Run &m = kept[k], &b = kept[k + 1];
        if (m.pitch < 0 || m.pitch % 3 != StartMarker || b.pitch != m.pitch + 1 || m.from < first
            || double(b.to - b.from) < bodyFor * 1000)
            continue;
        Start s;
        s.entry = m.pitch / 3;
        std::vector<double> body;
        for (std::size_t i = b.from; i < b.to; ++i)
            body.push_back(level(i, b.pitch));
        s.level = median(body);
        // Its onset where the marker reaches half the body's level (the
        // window half filled), its body where the body leads.
        std::size_t onset = m.from;
        while (onset > 0 && level(onset - 1, m.pitch) >= s.level / 2)
            --onset;
        while (onset < m.to && level(onset, m.pitch) < s.level / 2)
            ++onset;
        s.onset = stepTime(onset);
        s.body = stepTime(b.from);
        return s;
    }
    return {};
}

struct Outcome {
    Command command;
    double offset;
    int ending = -1, expected = -1, came = -1; // entries
    double together = 0;                       // the longest time two entries sounded at once
    double lost = 0;                           // of the start marker of the entry expected
    double hole = 0;                           // the longest exact silence after the command
    double silent = 0;                         // Stop: from the press to silence (within the clock's precision)
    bool sounding = false;                     // Stop: still sounding at Play
    double late = 0;                           // the first press after its moment
    // The entry the command started, heard off its length: where its end
    // marker was heard, less where its start foretold it (when heard).
    double drift = 1e9;
};

struct Round {
    std::vector<Outcome> outcomes;
    std::string failure;
    double block = 0;
    double firstMarker = -1;    // the first entry's start marker as heard at the program's start
    std::vector<double> drifts; // every end marker heard, less where its entry's start foretold it
    int missed = 0;             // joins passed over (the press would have been late)
};

// The presses of one command: the first's and the last's moments.
std::pair<double, double> press(bench::Mpris &mpris, HeardClock &clock, Command c)
{
    const auto one = [&](const char *method) {
        const double at = bench::steadySeconds();
        mpris.call(QLatin1String(method));
        return at;
    };
    const auto after = [&](double seconds) { clock.waitUntil(bench::steadySeconds() + seconds); };
    switch (c) {
    case Command::None: {
        const double at = bench::steadySeconds();
        return {at, at};
    }
    case Command::ReadAgain: {
        const double at = one("Previous");
        return {at, at};
    }
    case Command::Next: {
        const double at = one("Next");
        return {at, at};
    }
    case Command::StopPlay: {
        const double at = one("Stop");
        after(StopToPlay);
        return {at, one("Play")};
    }
    case Command::PauseNext:
    case Command::PauseReadAgain: {
        const double at = one("Pause");
        after(PausedFor);
        one(c == Command::PauseNext ? "Next" : "Previous");
        after(PausedFor);
        return {at, one("Play")};
    }
    }
    return {0, 0};
}

// One player's share of the trials: each command is pressed at its offset
// from the next join, and the start of the entry after it is listened to;
// that entry's end is the next trial's join.
void commandRound(int index, const std::vector<std::string> &files,
                  const std::vector<std::pair<Command, double>> &trials, const std::string &log, Round &out)
{
    bench::PrivateBus bus;
    bench::NullSink sink;
    if (!bus.running() || !sink.running()) {
        out.failure = bus.running() ? sink.reason() : "dbus-daemon could not be started";
        return;
    }
    Player player(bus, sink, files, log);
    if (!player.ok()) {
        out.failure = "the program did not start";
        return;
    }
    player.mpris().set(QStringLiteral("Volume"), 1.0);
    HeardClock clock(sink);
    Timeline heard(sink, clock);
    // The first start marker heard from `from` on, with 0.3 s of its body,
    // waiting until `until` at most.
    const auto listen = [&](double from, double until) {
        for (;;) {
            clock.waitUntil(bench::steadySeconds() + 0.05);
            heard.extend();
            const Start s = heard.findStart(from, 0.3);
            if (s.entry >= 0 || bench::steadySeconds() > until)
                return s;
        }
    };
    heard.restart(player.startedAt());
    Start at = listen(player.startedAt(), bench::steadySeconds() + 20);
    if (at.entry < 0) {
        out.failure = "no start marker heard within 20 s";
        return;
    }
    double level = at.level;
    out.firstMarker = at.body - at.onset;
    bool started = false; // by the last trial's command: the rest of it is that command's too
    for (std::size_t t = 0; t < trials.size();) {
        const auto [command, offset] = trials[t];
        const double join = at.body + EntryLength - Marker, due = join + offset;
        if (due < bench::steadySeconds() + 0.02) {
            // Too late for this one: the start after the join, and the next.
            if (++out.missed > 20)
                break;
            heard.restart(bench::steadySeconds());
            at = listen(bench::steadySeconds(), bench::steadySeconds() + EntryLength + 3);
            if (at.entry < 0) {
                out.failure = "no start marker heard after a join";
                break;
            }
            started = false;
            continue;
        }
        Outcome o{command, offset};
        o.ending = at.entry;
        o.expected = expectedEntry(command, at.entry, offset);
        heard.restart(at.body);
        clock.waitUntil(due);
        const auto [first, last] = press(player.mpris(), clock, command);
        o.late = first - due;
        if (started) {
            // The rest of the entry the last command started, up to this
            // press: a hole or a second entry there is that command's.
            Outcome &before = out.outcomes.back();
            const double hole = heard.longestHole(at.body, first);
            const double together = heard.together(at.body, std::min(first, join), level);
            before.hole = std::max(before.hole, hole);
            before.together = std::max(before.together, together);
            if (verbose && !(hole == 0 && together <= TwoAtOnce))
                std::printf(
                    "commands, player %d: later in the entry after %s at %s: hole %.1f ms, two at once %.0f ms\n",
                    index + 1, commandName(before.command), offsetText(before.offset).c_str(), 1000 * hole,
                    1000 * together);
        }
        // The entry that follows, from the last press on (from the first for
        // one alone: it sounds on until the command acts; from a little
        // before the join where none goes).
        const double from = command == Command::None ? join - 0.1 : first == last ? first : last;
        const Start next = listen(from, last + 4);
        heard.extend();
        const double end = next.entry >= 0 ? next.body + 0.3 : heard.end();
        o.came = next.entry;
        o.lost = next.entry == o.expected ? std::max(0.0, Marker - (next.body - next.onset)) : Marker;
        o.together = heard.together(std::min(first, join) - 0.3, end, level);
        const double sounds = endsWithPlay(command) ? heard.firstSound(last, end) : from;
        o.hole = sounds < 0 ? 0 : heard.longestHole(sounds, end);
        if (command == Command::StopPlay) {
            const double quiet = heard.lastSound(first - 0.05, last);
            o.sounding = quiet >= last - 0.005;
            o.silent = quiet < 0 ? 0 : quiet - first;
        }
        // The end marker's onset, where it was heard before the press: not
        // where the entry's start foretold it, the entry was heard longer or
        // shorter than it is (the command that started it is told).
        const double endMarker = heard.onsetOf(pitchOf(at.entry, EndMarker), join - Marker - 0.15,
                                               std::min(first, join - Marker + 0.15), level);
        const double drift = endMarker < 0 ? 1e9 : endMarker - (join - Marker);
        if (endMarker >= 0) {
            out.drifts.push_back(drift);
            if (started)
                out.outcomes.back().drift = drift;
        }
        if (verbose)
            std::printf("commands, player %d: %s at %s: entry %d, then %s (%d expected): start heard %.0f ms, "
                        "two at once %.0f ms, hole %.1f ms, silent in %.0f ms (Stop), pressed %.1f ms late, end "
                        "marker of entry %d %+.1f ms off\n",
                        index + 1, commandName(command), offsetText(offset).c_str(), o.ending + 1,
                        next.entry >= 0 ? std::to_string(o.came + 1).c_str() : "none", o.expected + 1,
                        next.entry >= 0 ? 1000 * (next.body - next.onset) : 0.0, 1000 * o.together, 1000 * o.hole,
                        1000 * o.silent, 1000 * o.late, at.entry + 1, drift < 1e8 ? 1000 * drift : 0.0);
        if (verbose && (o.came != o.expected || o.together > TwoAtOnce))
            std::printf("commands, player %d: heard from the first press: %s\n", index + 1,
                        heard.describe(first, end).c_str());
        out.outcomes.push_back(o);
        ++t;
        started = next.entry >= 0;
        if (next.entry < 0) {
            // Nothing to count on: the next start heard.
            heard.restart(bench::steadySeconds());
            at = listen(bench::steadySeconds(), bench::steadySeconds() + EntryLength + 3);
            if (at.entry < 0) {
                out.failure = "no start marker heard after a command";
                break;
            }
        } else {
            at = next;
            level = next.level;
        }
    }
    out.block = clock.block();
}

std::string commandFigures(const std::vector<const Outcome *> &v, bool stop)
{
    if (v.empty())
        return "not measured";
    const auto count = [&](int n) { return fmt("%.0f", n) + fmt("/%.0f", double(v.size())); };
    int together = 0, holes = 0, other = 0, drifted = 0, measured = 0;
    double mostTogether = 0, longestHole = 0, mostDrift = 0;
    std::string lost, silent;
    for (const Outcome *o : v) {
        if (o->together > TwoAtOnce) {
            ++together;
            mostTogether = std::max(mostTogether, o->together);
        }
        if (o->hole > 0) {
            ++holes;
            longestHole = std::max(longestHole, o->hole);
        }
        other += o->came != o->expected;
        if (o->drift < 1e8) {
            ++measured;
            if (std::abs(o->drift) > DriftLimit) {
                ++drifted;
                mostDrift = std::abs(o->drift) > std::abs(mostDrift) ? o->drift : mostDrift;
            }
        }
        lost += (lost.empty() ? "" : ", ") + fmt("%.0f", 1000 * o->lost);
        if (stop)
            silent += (silent.empty() ? "" : ", ")
                + (o->sounding ? std::string("never") : fmt("%.0f", 1000 * o->silent));
    }
    std::string text = together ? "two at once " + count(together) + " (up to " + ms(mostTogether) + ")"
                                : "never two at once";
    text += "; start lost " + lost + " ms";
    if (other)
        text += "; another entry or none came " + count(other);
    text += holes ? "; holes " + count(holes) + " (up to " + ms(longestHole) + ")" : "; no hole";
    if (drifted)
        text += fmt("; the entry after it heard off its length %.0f", drifted) + fmt("/%.0f", measured)
            + fmt(" (up to %+.1f ms)", 1000 * mostDrift);
    if (stop)
        text += "; silent in " + silent + " ms";
    return text;
}

void commandsAroundJoins(const QTemporaryDir &dir, int repeats)
{
    std::vector<std::string> files;
    if (!commandMp3s(dir, files)) {
        row("commands around a join", "lame failed");
        return;
    }
    // Every command at every offset `repeats` times, dealt out to the
    // players in turn.
    std::vector<std::vector<std::pair<Command, double>>> shares(Players, {{Command::None, 0.0}});
    std::size_t dealt = 0;
    for (int r = 0; r < repeats; ++r)
        for (Command c : Commands)
            for (double offset : Offsets)
                if (c != Command::None)
                    shares[dealt++ % Players].push_back({c, offset});
    std::printf("seamless: commands around a join: %zu trials on %d players at once, about %.0f s...\n",
                dealt + Players, Players, double(dealt + Players) / Players * (EntryLength + 0.5) + 10);
    std::vector<Round> rounds(Players);
    std::vector<std::thread> threads;
    for (int p = 0; p < Players; ++p)
        threads.emplace_back(commandRound, p, std::cref(files), std::cref(shares[std::size_t(p)]),
                             dir.filePath(QStringLiteral("commands %1.log").arg(p + 1)).toStdString(),
                             std::ref(rounds[std::size_t(p)]));
    for (std::thread &t : threads)
        t.join();
    std::vector<Outcome> all;
    std::vector<double> drifts, blocks;
    std::string firstMarkers;
    int missed = 0;
    double late = 0;
    for (const Round &r : rounds) {
        if (!r.failure.empty())
            row("commands around a join: a player", r.failure);
        all.insert(all.end(), r.outcomes.begin(), r.outcomes.end());
        missed += r.missed;
        if (r.block > 0)
            blocks.push_back(r.block);
        for (double d : r.drifts)
            drifts.push_back(std::abs(d));
        if (r.firstMarker >= 0)
            firstMarkers += (firstMarkers.empty() ? "" : ", ") + fmt("%.0f", 1000 * r.firstMarker);
    }
    for (const Outcome &o : all)
        late = std::max(late, o.late);
    const double block = median(blocks);
    row("around a join: trials",
        fmt("%.0f", double(all.size())) + fmt(" of %.0f", double(dealt + Players))
            + fmt(" (%.0f joins passed over)", missed));
    row("around a join: the recording's clock", "blocks of " + ms(block) + ", a frame heard within " + ms(block / 2),
        "(how exact the offsets are)");
    row("around a join: an end marker heard where its entry's start foretold it",
        drifts.empty()
            ? "not seen"
            : "median " + ms(median(drifts)) + " off, worst " + ms(*std::max_element(drifts.begin(), drifts.end()))
                + fmt(" (%.0f entries; a command's own in its row)", double(drifts.size())),
        "(how exact the offsets are)");
    row("around a join: the first entry's start marker at the program's start",
        firstMarkers.empty() ? "not heard" : firstMarkers + " ms", "500 ms");
    row("around a join: the first press after its moment, worst", ms(late), "(how exact the offsets are)");
    for (Command c : Commands)
        for (double offset : Offsets) {
            if (c == Command::None && offset != Offsets[0])
                continue; // one row: it has no offset
            std::vector<const Outcome *> these;
            for (const Outcome &o : all)
                if (o.command == c && (o.offset == offset || c == Command::None))
                    these.push_back(&o);
            const bool stop = c == Command::StopPlay;
            row(std::string("around a join: ") + commandName(c)
                    + (c == Command::None ? "" : " at " + offsetText(offset)),
                commandFigures(these, stop),
                std::string("never two at once, none lost, no hole") + (stop ? ", silent <= 150 ms" : ""));
        }
    row("around a join: removal of the entry due next",
        "skipped: nothing outside the program removes an entry (no MPRIS track list; the command line only adds)");
}

// ---- 4. Cost -----------------------------------------------------------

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

// A verse-like MP3: `length` seconds of the wandering tone at `rate`, in
// `channels`.
bool verseMp3(const std::string &file, double length, int rate, int channels, std::uint32_t seed)
{
    std::vector<std::int16_t> samples(std::size_t(length * rate) * std::size_t(channels));
    double phase = 0;
    for (std::size_t f = 0; f < samples.size() / std::size_t(channels); ++f) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(f) / rate, noise = double(int(seed >> 16) - 32768) / 32768.0;
        phase += 2 * M_PI * (180 + 140 * std::sin(t * 0.9)) / rate;
        const double v = 8000 * (0.5 + 0.5 * std::sin(t * 2.3)) * std::sin(phase) + 1500 * noise;
        for (int c = 0; c < channels; ++c)
            samples[f * std::size_t(channels) + std::size_t(c)] = std::int16_t(c ? 0.8 * v : v);
    }
    return encodeMp3(file, samples, rate, channels);
}

// Our process and the server over `seconds` from now: their usage at both
// ends and the time between, and from those each one's CPU (% of a core)
// and wake-ups a second.
struct Span {
    Usage ours0, ours1, server0, server1;
    double wall = 0;
    double ourCpu() const { return 100 * (ours1.cpu - ours0.cpu) / wall; }
    double serverCpu() const { return 100 * (server1.cpu - server0.cpu) / wall; }
    double ourWake() const { return double(ours1.switches - ours0.switches) / wall; }
    double serverWake() const { return double(server1.switches - server0.switches) / wall; }
};

Span spanOf(pid_t ours, const std::vector<pid_t> &server, double seconds)
{
    Span span;
    span.ours0 = usageOf(ours), span.server0 = usageOf(server);
    const double from = bench::steadySeconds();
    sleepSeconds(seconds);
    span.ours1 = usageOf(ours), span.server1 = usageOf(server);
    span.wall = bench::steadySeconds() - from;
    return span;
}

// The program playing `files` (looping) for `seconds`, through a sink of its
// own that is not recorded: our CPU and wake-ups, and the server's.
struct ListCost {
    bool measured = false, playing = false;
    Span span;
    double together() const { return measured ? span.ourCpu() + span.serverCpu() : 0; }
};

ListCost listCost(const bench::PrivateBus &bus, const QTemporaryDir &dir, const std::string &name,
                  const std::vector<std::string> &files, double seconds)
{
    ListCost c;
    bench::NullSink sink;
    if (!sink.running())
        return c;
    sink.stopRecording();
    const std::vector<pid_t> server = sink.serverPids();
    Player player(bus, sink, files, dir.filePath(QString::fromStdString(name + ".log")).toStdString());
    if (!player.ok())
        return c;
    waitUntilPlaying(player);
    c.span = spanOf(player.pid(), server, seconds);
    c.measured = true;
    c.playing = player.mpris().status(2000) == QLatin1String("Playing");
    player.stop();
    return c;
}

void listCosts(const bench::PrivateBus &bus, const QTemporaryDir &dir, double seconds)
{
    const auto path = [&](const std::string &name) { return dir.filePath(QString::fromStdString(name)).toStdString(); };
    // A file's name: `prefix` and a number of three digits.
    const auto numbered = [](const char *prefix, int n) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03d.mp3", prefix, n);
        return std::string(name);
    };
    std::vector<std::string> longList{path("lists-long.mp3")};
    if (!costMp3(longList[0], seconds + 10)) {
        row("lists", "lame failed");
        return;
    }
    // Verses: mostly 22.05 kHz mono, one in five 44.1 kHz and one in ten
    // 48 kHz stereo, 3 to 8 s each.
    std::vector<std::string> verses;
    for (int i = 0; i < 60; ++i) {
        const int rate = i % 10 == 3 ? 48000 : i % 5 == 1 ? 44100 : 22050;
        const std::string file = path(numbered("verse-", i + 1));
        if (!verseMp3(file, 3 + (i * 37 % 51) / 10.0, rate, rate == 22050 ? 1 : 2, std::uint32_t(i + 7))) {
            row("lists", "lame failed");
            return;
        }
        verses.push_back(file);
    }
    std::vector<std::string> suras;
    for (int i = 0; i < 3; ++i)
        if (!verseMp3(path(numbered("sura-part-", i)), 60 + 40 * i, 44100, 2, std::uint32_t(i + 101))) {
            row("lists", "lame failed");
            return;
        }
    for (int i = 0; i < 114; ++i) {
        const std::string name = path(numbered("sura-", i + 1));
        std::filesystem::create_symlink(path(numbered("sura-part-", i % 3)), name);
        suras.push_back(name);
    }
    const struct {
        const char *what;
        const std::vector<std::string> &files;
    } lists[] = {{"one long MP3", longList}, {"60 verse files of 3-8 s", verses}, {"114 sura files", suras}};
    const auto figures = [](double cpu, double wake) {
        return fmt("%.2f %% of a core, ", cpu) + fmt("%.1f wake-ups/s", wake);
    };
    ListCost costs[3];
    for (int i = 0; i < 3; ++i) {
        costs[i] = listCost(bus, dir, "lists-" + std::to_string(i), lists[i].files, seconds);
        const ListCost &c = costs[i];
        const std::string what = std::string("list, ") + lists[i].what + fmt(", over %.0f s", seconds)
            + (c.measured && !c.playing ? ", NOT playing at the end" : "");
        if (!c.measured) {
            row(what, "the program did not start");
            continue;
        }
        row(what + ": our process", figures(c.span.ourCpu(), c.span.ourWake()));
        row(what + ": the server", figures(c.span.serverCpu(), c.span.serverWake()));
        row(what + ": together", figures(c.together(), c.span.ourWake() + c.span.serverWake()));
    }
    if (costs[0].together() > 0)
        row("list, the verses against the long file (process and server)",
            fmt("%.2f x", costs[1].together() / costs[0].together()), "<= 2 x");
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
    const Span played = spanOf(player.pid(), server, seconds);
    const bool playing = player.mpris().status(2000) == QLatin1String("Playing");

    // Paused: what the program and the server cost while nothing sounds.
    const double pausedSeconds = std::clamp(seconds / 3, 5.0, 20.0);
    player.mpris().call(QStringLiteral("Pause"));
    sleepSeconds(1.5);
    const bool paused = player.mpris().status(2000) == QLatin1String("Paused");
    const Span still = spanOf(player.pid(), server, pausedSeconds);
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

    const double pCpu = played.ourCpu(), sCpu = played.serverCpu();
    const double pWake = played.ourWake(), sWake = played.serverWake();
    const std::string over = fmt("over %.0f s", played.wall) + (playing ? "" : ", NOT playing at the end");
    row("cost " + over + ": our process, CPU", fmt("%.2f %% of a core", pCpu));
    row("cost: the server, CPU", fmt("%.2f %% of a core", sCpu));
    row("cost: together, CPU", fmt("%.2f %% of a core", pCpu + sCpu), "<= 0.45 %");
    row("cost: our process, wake-ups", fmt("%.1f /s", pWake));
    row("cost: the server, wake-ups", fmt("%.1f /s", sWake));
    row("cost: together, wake-ups", fmt("%.1f /s", pWake + sWake), "<= 30 /s");
    {
        const double qCpu = still.ourCpu(), rCpu = still.serverCpu();
        const double qWake = still.ourWake(), rWake = still.serverWake();
        const std::string when = fmt("cost paused over %.0f s", still.wall) + (paused ? "" : ", NOT paused");
        row(when + ": our process, CPU", fmt("%.2f %% of a core", qCpu));
        row("cost paused: the server, CPU", fmt("%.2f %% of a core", rCpu));
        row("cost paused: together, CPU", fmt("%.2f %% of a core", qCpu + rCpu));
        row("cost paused: our process, wake-ups", fmt("%.1f /s", qWake));
        row("cost paused: the server, wake-ups", fmt("%.1f /s", rWake));
        row("cost paused: together, wake-ups", fmt("%.1f /s", qWake + rWake));
        row("cost paused: our wake-ups/s by thread", threadWakeups(still.ours0, still.ours1, still.wall));
    }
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
    row("cost: our wake-ups/s by thread", threadWakeups(played.ours0, played.ours1, played.wall));
}

// ---- 5. The fallback output --------------------------------------------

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
    bool quick = false, fallbackOnly = false, costOnly = false, commandsOnly = false, listsOnly = false;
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
        else if (std::strcmp(argv[i], "--commands-only") == 0)
            commandsOnly = true;
        else if (std::strcmp(argv[i], "--lists-only") == 0)
            listsOnly = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: bench_seamless [--quick] [--seconds N] [--verbose] [--fallback-only | "
                         "--cost-only | --commands-only | --lists-only]\n");
            return 2;
        }
    }
    if (seconds <= 0)
        seconds = quick ? 10 : 60;
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!installed("lame")) {
        std::printf("seamless: skipped: lame is not installed (bash scripts/setup --tests installs it)\n");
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
        } else if (listsOnly) {
            std::printf("seamless (%s, %s): three lists over %.0f s each...\n", bench::serverName(sink.kind()),
                        program(), seconds);
            listCosts(bus, dir, seconds);
        } else if (commandsOnly) {
            std::printf("seamless (%s, %s): commands around a join...\n", bench::serverName(sink.kind()), program());
            commandsAroundJoins(dir, quick ? 1 : 3);
        } else if (!fallbackOnly) {
            std::printf("seamless (%s at %s, %s): joins of %.1f s parts, response times, cost over %.0f s...\n",
                        bench::serverName(sink.kind()), sink.server().c_str(), program(), part, seconds);
            if (!costOnly) {
                tonePartsJoins(bus, sink, dir, 44100, 2, part, "44.1 kHz stereo");
                tonePartsJoins(bus, sink, dir, 22050, 1, part, "22.05 kHz mono");
                midiJoins(bus, sink, dir, part);
                responseTimes(bus, sink, dir, quick ? 1 : 3, quick ? 20 : 40);
                commandsAroundJoins(dir, quick ? 1 : 3);
            }
            cost(bus, dir, seconds);
            listCosts(bus, dir, seconds);
        }
    }
    if (costOnly || commandsOnly || listsOnly)
        return printTable();
    std::printf("seamless, the fallback output (SDL, no server): joins, cost over %.0f s...\n", seconds);
    fallback(bus, dir, part, seconds);
    return printTable();
}

// Figures for the audio engine: open latency on long MP3s, decode and mix
// cost against the bare decoders, real-time playback CPU, peak memory, the
// cost of one output callback, UI-thread calls during a stalled read,
// opening very big MIDI files, a song of resets beside other sound, and the
// engine's destruction while its SoundFont loads.
// Usage: bench_engine [--quick] [--only N,...] [--soundfont FILE]
//   --quick: shorter files, fewer runs; --only: just the numbered sections;
//   --soundfont: the SoundFont of the first MIDI open (section 10) and of section 12
// Needs lame, mpg123, fluidsynth and a General MIDI SoundFont (scripts/setup --tests).

#include "BenchSupport.h"
#include "SpeechLikeMp3.h"
#include "audio/Engine.h"
#include "audio/MidiBytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using audio::Engine;
using audio::EngineOptions;

namespace {

const char *kSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

long statusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// A running process's user + system CPU so far, in seconds.
double processCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // after the command's name
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) // utime, stime
            ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The share of one core a command uses over `seconds`, once it has run for
// `warm` seconds (its start is not counted); then it is ended.
double runningCpuPercent(const std::vector<std::string> &args, double warm, double seconds)
{
    const pid_t pid = spawn(args);
    std::this_thread::sleep_for(std::chrono::duration<double>(warm));
    const double c0 = processCpu(pid), w0 = wallNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = processCpu(pid) - c0, wall = wallNow() - w0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 100.0 * used / wall;
}

// Copies an MP3 (its first `keepBytes` bytes when not 0) without its first
// frame when that frame is the Xing/Info header: the same audio, with nothing
// to tell its length. Streams: the bench's own memory stays small.
bool stripXing(const std::string &in, const std::string &out, std::size_t keepBytes = 0)
{
    std::ifstream src(in, std::ios::binary);
    unsigned char head[4] = {};
    if (!src.read(reinterpret_cast<char *>(head), 4) || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return false;
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[] = {44100, 48000, 32000, 0};
    const int rate = rates[(head[2] >> 2) & 3];
    if (rate == 0)
        return false;
    const std::size_t frame = std::size_t(144000 * kbps[head[2] >> 4] / rate + ((head[2] >> 1) & 1));
    std::string first(frame, '\0');
    std::memcpy(first.data(), head, 4);
    src.read(first.data() + 4, std::streamsize(frame - 4));
    std::ofstream dst(out, std::ios::binary);
    std::size_t left = keepBytes ? keepBytes : SIZE_MAX;
    if (first.find("Xing") == std::string::npos && first.find("Info") == std::string::npos) {
        dst.write(first.data(), std::streamsize(std::min(frame, left)));
        left -= std::min(frame, left);
    }
    std::vector<char> buf(1 << 16);
    while (left > 0 && src) {
        src.read(buf.data(), std::streamsize(std::min(buf.size(), left)));
        dst.write(buf.data(), src.gcount());
        left -= std::size_t(src.gcount());
    }
    return bool(dst);
}

// A General MIDI piece: melody, a chord, bass and drums, with a tempo
// change every 16 bars, `minutes` long at about 125 bpm.
void writeMidi(const std::string &path, int minutes)
{
    auto vlq = [](std::vector<std::uint8_t> &o, std::uint32_t v) {
        std::uint8_t b[5];
        int n = 0;
        b[n++] = v & 0x7F;
        while (v >>= 7)
            b[n++] = std::uint8_t(0x80 | (v & 0x7F));
        while (n)
            o.push_back(b[--n]);
    };
    struct Ev {
        std::uint32_t tick;
        std::vector<std::uint8_t> bytes;
    };
    auto trackChunk = [&](std::vector<Ev> evs) {
        std::stable_sort(evs.begin(), evs.end(), [](const Ev &a, const Ev &b) { return a.tick < b.tick; });
        std::vector<std::uint8_t> body;
        std::uint32_t last = 0;
        for (const Ev &e : evs) {
            vlq(body, e.tick - last);
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
            last = e.tick;
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<std::uint8_t> chunk = {'M', 'T', 'r', 'k'};
        for (int s = 24; s >= 0; s -= 8)
            chunk.push_back(std::uint8_t(body.size() >> s));
        chunk.insert(chunk.end(), body.begin(), body.end());
        return chunk;
    };
    const std::uint32_t q = 480;
    const std::uint32_t bars = std::uint32_t(minutes) * 31; // about 1.92 s a bar
    std::vector<Ev> tempo, music;
    for (std::uint32_t bar = 0; bar < bars; bar += 16) {
        const std::uint32_t us = (bar / 16) % 2 ? 461538 : 500000; // 120 and 130 bpm
        tempo.push_back(
            {bar * 4 * q, {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)}});
    }
    music.push_back({0, {0xC0, 0}});
    music.push_back({0, {0xC1, 48}});
    music.push_back({0, {0xC2, 33}});
    const int scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
    for (std::uint32_t bar = 0; bar < bars; ++bar) {
        const std::uint32_t t0 = bar * 4 * q;
        const int root = 48 + int((bar * 5) % 12);
        for (int n = 0; n < 8; ++n) { // melody: eighths
            const std::uint8_t key = std::uint8_t(root + 24 + scale[(bar + n * 3) % 8]);
            music.push_back({t0 + n * q / 2, {0x90, key, 90}});
            music.push_back({t0 + n * q / 2 + q / 2 - 10, {0x80, key, 0}});
        }
        for (int k : {0, 4, 7}) { // a chord on the first half of the bar
            music.push_back({t0, {0x91, std::uint8_t(root + 12 + k), 60}});
            music.push_back({t0 + 2 * q - 10, {0x81, std::uint8_t(root + 12 + k), 0}});
        }
        for (int b = 0; b < 4; ++b) { // bass and drums on the beats
            music.push_back({t0 + b * q, {0x92, std::uint8_t(root - 12), 100}});
            music.push_back({t0 + b * q + q - 20, {0x82, std::uint8_t(root - 12), 0}});
            music.push_back({t0 + b * q, {0x99, std::uint8_t(b % 2 ? 38 : 36), 100}});
            music.push_back({t0 + b * q + 60, {0x89, std::uint8_t(b % 2 ? 38 : 36), 0}});
        }
    }
    std::vector<std::uint8_t> file = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, std::uint8_t(q >> 8), std::uint8_t(q)};
    for (const auto &chunk : {trackChunk(tempo), trackChunk(music)})
        file.insert(file.end(), chunk.begin(), chunk.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

EngineOptions pulledOptions()
{
    EngineOptions o;
    o.sdlOutput = false;
    return o;
}

std::uint32_t lengthOf(Engine &e, std::uint16_t id)
{
    std::uint32_t ms = 0;
    e.length(id, ms);
    return ms;
}

// Renders an open element through the engine's mixing path as fast as it
// goes; returns the CPU time of the whole process meanwhile (the producer
// thread does the decoding).
double renderAll(Engine &e, std::uint16_t id)
{
    std::vector<float> buf(4096 * 2);
    e.play(id);
    const double c0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
    MciMode mode = MciMode::Playing;
    while (mode == MciMode::Playing) {
        e.render(buf.data(), 4096);
        e.mode(id, mode);
    }
    return cpuNow(CLOCK_PROCESS_CPUTIME_ID) - c0;
}

// Opens `path` and waits until its open has finished; returns how it ended.
MciError openNow(Engine &e, const std::string &path, std::uint16_t &id)
{
    MciError err = e.open(MciDeviceType::AutoSelect, path, id);
    if (err != MCI_OK)
        return err;
    while ((err = e.openResult(id)) == MCIERR_OPEN_PENDING)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return err;
}

// Opens `path` and plays it once its length is exact (the scan is not part
// of playing); false when it does not open.
bool startPlaying(Engine &e, const std::string &path, std::uint16_t &id)
{
    if (openNow(e, path, id) != MCI_OK)
        return false;
    e.waitForExactLength(id);
    e.play(id);
    return true;
}

double realtimeCpuPercent(const std::string &path, double seconds)
{
    Engine e;
    e.waitForSoundFont(); // loading it is not part of playing
    std::uint16_t id = 0;
    if (!startPlaying(e, path, id))
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double c0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID), w0 = wallNow();
    // The UI's tick: three status reads every 100 ms.
    std::uint32_t ms = 0;
    MciMode mode{};
    while (wallNow() - w0 < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        e.position(id, ms);
        e.length(id, ms);
        e.mode(id, mode);
    }
    return 100.0 * (cpuNow(CLOCK_PROCESS_CPUTIME_ID) - c0) / (wallNow() - w0);
}

// Times of calls of the engine's mixer, in ms: CPU time of the calling
// thread, and wall time (which also counts the machine's other work).
struct CallTimes {
    std::vector<double> cpu, wall;
};

// An output stand-in that asks for 4096 frames at `speed` times real time
// and times each call of the engine's mixer.
class TimedOutput final : public audio::AudioOutput {
public:
    TimedOutput(Pull pull, void *user, double speed, CallTimes &costs)
        : thread_([this, pull, user, speed, &costs] {
            std::vector<float> buffer(2 * 4096);
            const auto period = std::chrono::duration<double>(4096.0 / audio::kOutputRate / speed);
            auto next = std::chrono::steady_clock::now();
            while (!quit_) {
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
                if (!running_)
                    continue;
                const double c0 = cpuNow(CLOCK_THREAD_CPUTIME_ID), t0 = wallNow();
                pull(user, buffer.data(), 4096);
                costs.wall.push_back((wallNow() - t0) * 1000);
                costs.cpu.push_back((cpuNow(CLOCK_THREAD_CPUTIME_ID) - c0) * 1000);
            }
        })
    {
    }
    ~TimedOutput() override
    {
        quit_ = true;
        thread_.join();
    }
    void setRunning(bool running) override { running_ = running; }
    bool lost() override { return false; }
    int rate() const override { return audio::kOutputRate; }

private:
    std::atomic<bool> running_{false}, quit_{false};
    std::thread thread_;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - 1)];
}

struct CallbackCost {
    double worst = 0, p999 = 0, wallWorst = 0, wallP999 = 0, seconds = 0;
    std::size_t calls = 0;
    std::uint64_t underrunFrames = 0;
};

// An engine's options with its output a TimedOutput filling `costs`.
EngineOptions timedOutput(double speed, CallTimes &costs)
{
    costs.cpu.reserve(1 << 16);
    costs.wall.reserve(1 << 16);
    EngineOptions options;
    options.output = [speed, &costs](audio::AudioOutput::Pull pull, void *user, int) {
        return std::make_unique<TimedOutput>(pull, user, speed, costs);
    };
    return options;
}

// Plays `path` to its end through a TimedOutput at `speed` x real time.
CallbackCost callbackCost(const std::string &path, double speed)
{
    CallTimes costs;
    const EngineOptions options = timedOutput(speed, costs);
    CallbackCost c;
    {
        Engine e(options);
        std::uint16_t id = 0;
        if (!startPlaying(e, path, id))
            return c;
        MciMode mode = MciMode::Playing;
        while (mode == MciMode::Playing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            e.mode(id, mode);
        }
        std::uint32_t ms = 0;
        e.length(id, ms);
        c.seconds = ms / 1000.0;
        c.underrunFrames = e.stats().underrunFrames;
    } // the output (and its thread) has gone: `costs` is complete
    c.calls = costs.cpu.size();
    c.worst = percentile(costs.cpu, 1.0);
    c.p999 = percentile(costs.cpu, 0.999);
    c.wallWorst = percentile(costs.wall, 1.0);
    c.wallP999 = percentile(costs.wall, 0.999);
    return c;
}

// A real-time output stand-in, and a read hook that, once armed, sleeps
// `stall` seconds in the next read of an element's file.
struct StallGate {
    struct Flags {
        std::atomic<bool> armed{false}, inStall{false}, done{false};
    } flags;
    EngineOptions options(CallTimes &costs, double stall)
    {
        EngineOptions o = timedOutput(1.0, costs);
        o.beforeRead = [this, stall](const std::string &) {
            if (!flags.armed.exchange(false))
                return;
            flags.inStall = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
            flags.done = true;
        };
        return o;
    }
};

struct StallResult {
    double worstCallMs = 0;
    std::size_t calls = 0;
    std::uint64_t underrunFrames = 0;
    bool stalled = false;
};

// Plays a long MP3 through a real-time TimedOutput; once playing, the next
// read of its producer sleeps `stall` seconds. Meanwhile the UI thread makes
// every kind of engine call in turn; returns the slowest one.
StallResult readStall(const std::string &path, const std::string &other, double stall)
{
    CallTimes costs;
    StallGate gate;
    EngineOptions options = gate.options(costs, stall);
    auto &[armed, inStall, done] = gate.flags;
    StallResult r;
    Engine e(options);
    std::uint16_t id = 0;
    if (!startPlaying(e, path, id))
        return r;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the ring is full
    const std::uint64_t before = e.stats().underrunFrames;
    armed = true;
    // The producer reads when its ring has room and libmpg123's own buffer is
    // spent: wait for that read to begin.
    while (!inStall)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.stalled = true;
    std::uint32_t ms = 0;
    MciMode mode{};
    int turn = 0;
    while (!done) {
        const double t0 = wallNow();
        switch (turn++ % 8) {
        case 0: e.position(id, ms); break;
        case 1: e.length(id, ms); break;
        case 2: e.mode(id, mode); break;
        case 3: e.setAudioVolume(id, 900); break;
        case 4: e.pause(id); break;
        case 5: e.resume(id); break;
        case 6: {
            std::uint16_t extra = 0;
            if (e.open(MciDeviceType::AutoSelect, other, extra) == MCI_OK)
                e.close(extra);
            break;
        }
        default: e.midiOutSetVolume(0, 0xFFFFFFFFu); break;
        }
        r.worstCallMs = std::max(r.worstCallMs, (wallNow() - t0) * 1000);
        ++r.calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the ring catches up
    r.underrunFrames = e.stats().underrunFrames - before;
    return r;
}

// A MIDI file of `tracks` tracks holding `events` events between them: notes
// on and off (or, with `tiny`, two-byte program changes in running status,
// the densest a file can be).
void writeBigMidi(const std::string &path, std::size_t events, int tracks, bool tiny)
{
    std::ofstream out(path, std::ios::binary);
    const unsigned char head[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, std::uint8_t(tracks >> 8), std::uint8_t(tracks), 0x01, 0xE0};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    std::vector<std::uint8_t> body;
    for (int t = 0; t < tracks; ++t) {
        const std::size_t n = events / std::size_t(tracks) + (std::size_t(t) < events % std::size_t(tracks) ? 1 : 0);
        body.clear();
        const std::uint8_t ch = std::uint8_t(t % 16 == 9 ? 0 : t % 16);
        if (tiny) {
            body.insert(body.end(), {0x00, std::uint8_t(0xC0 | ch), 0});
            for (std::size_t i = 1; i < n; ++i)
                body.insert(body.end(), {0x00, std::uint8_t(i & 0x7F)});
        } else {
            body.insert(body.end(), {0x00, std::uint8_t(0x90 | ch), 60, 90});
            for (std::size_t i = 1; i < n; ++i) // on, off, on, off... 60 ticks apart
                body.insert(body.end(), {0x3C, std::uint8_t(48 + (i / 2) % 24), std::uint8_t(i % 2 ? 0 : 90)});
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const unsigned char chunk[] = {'M',
                                       'T',
                                       'r',
                                       'k',
                                       std::uint8_t(body.size() >> 24),
                                       std::uint8_t(body.size() >> 16),
                                       std::uint8_t(body.size() >> 8),
                                       std::uint8_t(body.size())};
        out.write(reinterpret_cast<const char *>(chunk), sizeof chunk);
        out.write(reinterpret_cast<const char *>(body.data()), std::streamsize(body.size()));
    }
}

struct OpenCost {
    MciError result = 0;
    double ms = 0, doneMs = 0, peakMb = 0; // the UI thread's call; until the open had finished
};

// The UI thread's time, the time until the opener is done and the memory
// above the baseline of one open.
OpenCost openCost(Engine &e, const std::string &path)
{
    OpenCost c;
    malloc_trim(0); // what an earlier open freed leaves the resident set
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = statusKb("VmRSS:");
    std::uint16_t id = 0;
    const double t0 = wallNow();
    c.result = e.open(MciDeviceType::AutoSelect, path, id);
    c.ms = (wallNow() - t0) * 1000;
    if (c.result == MCI_OK) {
        while ((c.result = e.openResult(id)) == MCIERR_OPEN_PENDING)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    c.doneMs = (wallNow() - t0) * 1000;
    c.peakMb = double(statusKb("VmHWM:") - base) / 1024;
    if (c.result == MCI_OK)
        e.close(id);
    return c;
}

// Plays `path` through a real-time TimedOutput; the opener of `other`
// sleeps `stall` seconds in its first read. Meanwhile the UI thread makes
// every kind of engine call in turn; returns the slowest one.
StallResult openStall(const std::string &path, const std::string &other, double stall)
{
    CallTimes costs;
    StallGate gate;
    EngineOptions options = gate.options(costs, stall);
    auto &[armed, inStall, done] = gate.flags;
    StallResult r;
    {
        Engine e(options);
        std::uint16_t id = 0, held = 0;
        if (!startPlaying(e, path, id))
            return r;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uint64_t before = e.stats().underrunFrames;
        armed = true;
        e.open(MciDeviceType::AutoSelect, other, held);
        while (!inStall)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.stalled = true;
        std::uint32_t ms = 0;
        MciMode mode{};
        int turn = 0;
        while (!done) {
            const double t0 = wallNow();
            switch (turn++ % 8) {
            case 0: e.openResult(held); break;
            case 1: e.position(id, ms); break;
            case 2: e.length(held, ms); break;
            case 3: e.mode(id, mode); break;
            case 4: e.setAudioVolume(id, 900); break;
            case 5: e.play(held); break;
            case 6: e.stop(held); break;
            default: e.midiOutSetVolume(0, 0xFFFFFFFFu); break;
            }
            r.worstCallMs = std::max(r.worstCallMs, (wallNow() - t0) * 1000);
            ++r.calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r.underrunFrames = e.stats().underrunFrames - before;
        const double t0 = wallNow();
        e.close(held);
        r.worstCallMs = std::max(r.worstCallMs, (wallNow() - t0) * 1000);
    }
    return r;
}

struct FirstSound {
    MciError result = MCIERR_OPEN_PENDING;
    double worstCallMs = 0, firstSoundMs = 0;
};

// A short MIDI song that sounds from its first frame.
std::string midiPath(const std::string &dir)
{
    const std::string path = dir + "/first.mid";
    writeBigMidi(path, 64, 1, false);
    return path;
}

// A fresh engine with `soundFont` opens and plays `midi`: the slowest call
// of the UI thread, and the time from the open to the first sound.
FirstSound firstMidiSound(const std::string &soundFont, const std::string &midi)
{
    FirstSound f;
    EngineOptions options = pulledOptions();
    options.soundFonts = {soundFont};
    options.openTimeout = std::chrono::seconds(60);
    Engine e(options);
    const auto timed = [&](auto &&call) {
        const double t0 = wallNow();
        call();
        f.worstCallMs = std::max(f.worstCallMs, (wallNow() - t0) * 1000);
    };
    const double start = wallNow();
    std::uint16_t id = 0;
    timed([&] { f.result = e.open(MciDeviceType::AutoSelect, midi, id); });
    if (f.result != MCI_OK)
        return f;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        timed([&] { f.result = e.openResult(id); });
    } while (f.result == MCIERR_OPEN_PENDING);
    if (f.result != MCI_OK)
        return f;
    timed([&] { e.play(id); });
    std::vector<float> buf(2 * 1024);
    for (int block = 0; block < 1000; ++block) {
        e.render(buf.data(), 1024);
        if (std::any_of(buf.begin(), buf.end(), [](float v) { return v != 0.0f; }))
            break;
    }
    f.firstSoundMs = (wallNow() - start) * 1000;
    return f;
}

// A song whose first instant holds `resets` General MIDI reset messages,
// then one note of half a second.
void writeResetFlood(const std::string &path, std::size_t resets)
{
    audiotest::writeBytes(path, audiotest::resetFloodSong(resets));
}

// Plays a device and returns the ms until its position moves (the output
// has handed out its first frames).
double msToFirstSound(Engine &e, std::uint16_t id)
{
    const double t0 = wallNow();
    e.play(id);
    std::uint32_t ms = 0;
    for (e.position(id, ms); ms == 0 && wallNow() - t0 < 60; e.position(id, ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return (wallNow() - t0) * 1000;
}

struct FloodDelay {
    double lostMs = -1;                      // of the MP3's sound while the flood plays
    double baselineMs = -1, takeOverMs = -1; // a song's first sound after a plain song, after the flood
    bool held = false;                       // the flood's song was still silent at the end
};

// A long MP3 plays through a real-time TimedOutput; a song of resets is
// played beside it for `seconds`: what the MP3 loses of its sound, and how
// long another song takes to sound when it takes the synthesiser over from
// the flood (against taking it over from a plain song).
FloodDelay floodDelay(const std::string &mp3, const std::string &flood, const std::string &song, double seconds)
{
    CallTimes costs;
    FloodDelay r;
    Engine e(timedOutput(1.0, costs));
    e.waitForSoundFont();
    std::uint16_t id = 0, fl = 0, next = 0, plain = 0;
    if (!startPlaying(e, mp3, id) || openNow(e, flood, fl) != MCI_OK || openNow(e, song, next) != MCI_OK
        || openNow(e, song, plain) != MCI_OK)
        return r;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    msToFirstSound(e, plain);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.baselineMs = msToFirstSound(e, next); // takes the synthesiser over from `plain`
    e.seekToStart(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = e.stats().underrunFrames;
    e.play(fl);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    r.lostMs = double(e.stats().underrunFrames - before) * 1000 / audio::kOutputRate;
    std::uint32_t ms = 0;
    e.position(fl, ms);
    r.held = ms == 0;
    r.takeOverMs = msToFirstSound(e, next);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string only;      // the sections to run, as ",N,...,": all when empty
    std::string soundFont; // section 10's; empty: the system's General MIDI one
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = std::string(",") + argv[++i] + ",";
        else if (std::strcmp(argv[i], "--soundfont") == 0 && i + 1 < argc)
            soundFont = argv[++i];
    }
    const auto section = [&](int n) {
        return only.empty() || only.find("," + std::to_string(n) + ",") != std::string::npos;
    };
    const int longSeconds = quick ? 15 * 60 : 2 * 3600;
    const int runs = quick ? 3 : 7;
    const double realtimeSeconds = quick ? 5 : 30;
    const int midiMinutes = quick ? 1 : 3;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // SDL's dummy output, not the desktop's sound server: no server answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-bench/native", 1);

    char pattern[] = "/tmp/ondrivel-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string xing = dir + "/long-xing.mp3", noXing = dir + "/long-noxing.mp3";
    const std::string tenMin = dir + "/ten-minutes.mp3", midi = dir + "/song.mid";

    std::printf("bench_engine%s: generating a %d-minute 64 kbps MP3 with lame...\n", quick ? " --quick" : "",
                longSeconds / 60);
    std::fflush(stdout);
    if (!encodeSpeechLikeMp3(xing, longSeconds) || !stripXing(xing, noXing)) {
        std::fprintf(stderr, "bench_engine: could not make the MP3 (is lame installed?)\n");
        return 1;
    }
    // The first tenth of the VBR stream is about ten minutes' worth (a fifth with --quick).
    const std::size_t bytes = std::filesystem::file_size(noXing);
    stripXing(xing, tenMin, quick ? bytes / 7 : bytes / 12);
    writeMidi(midi, midiMinutes);

    // 1. Peak memory first, while the process is fresh.
    if (section(1)) {
        Engine e;
        // Start the high-water mark afresh (Linux: "5" resets it to the current size).
        std::ofstream("/proc/self/clear_refs") << "5";
        const long base = statusKb("VmRSS:");
        std::uint16_t id = 0;
        openNow(e, noXing, id);
        e.play(id);
        e.waitForExactLength(id); // the scan reads the whole file meanwhile
        std::this_thread::sleep_for(std::chrono::seconds(quick ? 1 : 3));
        const long peak = statusKb("VmHWM:");
        std::printf("\nPeak memory playing the %d-minute MP3 (with its scan): %.1f MB above the baseline of %.1f MB "
                    "(goal < 20 MB)\n  method: VmHWM - VmRSS before open, SDL dummy output\n",
                    longSeconds / 60, double(peak - base) / 1024, double(base) / 1024);
    }

    // 2. Open latency.
    if (section(2)) {
        Engine e(pulledOptions());
        e.waitForSoundFont();
        for (const auto &[label, path] :
             {std::pair{"with Xing header", xing}, std::pair{"without Xing header", noXing}}) {
            std::vector<double> ms;
            std::uint32_t atOpen = 0, exact = 0;
            double scan = 0;
            for (int r = 0; r < runs; ++r) {
                std::uint16_t id = 0;
                const double t0 = wallNow();
                if (openNow(e, path, id) != MCI_OK)
                    return 1;
                ms.push_back((wallNow() - t0) * 1000);
                if (r == 0) {
                    atOpen = lengthOf(e, id);
                    e.waitForExactLength(id);
                    scan = wallNow() - t0;
                    exact = lengthOf(e, id);
                }
                e.close(id);
            }
            std::printf("\nOpen latency, %d-minute MP3 %s: median %.2f ms over %d runs (goal < 5 ms)\n"
                        "  Length at open %.1f s, exact %.1f s after the background scan, %.2f s after open\n"
                        "  method: wall time from Engine::open until openResult says it is open (pulled output)\n",
                        longSeconds / 60, label, median(ms), runs, atOpen / 1000.0, exact / 1000.0, scan);
        }
    }

    // 3. Decode and mix as fast as it goes, against mpg123 -t.
    if (section(3)) {
        Engine e(pulledOptions());
        e.waitForSoundFont();
        std::vector<double> engine, bare;
        std::uint32_t len = 0;
        for (int r = 0; r < runs; ++r) {
            std::uint16_t id = 0;
            openNow(e, tenMin, id);
            e.waitForExactLength(id);
            len = lengthOf(e, id);
            engine.push_back(renderAll(e, id));
            e.close(id);
            bare.push_back(childCpu({"mpg123", "-q", "-t", tenMin}));
        }
        std::printf(
            "\nDecode + mix %.1f min of MP3: engine %.3f s CPU, `mpg123 -q -t` %.3f s: ratio %.2f (goal <= 1.3)\n"
            "  method: render() in 4096-frame blocks, process CPU; mpg123 CPU from wait4; medians of %d\n"
            "  (the bare decode is %.3f %% of one core in real time)\n",
            len / 60000.0, median(engine), median(bare), median(engine) / median(bare), runs,
            100.0 * median(bare) / (len / 1000.0));
    }

    // 4. MIDI render as fast as it goes, against fluidsynth -ni -F.
    if (section(4)) {
        std::vector<double> engine, bare;
        std::uint32_t len = 0;
        double firstOpen = 0;
        for (int r = 0; r < runs; ++r) {
            Engine e(pulledOptions());
            std::uint16_t id = 0;
            const double t0 = wallNow();
            if (openNow(e, midi, id) != MCI_OK) {
                std::printf("\nMIDI: no SoundFont, skipped\n");
                break;
            }
            if (r == 0)
                firstOpen = wallNow() - t0;
            len = lengthOf(e, id);
            engine.push_back(renderAll(e, id));
            e.close(id);
            bare.push_back(childCpu(
                {"fluidsynth", "-ni", "-q", "-g", "0.8", "-r", "44100", "-F", dir + "/out.wav", kSoundFont, midi}));
        }
        if (!engine.empty()) {
            const double fluidsynthPercent = 100.0 * median(bare) / (len / 1000.0);
            std::printf("\nMIDI render %.1f min: engine %.3f s CPU, `fluidsynth -ni -g 0.8 -F out.wav -r 44100 "
                        "default-GM.sf2` "
                        "%.3f s: ratio %.2f (goal <= 1.3)\n"
                        "  method: as above, fluidsynth at the engine's synthesiser gain; its figure includes its\n"
                        "  SoundFont load and WAV writing.\n"
                        "  MIDI open at once after the engine's start (what remains of the SoundFont load "
                        "included): %.0f ms\n  fluidsynth alone is %.2f %% of one core in real time on this piece\n",
                        len / 60000.0, median(engine), median(bare), median(engine) / median(bare), firstOpen * 1000,
                        fluidsynthPercent);
        }
    }

    // 5. Real-time playback through SDL's dummy output, against fluidsynth
    // playing the same piece through the same output at the same gain.
    if (section(5)) {
        std::vector<double> mp3, mid, bare;
        const int rtRuns = quick ? 1 : 3;
        const double midiSeconds = std::min(realtimeSeconds, midiMinutes * 60.0 - 2);
        for (int r = 0; r < rtRuns; ++r) {
            mp3.push_back(realtimeCpuPercent(tenMin, realtimeSeconds));
            mid.push_back(realtimeCpuPercent(midi, midiSeconds));
            bare.push_back(runningCpuPercent(
                {"fluidsynth", "-ni", "-q", "-a", "sdl2", "-g", "0.8", "-r", "44100", kSoundFont, midi}, 1.0,
                midiSeconds));
        }
        std::printf("\nReal-time playback, SDL dummy driver, %.0f s: MP3 %.3f %% of one core (goal < 0.5 %%), "
                    "MIDI %.3f %% (goal <= fluidsynth's own: %.3f %%)\n"
                    "  method: process CPU over the period with a 100 ms status tick; fluidsynth -a sdl2 -g 0.8 "
                    "playing the same piece, from 1 s after its start; medians of %d\n",
                    realtimeSeconds, median(mp3), median(mid), median(bare), rtRuns);
    }

    // 6. One callback of the output: what the mixer costs it.
    if (section(6)) {
        const double speed = 4; // faster than real time, slow enough that the ring never runs dry
        const std::string longMidi = dir + "/long.mid";
        writeMidi(longMidi, quick ? 2 : 10);
        std::printf("\nCost of one output callback (4096 frames), %s of MP3 and of MIDI (goal < 1 ms):\n",
                    quick ? "2 min" : "10 min");
        for (const auto &[label, path] : {std::pair{"MP3 ", tenMin}, std::pair{"MIDI", longMidi}}) {
            const CallbackCost c = callbackCost(path, speed);
            std::printf("  %s %.1f min: CPU worst %.3f ms, 99.9th percentile %.3f ms; wall worst %.3f ms, "
                        "99.9th percentile %.3f ms; %zu callbacks, %llu frames short\n",
                        label, c.seconds / 60, c.worst, c.p999, c.wallWorst, c.wallP999, c.calls,
                        (unsigned long long)c.underrunFrames);
        }
        std::printf("  method: an output stand-in asks for 4096 frames at %.0f x real time and times each call;\n"
                    "  CPU is the calling thread's, wall also counts the time the machine gave others\n",
                    speed);
    }

    // 7. A read that stalls, as on a spun-down disk or a slow share.
    if (section(7)) {
        std::printf("\nA stalled read of the playing device's producer (ring: 0.74 s):\n");
        for (double stall : {0.5, 2.0}) {
            const StallResult r = readStall(tenMin, xing, stall);
            std::printf("  %.1f s stall: slowest of %zu UI-thread engine calls during it %.3f ms (goal < 5 ms); "
                        "%llu frames short (%.2f s)%s\n",
                        stall, r.calls, r.worstCallMs, (unsigned long long)r.underrunFrames,
                        double(r.underrunFrames) / audio::kOutputRate, r.stalled ? "" : " [the stall never began]");
        }
        std::printf("  method: real-time output stand-in; the producer's next file read sleeps; the calls cycle "
                    "through position, length, mode, volume, pause, resume, open+close of another MP3, MIDI volume\n");
    }

    // 8. Opening very big MIDI files.
    if (section(8)) {
        const std::string huge = dir + "/huge.mid", over = dir + "/over.mid", most = dir + "/most.mid",
                          split = dir + "/split.mid";
        writeBigMidi(huge, 33u << 20, 16, true);       // 64 MB, 33 M events
        writeBigMidi(over, (1u << 19) + 1, 16, false); // one event past the bound, 1.6 MB
        writeBigMidi(most, 1u << 19, 16, false);       // the most accepted
        writeBigMidi(split, 1u << 19, 65535, false);   // and in as many tracks as a file can say
        Engine e(pulledOptions());
        e.waitForSoundFont();
        std::printf("\nOpening big MIDI files (goal: accepted ones <= 250 ms of the UI thread, <= 100 MB):\n");
        for (const auto &[label, path] : {std::pair{"64 MB, 33 M events                 ", huge},
                                          std::pair{"512 K + 1 events, 16 tracks, 1.6 MB", over},
                                          std::pair{"512 K events, 16 tracks, 1.6 MB    ", most},
                                          std::pair{"512 K events, 65535 tracks, 2.3 MB ", split}}) {
            const OpenCost c = openCost(e, path);
            std::printf("  %s: %s in %.1f ms (UI thread %.3f ms), peak %.1f MB above the baseline\n", label,
                        c.result == MCI_OK                    ? "opened"
                            : c.result == MCIERR_INVALID_FILE ? "invalid file"
                                                              : "error",
                        c.doneMs, c.ms, c.peakMb);
        }
        std::printf("  method: wall time from Engine::open until openResult tells, and of the open call "
                    "itself; VmHWM - VmRSS before it\n");
    }

    // 9. An open whose file does not answer, as on a stalled share.
    if (section(9)) {
        const StallResult r = openStall(tenMin, xing, quick ? 3.0 : 10.0);
        std::printf("\nAn open whose read stalls %.0f s: slowest of %zu UI-thread engine calls during it %.3f ms "
                    "(goal <= 5 ms); %llu frames short of the entry playing meanwhile%s\n",
                    quick ? 3.0 : 10.0, r.calls, r.worstCallMs, (unsigned long long)r.underrunFrames,
                    r.stalled ? "" : " [the stall never began]");
        std::printf("  method: real-time output stand-in playing an MP3; the next entry's opener sleeps in its "
                    "first read; the calls cycle through openResult of it and the calls of section 7\n");
    }

    // 10. The first MIDI open, with the SoundFont given (a big one: sf2-soundfont-gm).
    if (section(10)) {
        const FirstSound f = firstMidiSound(soundFont.empty() ? kSoundFont : soundFont, midiPath(dir));
        std::printf("\nFirst MIDI open with %s: slowest UI-thread call %.3f ms (goal <= 50 ms), first sound "
                    "after %.0f ms, %s\n",
                    soundFont.empty() ? kSoundFont : soundFont.c_str(), f.worstCallMs, f.firstSoundMs,
                    f.result == MCI_OK ? "opened" : "failed");
        std::printf("  method: a fresh engine (pulled output); open, openResult polled every ms, play, then "
                    "blocks of 1024 frames rendered until one is not silent\n");
    }

    // 11. A song of half a million resets due at one instant.
    if (section(11)) {
        const std::string flood = dir + "/flood.mid", song = dir + "/next.mid";
        writeResetFlood(flood, 500000);
        writeBigMidi(song, 64, 1, false);
        const double seconds = quick ? 3 : 10;
        const FloodDelay f = floodDelay(tenMin, flood, song, seconds);
        std::printf("\nA song of 500 000 General MIDI resets at one instant (goal: delays other sound <= 50 ms):\n"
                    "  an MP3 playing beside it for %.0f s lost %.1f ms of sound; a song taking the synthesiser "
                    "over from it sounded after %.0f ms (%.0f ms from a plain song)%s\n",
                    seconds, f.lostMs, f.takeOverMs, f.baselineMs, f.held ? "; the flood's song was still silent" : "");
        std::printf("  method: real-time output stand-in asking for 4096 frames (93 ms) at a time; lost sound is "
                    "the MP3's frames not ready in time; first sound is when the position first moves after play\n");
    }

    // 12. The engine's destruction while its SoundFont loads.
    if (section(12)) {
        const std::string font = soundFont.empty() ? kSoundFont : soundFont;
        EngineOptions options = pulledOptions();
        options.soundFonts = {font};
        double loadMs = 0, goneMs = 0;
        {
            Engine e(options);
            const double t0 = wallNow();
            e.waitForSoundFont();
            loadMs = (wallNow() - t0) * 1000;
        }
        {
            auto e = std::make_unique<Engine>(options);
            e->prepareSequencer(); // the load starts with the rate, at once when pulled
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double t0 = wallNow();
            e.reset();
            goneMs = (wallNow() - t0) * 1000;
        }
        std::printf("\nDestroying an engine while %s loads (goal: never waits for the load): %.1f ms; the load "
                    "takes %.0f ms\n",
                    font.c_str(), goneMs, loadMs);
        std::printf("  method: a fresh pulled engine; prepareSequencer, 2 ms, then the destructor timed; the load "
                    "timed on another fresh engine (waitForSoundFont)\n");
    }

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

#pragma once
// A private PulseAudio server with one null sink, its monitor recorded: what
// the program plays through it can be listened to afterwards. Or, asked for,
// PipeWire in its place: pipewire, its session manager (wireplumber) and its
// PulseAudio protocol server (pipewire-pulse) on a private bus, serving the
// same protocol on the same kind of socket, with the same null sink. The server
// runs in a folder of its own (runtime, state and configuration), also as
// root, and everything started here ends with the object. With
// ONDRIVEL_BENCH_KEEP set, its folder and the recording (monitor.raw) are
// kept, to be listened to (play -t raw -r 48000 -e signed -b 16 -c 2).
//
//   bench::NullSink sink;
//   if (!sink.running()) { puts(sink.reason()); return 0; }   // skipped
//   start the player with sink.environment() ...
//   sink.stopRecording();
//   for (const bench::Silence &s : sink.silences(1.5)) ...
#include "Child.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Interleaved 16-bit stereo, as the monitor was recorded: a stretch of it.
struct Recording {
    int rate = 48000;
    std::vector<std::int16_t> samples;
    double startedAt = 0; // steadySeconds() of its first frame
    double seconds() const { return double(samples.size()) / 2 / rate; }
};

struct Silence {
    double start;  // steadySeconds()
    double length; // seconds
};

// Finds silences in a recording fed to it block by block, so that an hour
// of it (690 MB) is never held in memory: a silence is a run of windows of
// `window` seconds whose RMS over both channels is at most `level` (of
// 32767; 32 is about -60 dBFS), at least `minSeconds` long.
class SilenceFinder {
public:
    SilenceFinder(int rate, double startedAt, double minSeconds, double level = 32, double window = 0.01);
    void feed(const std::int16_t *interleaved, std::size_t frames);
    std::vector<Silence> finish(); // the silences found, in order

private:
    void closeWindow();
    int rate_;
    double startedAt_, minSeconds_, level_;
    std::size_t windowFrames_, inWindow_ = 0, frame_ = 0, runStart_ = 0;
    double sumSquares_ = 0;
    bool inRun_ = false;
    std::vector<Silence> found_;
};

std::vector<Silence> silences(const Recording &recording, double minSeconds, double level = 32, double window = 0.01);
// The first moment (steadySeconds()) between `from` and `to` where a sample
// of either channel is above `level`, or a negative number.
double firstSound(const Recording &recording, double from, double to, int level = 32);

enum class SoundServer { PulseAudio, PipeWire };

// The server a benchmark plays through: PipeWire when ONDRIVEL_BENCH_SERVER
// is "pipewire", PulseAudio otherwise.
SoundServer chosenServer();
const char *serverName(SoundServer server);

class NullSink {
public:
    explicit NullSink(int rate = 48000, SoundServer kind = chosenServer());
    ~NullSink();
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;

    // False when pulseaudio or parec is not installed or the server did not
    // start; reason() says which, to be printed as a skipped run.
    bool running() const { return running_; }
    const std::string &reason() const { return reason_; }
    bool installed() const { return installed_; }

    // What the player needs to play through this server: PULSE_SERVER, and
    // the SDL driver that uses it.
    Environment environment() const;
    std::string server() const { return "unix:" + socket_; }
    int rate() const { return rate_; }
    // The server's processes, to read their CPU and wake-ups from /proc:
    // pulseaudio alone, or pipewire, pipewire-pulse and wireplumber.
    std::vector<pid_t> serverPids() const;
    SoundServer kind() const { return kind_; }

    // The recording so far (read from the file parec writes), or the part
    // of it between two steadySeconds().
    Recording recording(double from = 0, double to = 1e300) const;
    // Silences in the whole recording so far, read block by block.
    std::vector<Silence> silences(double minSeconds, double level = 32, double window = 0.01) const;
    double firstSound(double from, double to, int level = 32) const;
    double recordedSeconds() const;
    void stopRecording();

private:
    bool start();
    bool startPulseAudio(const Environment &env, const std::vector<std::string> &unset);
    bool startPipeWire(const Environment &env, const std::vector<std::string> &unset);
    // Whether `server` answers on the socket within 10 s; sets the reason when not.
    bool answered(Child &server, const Environment &env, const std::vector<std::string> &unset, const char *name,
                  const char *log);
    Environment client(const Environment &env) const; // `env` with PULSE_SERVER set to this server
    void stop();

    int rate_;
    SoundServer kind_;
    bool running_ = false, installed_ = false;
    std::string reason_, dir_, socket_, capture_;
    Child server_, parec_;
    Child bus_, session_, protocol_; // PipeWire's private bus, wireplumber, pipewire-pulse
    double recordingStartedAt_ = 0;
};

} // namespace bench

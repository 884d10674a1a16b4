/*
 * Starts a private PulseAudio or PipeWire server in a temporary folder, has parec record its null
 * sink's monitor to a raw file, and searches that recording for silences and first sounds. The
 * NullSink constructor does the whole start-up and, when a step fails, leaves the cause in reason_
 * and clears up through stop(). The recording is interleaved 16-bit stereo, 4 bytes to a frame,
 * and recordingStartedAt_, on the steadySeconds() clock, turns frames into times. SilenceFinder
 * keeps its state between blocks, so a long recording need not be held in memory.
 */
#include "NullSink.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace bench {

namespace {

// Walks PATH entry by entry, as execvpe will when Child starts the program. Empty entries are
// skipped, and an unset PATH falls back to the two usual folders.
bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        rest.erase(0, colon + 1);
    }
    return false;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Only the exact value "pipewire" selects PipeWire; an unset variable or any other value gives
// PulseAudio.
SoundServer chosenServer()
{
    const char *name = std::getenv("ONDRIVEL_BENCH_SERVER");
    return name && std::string(name) == "pipewire" ? SoundServer::PipeWire : SoundServer::PulseAudio;
}

const char *serverName(SoundServer server)
{
    return server == SoundServer::PipeWire ? "PipeWire" : "PulseAudio";
}

NullSink::NullSink(int rate, SoundServer kind)
    : rate_(rate)
    , kind_(kind)
{
    // parec and pactl are needed for both kinds, since PipeWire is reached through pipewire-pulse
    // with the same clients.
    installed_ = onPath("parec") && onPath("pactl")
        && (kind == SoundServer::PulseAudio
                ? onPath("pulseaudio")
                : onPath("pipewire") && onPath("pipewire-pulse") && onPath("wireplumber") && onPath("dbus-daemon"));
    if (!installed_) {
        reason_ = kind == SoundServer::PulseAudio
            ? "pulseaudio or pulseaudio-utils is not installed (bash scripts/setup --tests installs them)"
            : "pipewire, pipewire-pulse, wireplumber or dbus-daemon is not installed "
              "(bash scripts/setup --tests installs them)";
        return;
    }
    running_ = start();
    // A start that failed half-way may have left processes and the folder behind; reason_ is kept.
    if (!running_)
        stop();
}

NullSink::~NullSink()
{
    stop();
}

// The order matters: the folders hold the sockets and logs, and the sink must exist before parec
// can name its monitor.
bool NullSink::start()
{
    char pattern[] = "/tmp/ondrivel-nullsink-XXXXXX";
    if (!mkdtemp(pattern)) {
        reason_ = "no temporary folder";
        return false;
    }
    dir_ = pattern;
    for (const char *sub : {"/run", "/run/pulse", "/home", "/config", "/state"})
        fs::create_directories(dir_ + sub);
    socket_ = dir_ + "/run/pulse/native";
    capture_ = dir_ + "/monitor.raw";
    const Environment env = {{"HOME", dir_ + "/home"},
                             {"XDG_RUNTIME_DIR", dir_ + "/run"},
                             {"PULSE_RUNTIME_PATH", dir_ + "/run/pulse"},
                             {"XDG_CONFIG_HOME", dir_ + "/config"},
                             {"XDG_STATE_HOME", dir_ + "/state"},
                             {"PULSE_STATE_PATH", dir_ + "/state"}};
    // A server of its own must not meet the desktop's bus or server.
    const std::vector<std::string> unset = {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "DISPLAY"};
    if (!(kind_ == SoundServer::PulseAudio ? startPulseAudio(env, unset) : startPipeWire(env, unset)))
        return false;
    // PULSE_SERVER is in `unset` as well as in this environment. That works because Child::start
    // first drops the inherited value and then appends the given one.
    const Environment client = this->client(env);
    if (!parec_.start({"parec", "--raw", "--format=s16le", "--channels=2", "--rate=" + std::to_string(rate_),
                       "--latency-msec=20", "--device=bench.monitor"},
                      client, unset, capture_)) {
        reason_ = "parec could not be started";
        return false;
    }
    // The recording's first frame: when the file first grows, less what it
    // already holds.
    for (int i = 0; i < 1000 && parec_.running(); ++i) {
        std::error_code ec;
        const auto size = fs::file_size(capture_, ec);
        if (!ec && size > 0) {
            // With 3840 bytes at 48000 Hz the file holds 960 frames, or 0.02 s, so the first frame
            // is dated 20 ms before now.
            recordingStartedAt_ = steadySeconds() - double(size) / 4 / rate_;
            return true;
        }
        sleepMs(5);
    }
    reason_ = "parec recorded nothing from the null sink's monitor";
    return false;
}

namespace {

// Waits (10 s at most) for the server's socket and an answer to `pactl info`.
bool answers(const std::string &socket, Child &server, const Environment &client, const std::vector<std::string> &unset)
{
    for (int i = 0; i < 200 && server.running(); ++i) {
        sleepMs(50);
        // The socket is looked for first, so that no pactl is started in vain; the file alone does
        // not show that the server answers requests.
        if (fs::exists(socket)) {
            Child info;
            if (info.start({"pactl", "info"}, client, unset) && info.waitFor(5) && info.exitCode() == 0)
                return true;
        }
    }
    return false;
}

// True only when the command exits with 0 within 5 s. One that hangs is ended by the Child's
// destructor on return.
bool pactl(const std::vector<std::string> &args, const Environment &client, const std::vector<std::string> &unset)
{
    std::vector<std::string> command = {"pactl"};
    command.insert(command.end(), args.begin(), args.end());
    Child c;
    return c.start(command, client, unset) && c.waitFor(5) && c.exitCode() == 0;
}

} // namespace

bool NullSink::startPulseAudio(const Environment &env, const std::vector<std::string> &unset)
{
    {
        // Nothing of the system's own configuration: one null sink, and the
        // native protocol on a socket of its own, without a cookie.
        std::ofstream config(dir_ + "/server.pa");
        config << "load-module module-null-sink sink_name=bench rate=" << rate_ << " channels=2\n"
               << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
               << "set-default-sink bench\n";
    }
    // The configuration's stream has been closed by the end of its block, so the file is complete
    // before the server reads it. --daemonize=no keeps the server as the direct child, which
    // server_ needs to watch and stop it.
    if (!server_.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                        "--realtime=false", "--high-priority=false", "--use-pid-file=false", "--log-target=stderr",
                        "-F", dir_ + "/server.pa"},
                       env, unset, dir_ + "/server.log")) {
        reason_ = "pulseaudio could not be started";
        return false;
    }
    return answered(server_, env, unset, "pulseaudio", "/server.log");
}

bool NullSink::answered(Child &server, const Environment &env, const std::vector<std::string> &unset, const char *name,
                        const char *log)
{
    if (answers(socket_, server, client(env), unset))
        return true;
    reason_ = std::string("the private ") + name + " did not answer within 10 s (see " + dir_ + log + ")";
    return false;
}

Environment NullSink::client(const Environment &env) const
{
    Environment with = env;
    with.emplace_back("PULSE_SERVER", server());
    return with;
}

// Each step leans on the one before: the bus, pipewire, then the session manager and the
// PulseAudio protocol, and only then a sink made through that protocol.
bool NullSink::startPipeWire(const Environment &env, const std::vector<std::string> &unset)
{
    // Its own bus: wireplumber and pipewire look for a session bus, and
    // must not find the desktop's.
    const std::string bus = dir_ + "/run/bus";
    // Only the daemons get the bus and PipeWire variables; the pactl and parec clients use the
    // plain `env` with PULSE_SERVER added.
    Environment with = env;
    with.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus);
    with.emplace_back("PIPEWIRE_RUNTIME_DIR", dir_ + "/run");
    const std::vector<std::string> bare = {"PULSE_SERVER", "DISPLAY", "PIPEWIRE_REMOTE"};
    if (!bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}, with, bare,
                    dir_ + "/bus.log")) {
        reason_ = "dbus-daemon could not be started for PipeWire";
        return false;
    }
    // Waits up to 2 s. Start-up goes on even when the time runs out; whether it worked is decided
    // by answered() further down.
    for (int i = 0; i < 100 && !fs::exists(bus); ++i)
        sleepMs(20);
    const std::string pipewireSocket = dir_ + "/run/pipewire-0";
    if (!server_.start({"pipewire"}, with, bare, dir_ + "/server.log")) {
        reason_ = "pipewire could not be started";
        return false;
    }
    // Up to 10 s, cut short when pipewire exits.
    for (int i = 0; i < 200 && !fs::exists(pipewireSocket) && server_.running(); ++i)
        sleepMs(50);
    if (!session_.start({"wireplumber"}, with, bare, dir_ + "/session.log")
        || !protocol_.start({"pipewire-pulse"}, with, bare, dir_ + "/protocol.log")) {
        reason_ = "wireplumber or pipewire-pulse could not be started";
        return false;
    }
    // The process watched here is pipewire-pulse, not pipewire, because it is the one that serves
    // the PulseAudio socket.
    if (!answered(protocol_, env, unset, "pipewire-pulse", "/protocol.log"))
        return false;
    const Environment client = this->client(env);
    // The same null sink as PulseAudio's, the default one.
    if (!pactl({"load-module", "module-null-sink", "sink_name=bench", "rate=" + std::to_string(rate_), "channels=2"},
               client, unset)) {
        reason_ = "pipewire-pulse could not make the null sink";
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        if (pactl({"set-default-sink", "bench"}, client, unset))
            return true;
        sleepMs(50); // until the session manager has seen the new sink
    }
    reason_ = "the null sink never became PipeWire's default (see " + dir_ + "/session.log)";
    return false;
}

// The processes that handle the sound, without the bus daemon and the recorder. A pid is -1 once
// its Child has been seen to end.
std::vector<pid_t> NullSink::serverPids() const
{
    if (kind_ == SoundServer::PulseAudio)
        return {server_.pid()};
    return {server_.pid(), protocol_.pid(), session_.pid()};
}

Environment NullSink::environment() const
{
    return {{"PULSE_SERVER", server()}, {"SDL_AUDIODRIVER", "pulseaudio"}};
}

// Ends parec alone: the server keeps running, and the file can still be read until stop() removes
// it.
void NullSink::stopRecording()
{
    parec_.stop(2);
}

// Taken from the file's size, so it grows while parec runs; 0 when the size cannot be read.
double NullSink::recordedSeconds() const
{
    std::error_code ec;
    const auto bytes = fs::file_size(capture_, ec);
    return ec ? 0 : double(bytes) / 4 / rate_;
}

// Cuts the stretch down to what has been recorded. At 1000 Hz, started at 100 with 2.5 s in the
// file, asking for 101.5 to 103 gives first 1.5 and last 2.5: 1000 frames read from byte 6000.
Recording NullSink::recording(double from, double to) const
{
    Recording r;
    r.rate = rate_;
    const double length = recordedSeconds();
    const double first = std::clamp(from - recordingStartedAt_, 0.0, length);
    // The lower bound is `first`, so the unsigned frame count below cannot wrap round when the
    // range is empty or reversed.
    const double last = std::clamp(to - recordingStartedAt_, first, length);
    const auto firstFrame = std::size_t(first * rate_), frames = std::size_t(last * rate_) - firstFrame;
    // Computed from the whole frame rather than from `from`, so that it is the time of the first
    // sample returned.
    r.startedAt = recordingStartedAt_ + double(firstFrame) / rate_;
    r.samples.resize(frames * 2);
    std::ifstream in(capture_, std::ios::binary);
    in.seekg(std::streamoff(firstFrame * 4));
    in.read(reinterpret_cast<char *>(r.samples.data()), std::streamsize(frames * 4));
    // Keeps whole frames only: 4002 bytes read make 1000 frames, or 2000 samples. A file that
    // could not be opened leaves none.
    r.samples.resize(std::size_t(in.gcount()) / 4 * 2);
    return r;
}

std::vector<Silence> NullSink::silences(double minSeconds, double level, double window) const
{
    SilenceFinder finder(rate_, recordingStartedAt_, minSeconds, level, window);
    std::ifstream in(capture_, std::ios::binary);
    std::vector<std::int16_t> block(2 * std::size_t(rate_)); // a second at a time
    while (in) {
        in.read(reinterpret_cast<char *>(block.data()), std::streamsize(block.size() * 2));
        // The last read comes up short and ends the loop, but what it did read still counts, so it
        // is fed before the stream is tested again.
        finder.feed(block.data(), std::size_t(in.gcount()) / 4);
    }
    return finder.finish();
}

// Returns -1 when nothing louder than `level` is found. Starting no earlier than the recording
// matters: a second wholly before it would come back empty and end the search at once.
double NullSink::firstSound(double from, double to, int level) const
{
    // A second at a time: the sound is usually found early in a long run.
    for (double t = std::max(from, recordingStartedAt_); t < to; t += 1) {
        const Recording part = recording(t, std::min(to, t + 1));
        if (part.samples.empty())
            break;
        const double at = bench::firstSound(part, t, std::min(to, t + 1), level);
        if (at >= 0)
            return at;
    }
    return -1;
}

// Clients go before what they depend on, the bus last, and the folder only after all that write to
// it have ended. Calling it again is harmless: ended children return at once and an empty dir_
// leaves nothing to remove.
void NullSink::stop()
{
    parec_.stop(2);
    protocol_.stop(3);
    session_.stop(3);
    server_.stop(3);
    bus_.stop(3);
    running_ = false;
    // The variable's presence is enough, whatever its value. Clearing dir_ keeps a later call from
    // deleting the folder.
    if (!dir_.empty() && std::getenv("ONDRIVEL_BENCH_KEEP")) {
        std::fprintf(stderr, "null sink: the recording is kept in %s\n", capture_.c_str());
        dir_.clear();
    } else if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

// A window is at least one frame, because feed() closes it when the count equals windowFrames_,
// which a count starting at 1 would never do for 0. At 1000 Hz, 0.01 s makes 10 frames.
SilenceFinder::SilenceFinder(int rate, double startedAt, double minSeconds, double level, double window)
    : rate_(rate)
    , startedAt_(startedAt)
    , minSeconds_(minSeconds)
    , level_(level)
    , windowFrames_(std::max<std::size_t>(1, std::size_t(window * rate)))
{
}

// Blocks need not line up with windows: the sum and the count carry over to the next call, so the
// division into blocks does not change the result.
void SilenceFinder::feed(const std::int16_t *interleaved, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        const double l = interleaved[2 * f], r = interleaved[2 * f + 1];
        sumSquares_ += l * l + r * r;
        if (++inWindow_ == windowFrames_)
            closeWindow();
    }
}

// Judges a window by the root mean square over both channels, hence twice the frames; a sine of
// amplitude 60 counts as about 42. A run is reported only when a loud window ends it, and reaches
// to that window's start. Quiet from frame 1000 to 3000 at 1000 Hz, started at 100, gives start
// 101 and length 2.
void SilenceFinder::closeWindow()
{
    const std::size_t windowStart = frame_;
    const bool quiet = std::sqrt(sumSquares_ / double(2 * inWindow_)) <= level_;
    frame_ += inWindow_;
    inWindow_ = 0;
    sumSquares_ = 0;
    if (quiet && !inRun_) {
        runStart_ = windowStart;
        inRun_ = true;
    } else if (!quiet && inRun_) {
        inRun_ = false;
        const double length = double(windowStart - runStart_) / rate_;
        if (length >= minSeconds_)
            found_.push_back({startedAt_ + double(runStart_) / rate_, length});
    }
}

// Must be called after the last feed(), or a silence that lasts to the end is lost. The list is
// moved out and frame_ is not reset, so a finder serves one recording.
std::vector<Silence> SilenceFinder::finish()
{
    // The last, shorter window is measured over its own frames; an empty one would divide by zero.
    if (inWindow_ > 0)
        closeWindow();
    if (inRun_) {
        const double length = double(frame_ - runStart_) / rate_;
        if (length >= minSeconds_)
            found_.push_back({startedAt_ + double(runStart_) / rate_, length});
        inRun_ = false;
    }
    return std::move(found_);
}

std::vector<Silence> silences(const Recording &r, double minSeconds, double level, double window)
{
    SilenceFinder finder(r.rate, r.startedAt, minSeconds, level, window);
    finder.feed(r.samples.data(), r.samples.size() / 2);
    return finder.finish();
}

// Gives the first frame in which either channel exceeds `level`, the end excluded, or -1.
double firstSound(const Recording &r, double from, double to, int level)
{
    const std::size_t frames = r.samples.size() / 2;
    const auto frameAt = [&](double t) {
        const double f = (t - r.startedAt) * r.rate;
        // A time before the recording becomes frame 0, since a negative value must not be cast to
        // an unsigned type. One past its end becomes `frames`, so a range wholly outside leaves
        // the loop nothing to visit.
        return f <= 0 ? std::size_t(0) : std::min(frames, std::size_t(f));
    };
    for (std::size_t f = frameAt(from), end = frameAt(to); f < end; ++f)
        if (std::abs(int(r.samples[2 * f])) > level || std::abs(int(r.samples[2 * f + 1])) > level)
            return r.startedAt + double(f) / r.rate;
    return -1;
}

} // namespace bench

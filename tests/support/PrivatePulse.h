#pragma once
// A PulseAudio server of the test's own: its runtime directory, socket,
// cookie and state in a scratch directory, no default configuration, one
// null sink (a device that consumes sound in real time, and whose monitor
// can be recorded). Tests and benchmarks that need a real sound server use
// it; nothing of the session's own server is touched.
//
// A null sink has a clock of its own that runs in long blocks while no
// stream plays: a stream that starts (or resumes) has its buffer taken at
// once and is asked for more only when that clock next wakes, up to 2 s
// later. Measure a pace from when the sound flows, not from the start.
//
//   PrivatePulse pulse;              // starts it, with one null sink
//   if (!pulse.running()) GTEST_SKIP() << pulse.why();
//   pulse.useAsDefault();            // this process's libpulse finds it
//   pulse.pactl("unload-module " + std::to_string(pulse.sinkModule()));

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class PrivatePulse {
public:
    // The sink that the server starts with.
    static constexpr const char *kSink = "ondrivel_test";

    // Starts the server with a null sink at `sinkRate` (float samples, so
    // that what is recorded from its monitor is what was played).
    explicit PrivatePulse(int sinkRate = 48000)
        : rate_(sinkRate)
    {
        if (!onPath("pulseaudio") || !onPath("pactl")) {
            why_ = "pulseaudio and pactl are not installed (Debian: pulseaudio pulseaudio-utils)";
            return;
        }
        char pattern[] = "/tmp/ondrivel-pulse-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why_ = "no scratch directory for the private sound server";
            return;
        }
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/runtime");
        std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all);
        {
            std::ofstream config(dir_ + "/server.pa");
            config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket() << "\n"
                   << "load-module " << nullSinkArguments(kSink, rate_) << "\n"
                   << "set-default-sink " << kSink << "\n";
        }
        start();
    }

    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    ~PrivatePulse()
    {
        if (redirected_)
            for (const auto &[name, old] : saved_)
                old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name);
        stop(SIGTERM);
        if (!dir_.empty() && why_.empty()) { // kept when it failed: its log says why
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    bool running() const { return pid_ > 0; }
    // Why the server is not running (for a skip message).
    const std::string &why() const { return why_; }
    int sinkRate() const { return rate_; }
    pid_t pid() const { return pid_; }
    std::string socket() const { return dir_ + "/native"; }
    std::string server() const { return "unix:" + socket(); }
    // Index of the first sink's module, for pactl unload-module.
    int sinkModule() const { return sinkModule_; }

    // Points this process's libpulse (and what it starts) at the server,
    // until this object ends.
    void useAsDefault()
    {
        for (auto &[name, old] : saved_) {
            const char *value = std::getenv(name);
            old = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("PULSE_SERVER", server().c_str(), 1);
        ::setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
        redirected_ = true;
    }

    // Runs `pactl <arguments>` against the server; its output, trimmed, or
    // "" when it failed.
    std::string pactl(const std::string &arguments) const { return run("pactl " + arguments); }
    // Runs a shell command line with the server as the default one.
    std::string run(const std::string &command) const
    {
        FILE *pipe = ::popen(withServer(command + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return {};
        std::string out;
        char buffer[512];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        const int status = ::pclose(pipe);
        if (status != 0)
            return {};
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    // A shell command line that runs `command` with the server as the
    // default one (for popen, when its output is read as it comes).
    std::string withServer(const std::string &command) const
    {
        return "PULSE_SERVER='" + server() + "' PULSE_COOKIE='" + dir_ + "/cookie' " + command;
    }

    // Loads another null sink and makes it the default; its module index,
    // or -1.
    int loadNullSink(const std::string &name, int rate, int channels = 2) const
    {
        const std::string index = pactl("load-module " + nullSinkArguments(name, rate, channels));
        if (index.empty())
            return -1;
        pactl("set-default-sink " + name);
        return std::atoi(index.c_str());
    }
    bool unloadModule(int index) const
    {
        return run("pactl unload-module " + std::to_string(index) + " && echo ok") == "ok";
    }

    // Ends the server with `signal` (SIGKILL: as a crash would) and waits
    // for it; then sends SIGCONT in case it was stopped.
    void stop(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::kill(pid_, SIGCONT);
        int status = 0;
        for (int i = 0; i < 100; ++i) { // 5 s, then no more asking
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static std::string nullSinkArguments(const std::string &name, int rate, int channels = 2)
    {
        return "module-null-sink sink_name=" + name + " rate=" + std::to_string(rate)
            + " format=float32le channels=" + std::to_string(channels);
    }

    static bool onPath(const char *program)
    {
        const std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
        return std::system(check.c_str()) == 0;
    }

    void start()
    {
        // The server's environment: everything it writes stays in dir_.
        const std::string vars[] = {
            "HOME=" + dir_,
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
            "XDG_CONFIG_HOME=" + dir_ + "/config",
            "PULSE_RUNTIME_PATH=" + dir_ + "/runtime/pulse",
            "PULSE_STATE_PATH=" + dir_ + "/state",
            "PULSE_COOKIE=" + dir_ + "/cookie",
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        };
        char *env[std::size(vars) + 1];
        for (std::size_t i = 0; i < std::size(vars); ++i)
            env[i] = const_cast<char *>(vars[i].c_str());
        env[std::size(vars)] = nullptr;
        const std::string config = "--file=" + dir_ + "/server.pa";
        const std::string log = "--log-target=file:" + dir_ + "/server.log";
        // No default script (-n), never exit for lack of clients, and as
        // root a per-user server all the same.
        const char *argv[] = {"pulseaudio",
                              "-n",
                              "--daemonize=no",
                              "--exit-idle-time=-1",
                              "--system=false",
                              "--use-pid-file=false",
                              "--realtime=false",
                              "--high-priority=false",
                              "--disallow-module-loading=false",
                              config.c_str(),
                              log.c_str(),
                              nullptr};
        // The server ends with the thread that starts it, even when the test
        // dies without its destructors (a sanitizer's halt, a crash), and it
        // holds none of the test's output pipes: ctest waits for those.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            }
            ::execvpe("pulseaudio", const_cast<char **>(argv), env);
            ::_exit(127);
        }
        if (pid < 0) {
            why_ = "pulseaudio could not be started";
            return;
        }
        pid_ = pid;
        // Ready once it answers; give a loaded machine plenty of time.
        for (int i = 0; i < 200; ++i) {
            if (pactl("info").find("Server Name") != std::string::npos) {
                sinkModule_ = std::atoi(pactl("list short modules | grep module-null-sink | cut -f1").c_str());
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "the private pulseaudio ended at start; its log: " + dir_ + "/server.log";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop(SIGKILL);
        why_ = "the private pulseaudio did not answer within 10 s";
    }

    int rate_;
    std::pair<const char *, std::optional<std::string>> saved_[2] = {{"PULSE_SERVER", {}}, {"PULSE_COOKIE", {}}};
    bool redirected_ = false;
    std::string dir_;
    std::string why_;
    pid_t pid_ = -1;
    int sinkModule_ = -1;
};

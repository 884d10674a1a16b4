#include "Child.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace bench {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Child::start(const std::vector<std::string> &args, const Environment &set, const std::vector<std::string> &unset,
                  const std::string &output)
{
    stop();
    // Everything the child needs is made before fork: between fork and exec
    // a process with threads may only make async-signal-safe calls.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string &u : unset)
            drop = drop || u == name;
        for (const auto &[n, v] : set)
            drop = drop || n == name;
        if (!drop)
            env.push_back(entry);
    }
    for (const auto &[n, v] : set)
        env.push_back(n + "=" + v);
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (std::string &a : argsCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // A process group of its own, so that its helpers end with it.
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    ::close(in);
    exitCode_ = -1;
    return pid_ > 0;
}

bool Child::running()
{
    if (pid_ <= 0)
        return false;
    // Seen ended but not yet reaped, its process group is still its own:
    // whatever it started and left behind ends with it.
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    const pid_t r = waitpid(pid_, &status, 0);
    exitCode_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

bool Child::waitFor(double seconds)
{
    const double until = steadySeconds() + seconds;
    while (running()) {
        if (steadySeconds() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Child::signal(int number) const
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

double Child::stop(double grace)
{
    if (!running())
        return 0;
    const double from = steadySeconds();
    signal(SIGTERM);
    if (waitFor(grace))
        return steadySeconds() - from;
    ::kill(pid_, SIGKILL);
    waitFor(10); // and its group with it
    return -1;
}

} // namespace bench

#include "Child.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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

// 'Z' once the main thread has exited (the process waits for its other
// threads), '?' when it is gone.
static char mainThreadState(pid_t pid)
{
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return '?';
    char state = '?';
    // "pid (comm) S ...": the state follows the last ')'.
    char line[512];
    if (std::fgets(line, sizeof line, f))
        if (const char *close = std::strrchr(line, ')'); close && close[1] == ' ')
            state = close[2];
    std::fclose(f);
    return state;
}

int Child::threadsInKernelWait() const
{
    if (pid_ <= 0)
        return 0;
    int count = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    if (DIR *d = ::opendir(tasks.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            if (mainThreadState(pid_t(std::atoi(e->d_name))) == 'D')
                ++count;
        }
        ::closedir(d);
    }
    return count;
}

double Child::stop(double grace, double *mainEnded)
{
    if (mainEnded)
        *mainEnded = -1;
    if (!running())
        return 0;
    const double from = steadySeconds();
    signal(SIGTERM);
    const double until = from + grace;
    while (running()) {
        if (mainEnded && *mainEnded < 0 && mainThreadState(pid_) == 'Z')
            *mainEnded = steadySeconds() - from;
        if (steadySeconds() >= until) {
            ::kill(pid_, SIGKILL);
            waitFor(10); // and its group with it
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double took = steadySeconds() - from;
    if (mainEnded && *mainEnded < 0)
        *mainEnded = took;
    return took;
}

} // namespace bench

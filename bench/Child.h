#pragma once
// A child process of a benchmark's own: started with a few environment
// variables changed, its output sent to a file, and always ended (SIGTERM,
// then SIGKILL) when the object goes, so that a benchmark that fails half-way
// leaves nothing running. It runs in a process group of its own, and when it
// ends, whatever is left in that group is killed. Children also die with the benchmark itself
// (PR_SET_PDEATHSIG), should it be killed.
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace bench {

using Environment = std::vector<std::pair<std::string, std::string>>;

class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts `args` (searched on PATH) with `set` added to this process's
    // environment and the names in `unset` removed; its standard output and
    // error go to `output`. False when it could not be started.
    bool start(const std::vector<std::string> &args, const Environment &set = {},
               const std::vector<std::string> &unset = {}, const std::string &output = "/dev/null");
    pid_t pid() const { return pid_; }
    bool running();                            // reaps it when it has ended
    bool waitFor(double seconds);              // true when it has ended within that time
    int exitCode() const { return exitCode_; } // -1 when killed by a signal
    void signal(int number) const;
    // Sends SIGTERM and waits up to `grace` seconds, then SIGKILL. Returns the
    // seconds it took to end after SIGTERM, or -1 when it had to be killed.
    // `mainEnded`, when given, is set to the seconds after which its main
    // thread had ended (-1: never): a thread held in the kernel (a FUSE
    // request the share has received is waited for without interruption,
    // SIGKILL included) keeps a process that has exited from being reaped.
    double stop(double grace = 3, double *mainEnded = nullptr);
    // Its threads in uninterruptible sleep, now.
    int threadsInKernelWait() const;

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

double steadySeconds();

} // namespace bench

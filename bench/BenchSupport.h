/*
 * Measuring helpers for the benchmarks: wall and CPU clocks in seconds, a median, and child
 * processes run silently so that their CPU time can be compared with the engine's.
 */
#pragma once
// What the benchmarks share: clocks, medians and the CPU of a child command.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Sorts its own copy. An even count averages the middle two: 4, 1, 3, 2 gives 2.5; no values give
// 0.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

inline double wallNow()
{
    // The epoch is arbitrary, so only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double cpuNow(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Starts a command, its output discarded.
inline pid_t spawn(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit avoids flushing stdio buffers copied from the
        // parent.
        _exit(127);
    }
    return pid;
}

// Runs a command, its output discarded; returns its user + system CPU.
inline double childCpu(const std::vector<std::string> &args)
{
    const pid_t pid = spawn(args);
    int status = 0;
    rusage ru{};
    // Reports this child's usage alone, not the total of all children so far. A failed command is
    // reported on stderr, yet its CPU time is still returned.
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

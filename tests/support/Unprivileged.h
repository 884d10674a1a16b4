#pragma once
// For tests of what permissions refuse, which root (as CI runs the tests)
// is never refused: run as root, the test runs itself again in a child
// process of the same binary as nobody, and its verdict is the child's.
//
//   TEST(Files, Unreadable) {
//       RUN_AS_UNPRIVILEGED_USER(fixturesDir); // as root: the child's verdict, then return
//       ...                                  // as anyone else: the test itself
//   }
//
// The child has a scratch folder of its own (owned by nobody, removed after
// it) as TMPDIR, HOME and XDG_RUNTIME_DIR, so that what the test makes there
// is its own; the rest of the environment is this process's. The test is
// skipped, saying why, only where the child cannot be run: no user nobody,
// no right to drop to it (a container without CAP_SETUID), or nobody cannot
// reach the binary or one of the paths the test names as needed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char **environ;

namespace testsupport {

struct UnprivilegedRun {
    bool done = false; // the process is root: the test has run (or could not run) as nobody
    std::string skip;  // why it could not
};

// Runs the current test in a child of this binary as nobody, when this
// process is root; `needed` are paths the child must be able to read.
inline UnprivilegedRun runAsUnprivilegedUser(std::initializer_list<std::string> needed = {})
{
    UnprivilegedRun run;
    if (::geteuid() != 0)
        return run;
    run.done = true;
    const ::passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        run.skip = "run as root, and there is no user nobody to drop to";
        return run;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::string scratch = (std::filesystem::temp_directory_path(ec) / "ondrivel-nobody-XXXXXX").string();
    if (exe.empty() || !::mkdtemp(scratch.data()) || ::chown(scratch.c_str(), uid, gid) != 0) {
        run.skip = "run as root, and no scratch folder for nobody: " + std::string(std::strerror(errno));
        return run;
    }
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();

    // Everything the child uses is made before the fork: between the fork
    // and the exec it only drops privileges, checks paths and execs.
    std::vector<std::string> paths{scratch, exe};
    paths.insert(paths.end(), needed.begin(), needed.end());
    std::vector<int> modes(paths.size(), R_OK);
    modes[0] = W_OK | X_OK; // the scratch folder, to make files in
    modes[1] = X_OK;        // the binary, to run
    std::vector<std::string> args{exe, "--gtest_filter=" + name, "--gtest_color=no"};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view var(*e);
        if (!var.starts_with("TMPDIR=") && !var.starts_with("HOME=") && !var.starts_with("XDG_RUNTIME_DIR="))
            env.emplace_back(var);
    }
    for (const char *var : {"TMPDIR=", "HOME=", "XDG_RUNTIME_DIR="})
        env.push_back(var + scratch);
    const auto pointers = [](std::vector<std::string> &strings) {
        std::vector<char *> p;
        for (std::string &s : strings)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char *> argv = pointers(args), envp = pointers(env);

    int output[2], failure[2]; // the child's output; why it did not exec (path index, errno)
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(failure, O_CLOEXEC) != 0) {
        run.skip = "run as root, and no pipe to the child: " + std::string(std::strerror(errno));
        return run;
    }
    const pid_t pid = ::fork();
    const int forkError = errno;
    if (pid == 0) {
        int why[2] = {-1, 0}; // -1: dropping privileges
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (::dup2(output[1], 1) >= 0 && ::dup2(output[1], 2) >= 0 && ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0
            && ::setuid(uid) == 0) {
            for (why[0] = 0; why[0] < int(paths.size()); ++why[0])
                if (::access(paths[std::size_t(why[0])].c_str(), modes[std::size_t(why[0])]) != 0)
                    break;
            if (why[0] == int(paths.size())) {
                why[0] = 1; // the binary
                ::execve(exe.c_str(), argv.data(), envp.data());
            }
        }
        why[1] = errno;
        [[maybe_unused]] const auto n = ::write(failure[1], why, sizeof why);
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(failure[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    int why[2];
    const bool execed = pid > 0 && ::read(failure[0], why, sizeof why) == 0;
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    ::close(output[0]);
    ::close(failure[0]);
    std::filesystem::remove_all(scratch, ec);

    if (pid < 0)
        run.skip = "run as root, and no child process: " + std::string(std::strerror(forkError));
    else if (!execed && why[0] < 0)
        run.skip = "run as root, and cannot become nobody (no CAP_SETUID?): " + std::string(std::strerror(why[1]));
    else if (!execed)
        run.skip = "run as root, and nobody cannot reach " + paths[std::size_t(why[0])] + ": " + std::strerror(why[1]);
    else if (text.find("[  SKIPPED ] " + name) != std::string::npos)
        run.skip = "skipped as nobody:\n" + text;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("[       OK ] " + name) == std::string::npos)
        ADD_FAILURE() << name << " as nobody, "
                      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                              : "exit status " + std::to_string(WEXITSTATUS(status)))
                      << ":\n"
                      << text;
    return run;
}

} // namespace testsupport

// As root, gives the verdict of the current test run as nobody and returns
// (or skips, saying why it cannot be run so); otherwise does nothing.
#define RUN_AS_UNPRIVILEGED_USER(...)                                                                                  \
    do {                                                                                                               \
        const testsupport::UnprivilegedRun unprivileged_ = testsupport::runAsUnprivilegedUser({__VA_ARGS__});          \
        if (!unprivileged_.skip.empty())                                                                               \
            GTEST_SKIP() << unprivileged_.skip;                                                                        \
        if (unprivileged_.done)                                                                                        \
            return;                                                                                                    \
    } while (false)

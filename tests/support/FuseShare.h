#pragma once
// A FUSE share of the tree's own (bench/tools/stallfs) mounted for a test or
// a benchmark: a folder served read-only at a mount point, its calls slowed,
// held for a spin-up, failing over a byte range or stalled on demand, as
// stallfs's options say.
//
//   testsupport::FuseShare share(source, mountPoint, {"--delay-ms", "20"});
//   if (!share.mounted()) GTEST_SKIP() << share.why();
//
// Mounted by stallfs itself: as root through mount(2), as a user through
// fusermount3. It is unmounted when the object goes, and stallfs ends with
// the process that started it (PR_SET_PDEATHSIG) should that be killed, so a
// test that dies leaves no share behind. Whether it is mounted is read from
// the kernel's mount table, which asks nothing of the share: a first call
// would start a spin-up before the test does.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Why no share can be mounted here, or empty; `stallfs` is the tool's path
// (empty when it was not built).
inline std::string fuseUnusable(const std::string &stallfs)
{
    if (stallfs.empty())
        return "libfuse3 was not found when this was built, so stallfs was not (bash scripts/setup installs "
               "libfuse3-dev)";
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0)
        return "fusermount3 is not installed (package fuse3), and a user cannot mount without it";
    return {};
}

// Whether `mountPoint` is a mount point of a stallfs share, from the table.
inline bool stallfsMountedAt(const std::string &mountPoint)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == mountPoint && line.find(" - fuse") != std::string::npos
            && line.find(" stallfs ") != std::string::npos)
            return true;
    }
    return false;
}

class FuseShare {
public:
    FuseShare(const std::string &stallfs, const std::string &source, const std::string &mountPoint,
              const std::vector<std::string> &options, const std::string &log)
        : mountPoint_(mountPoint)
        , log_(log)
    {
        why_ = fuseUnusable(stallfs);
        if (!why_.empty())
            return;
        std::vector<std::string> args{stallfs};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {source, mountPoint});
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only what is safe between fork and exec in a threaded process.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            why_ = std::string("stallfs could not be started: ") + std::strerror(errno);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (stallfsMountedAt(mountPoint_))
                return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "the share could not be mounted (stallfs ended): " + logText();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "the share was not mounted within 10 s: " + logText();
    }
    ~FuseShare()
    {
        if (pid_ > 0) {
            // stallfs unmounts as it ends on SIGTERM.
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 500 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (stallfsMountedAt(mountPoint_))
            unmount();
    }
    FuseShare(const FuseShare &) = delete;
    FuseShare &operator=(const FuseShare &) = delete;

    bool mounted() const { return why_.empty(); }
    // Why it is not mounted.
    const std::string &why() const { return why_; }
    // SIGUSR1 stalls the calls stallfs was told to (--ops), SIGUSR2 lets
    // them go on.
    void signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }

private:
    std::string logText() const
    {
        std::ifstream in(log_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.empty() ? "(it said nothing)" : text;
    }
    // What is left mounted by a stallfs that was killed: detached, so that
    // nothing waits for it.
    void unmount() const
    {
        if (::geteuid() == 0) {
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const char *argv[] = {"fusermount3", "-u", "-z", mountPoint_.c_str(), nullptr};
            ::execvp(argv[0], const_cast<char **>(argv));
            ::_exit(127);
        }
        int status = 0;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
    }

    std::string mountPoint_;
    std::string log_;
    std::string why_;
    pid_t pid_ = -1;
};

} // namespace testsupport

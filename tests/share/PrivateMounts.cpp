// Run as root, this binary's shares are mounted in a mount namespace of its
// own, made before main and so before any thread (a namespace taken later
// would be the calling thread's alone, and the file jobs' threads would not
// see the share). Nothing it mounts then reaches the machine, nor the other
// test processes running beside it, whose drive lists would look at the
// share (and start its spin-up early); and it all goes with the process.
// Where no namespace can be had, the shares are mounted in the machine's,
// and unmounted after each test.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool privateMounts = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

} // namespace

/* stallfs: a FUSE file system that mirrors a folder, read-only, and whose
 * calls are slow, held or failing on demand, as those of a network share on
 * a busy link, one that stops answering, or a disk that spins up or has bad
 * sectors.
 *
 *   stallfs [OPTION...] SOURCE MOUNTPOINT
 *
 *   --ops getattr,readdir,open,read   the calls SIGUSR1 stalls (all four by
 *                                     default); SIGUSR2 lets them go on
 *   --delay-ms N                      every getattr, readdir, open and read
 *                                     waits N ms before it is answered
 *   --hold-first-ms N                 the first call, and every call made in
 *                                     the N ms after it, waits until those N
 *                                     ms have passed (a disk spinning up),
 *                                     once; then calls are answered at once
 *   --eio SUFFIX:FROM-TO:SECONDS      reads that touch bytes FROM to TO (both
 *                                     included) of a file whose name ends in
 *                                     SUFFIX fail with EIO, for SECONDS from
 *                                     the first such failure (0: for ever);
 *                                     then they read
 *
 * Runs in the foreground and ends on SIGTERM or when unmounted. Nothing is
 * cached by the kernel (no attribute or entry cache, direct reads), so every
 * look-up and read is a call here, and a stall is felt by the very next one. */
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { StallGetattr = 1, StallReaddir = 2, StallOpen = 4, StallRead = 8 };

static const char *source;
static int stalledOps = StallGetattr | StallReaddir | StallOpen | StallRead;
static atomic_int stalled;
static long delayMs;
static long holdFirstMs;
static atomic_llong spunUpAt; /* when the spin-up ends (ms); 0 before the first call */

static struct {
    char suffix[256];
    long long from, to; /* bytes, both included; from > to: no errors */
    long long lastsMs;  /* 0: for ever */
    atomic_llong since; /* the first failure (ms); 0 before it */
} bad = {.from = 1, .to = 0};

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleepUntil(long long ms)
{
    const struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR)
        ; /* SIGUSR1 and SIGUSR2 land in any thread, this one too */
}

static void onSignal(int number)
{
    atomic_store(&stalled, number == SIGUSR1);
}

/* What every call goes through before it is answered: the spin-up, the
 * delay, and a stall while one is on. */
static void gate(int op)
{
    if (holdFirstMs > 0) {
        long long until = 0;
        const long long now = nowMs();
        if (atomic_compare_exchange_strong(&spunUpAt, &until, now + holdFirstMs))
            until = now + holdFirstMs;
        if (now < until)
            sleepUntil(until);
    }
    if (delayMs > 0)
        sleepUntil(nowMs() + delayMs);
    while ((stalledOps & op) && atomic_load(&stalled))
        sleepUntil(nowMs() + 10);
}

/* Whether a read of `size` bytes at `offset` of `path` fails now. */
static int badRead(const char *path, size_t size, off_t offset)
{
    const size_t n = strlen(path), s = strlen(bad.suffix);
    if (bad.from > bad.to || n < s || strcmp(path + n - s, bad.suffix) != 0)
        return 0;
    if (offset > bad.to || offset + (long long)size <= bad.from)
        return 0;
    long long since = 0;
    const long long now = nowMs();
    if (atomic_compare_exchange_strong(&bad.since, &since, now))
        since = now;
    return bad.lastsMs == 0 || now - since < bad.lastsMs;
}

static int real(char *out, const char *path)
{
    return snprintf(out, PATH_MAX, "%s%s", source, path) >= PATH_MAX ? -ENAMETOOLONG : 0;
}

static void *initFs(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->direct_io = 1;
    return NULL;
}

static int getattrFs(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    char p[PATH_MAX];
    gate(StallGetattr);
    if (real(p, path))
        return -ENAMETOOLONG;
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int readdirFs(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                     enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    char p[PATH_MAX];
    gate(StallReaddir);
    if (real(p, path))
        return -ENAMETOOLONG;
    DIR *dir = opendir(p);
    if (!dir)
        return -errno;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)(e->d_type << 12);
        if (fill(buf, e->d_name, &st, 0, 0))
            break;
    }
    closedir(dir);
    return 0;
}

static int openFs(const char *path, struct fuse_file_info *fi)
{
    char p[PATH_MAX];
    gate(StallOpen);
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (real(p, path))
        return -ENAMETOOLONG;
    const int fd = open(p, O_RDONLY);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int readFs(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    gate(StallRead);
    if (badRead(path, size, offset))
        return -EIO;
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int releaseFs(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int statfsFs(const char *path, struct statvfs *st)
{
    (void)path;
    return statvfs(source, st) == 0 ? 0 : -errno;
}

static int parseOps(const char *list)
{
    int ops = 0;
    char copy[256];
    snprintf(copy, sizeof copy, "%s", list);
    for (char *save = NULL, *op = strtok_r(copy, ",", &save); op; op = strtok_r(NULL, ",", &save)) {
        if (strcmp(op, "getattr") == 0)
            ops |= StallGetattr;
        else if (strcmp(op, "readdir") == 0)
            ops |= StallReaddir;
        else if (strcmp(op, "open") == 0)
            ops |= StallOpen;
        else if (strcmp(op, "read") == 0)
            ops |= StallRead;
        else
            return -1;
    }
    return ops;
}

/* SUFFIX:FROM-TO:SECONDS, read from the end: the suffix may hold colons. */
static int parseEio(const char *spec)
{
    const char *lasts = strrchr(spec, ':');
    const char *range = lasts;
    while (range && range > spec && *--range != ':')
        ;
    if (!lasts || range == lasts || *range != ':' || (size_t)(range - spec) >= sizeof bad.suffix)
        return -1;
    memcpy(bad.suffix, spec, (size_t)(range - spec));
    bad.suffix[range - spec] = '\0';
    char *end;
    bad.from = strtoll(range + 1, &end, 10);
    if (*end != '-')
        return -1;
    bad.to = strtoll(end + 1, &end, 10);
    if (end != lasts)
        return -1;
    const double seconds = strtod(lasts + 1, &end);
    if (end == lasts + 1 || *end || seconds < 0 || bad.from < 0 || bad.to < bad.from)
        return -1;
    bad.lastsMs = seconds > 0 && seconds < 0.001 ? 1 : (long long)(seconds * 1000 + 0.5);
    return 0;
}

static long parseMs(const char *text)
{
    char *end;
    const long ms = strtol(text, &end, 10);
    return *end || ms < 0 ? -1 : ms;
}

int main(int argc, char **argv)
{
    int i = 1, bad_usage = 0;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        const char *option = argv[i], *value = argv[i + 1];
        if (strcmp(option, "--ops") == 0)
            bad_usage |= (stalledOps = parseOps(value)) < 0;
        else if (strcmp(option, "--delay-ms") == 0)
            bad_usage |= (delayMs = parseMs(value)) < 0;
        else if (strcmp(option, "--hold-first-ms") == 0)
            bad_usage |= (holdFirstMs = parseMs(value)) < 0;
        else if (strcmp(option, "--eio") == 0)
            bad_usage |= parseEio(value) < 0;
        else
            bad_usage = 1;
    }
    if (bad_usage || argc - i != 2) {
        fprintf(stderr,
                "usage: stallfs [--ops getattr,readdir,open,read] [--delay-ms N] [--hold-first-ms N]\n"
                "               [--eio SUFFIX:FROM-TO:SECONDS] SOURCE MOUNTPOINT\n"
                "SIGUSR1 stalls the --ops calls, SIGUSR2 releases them\n");
        return 2;
    }
    static char resolved[PATH_MAX];
    if (!realpath(argv[i], resolved)) {
        perror(argv[i]);
        return 1;
    }
    source = resolved;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGUSR1, &sa, NULL);
    sigaction(SIGUSR2, &sa, NULL);

    static const struct fuse_operations ops = {
        .getattr = getattrFs,
        .open = openFs,
        .read = readFs,
        .statfs = statfsFs,
        .release = releaseFs,
        .readdir = readdirFs,
        .init = initFs,
    };
    char *fuseArgv[] = {argv[0], "-f", "-o", "ro,fsname=stallfs", argv[i + 1], NULL};
    return fuse_main(5, fuseArgv, &ops, NULL);
}

/* stallfs: a FUSE file system that mirrors a folder, read-only, and whose
 * calls block on demand, as those of a network share that stops answering.
 *
 *   stallfs [--ops getattr,readdir,open,read] SOURCE MOUNTPOINT
 *
 * SIGUSR1 stalls the chosen calls (all four by default), SIGUSR2 lets them
 * go on; a stalled call waits until then. Runs in the foreground and ends on
 * SIGTERM or when unmounted. Nothing is cached by the kernel (no attribute
 * or entry cache, direct reads), so a stall is felt by the very next call. */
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

static void onSignal(int number)
{
    atomic_store(&stalled, number == SIGUSR1);
}

static void gate(int op)
{
    const struct timespec tick = {0, 10 * 1000 * 1000};
    while ((stalledOps & op) && atomic_load(&stalled))
        nanosleep(&tick, NULL);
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
    (void)path;
    gate(StallRead);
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

int main(int argc, char **argv)
{
    int i = 1;
    if (argc > 2 && strcmp(argv[1], "--ops") == 0) {
        stalledOps = parseOps(argv[2]);
        i = 3;
    }
    if (stalledOps < 0 || argc - i != 2) {
        fprintf(stderr, "usage: stallfs [--ops getattr,readdir,open,read] SOURCE MOUNTPOINT\n"
                        "SIGUSR1 stalls those calls, SIGUSR2 releases them\n");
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

/* Preloaded into the helper (LD_PRELOAD): writes to standard error, from whichever thread, what
 * happens to the files below TAVISK_WATCH_FOLDER as it happens:
 *   folder PATH    a folder made (mkdir)
 *   file PATH      a file renamed into place, which is how the engine writes its preferences
 *   synced PATH    a file or folder about to be flushed to disk (fsync, fdatasync), which every
 *                  commit of the engine's databases and every replaced file ends with
 *   removed PATH   a file unlinked
 *   released PATH  a lock file's descriptor closed, which lets its lock go
 * So a folder or file made where none may be, or written after its lock was let go, is seen
 * when it happens, not only when what is left on disk is read after the run, which a removal
 * racing the write decides by chance. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void report(const char *what, const char *path)
{
    const char *folder = getenv("TAVISK_WATCH_FOLDER");
    if (folder == NULL || path == NULL || strncmp(path, folder, strlen(folder)) != 0)
        return;
    fprintf(stderr, "[storage-watch] %s %s\n", what, path);
    fflush(stderr);
}

/* The path `fd` is open on, ended by a NUL, and its length; 0 when it cannot be read. */
enum { PATH_SIZE = 4096 };
static size_t pathOf(int fd, char path[PATH_SIZE])
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, PATH_SIZE - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return (size_t)length;
}

static void reportDescriptor(const char *what, int fd)
{
    char path[PATH_SIZE];
    if (pathOf(fd, path) > 0)
        report(what, path);
}

/* dlsym returns an object pointer: the real functions are stored through their bytes, as POSIX
 * has it, which -Wpedantic accepts. */

int mkdir(const char *path, mode_t mode)
{
    static int (*real)(const char *, mode_t);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "mkdir");
    const int result = real(path, mode);
    if (result == 0)
        report("folder", path);
    return result;
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "rename");
    const int result = real(from, to);
    if (result == 0)
        report("file", to);
    return result;
}

int unlink(const char *path)
{
    static int (*real)(const char *);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "unlink");
    const int result = real(path);
    if (result == 0)
        report("removed", path);
    return result;
}

/* Reported before the call, while the descriptor still names its file. */
int fsync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "fsync");
    reportDescriptor("synced", fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "fdatasync");
    reportDescriptor("synced", fd);
    return real(fd);
}

/* Reported after the call, once the lock is really gone; only lock files. */
int close(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "close");
    char path[PATH_SIZE];
    const size_t length = pathOf(fd, path);
    const int result = real(fd);
    if (length > 5 && strcmp(path + length - 5, ".lock") == 0)
        report("released", path);
    return result;
}

/* Preloaded into the helper (LD_PRELOAD): writes to standard error every folder made and every
 * file renamed into place below TAVISK_WATCH_FOLDER, as the calls succeed, from whichever thread.
 * The engine writes its preferences by renaming a finished temporary file over the old one, and
 * makes its folders with mkdir, so a folder or file made where none may be is seen here as it
 * happens, not only when what is left on disk is read after the run, which a removal racing the
 * write decides by chance. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static void report(const char *what, const char *path)
{
    const char *folder = getenv("TAVISK_WATCH_FOLDER");
    if (folder == NULL || path == NULL || strncmp(path, folder, strlen(folder)) != 0)
        return;
    fprintf(stderr, "[storage-watch] %s %s\n", what, path);
    fflush(stderr);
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

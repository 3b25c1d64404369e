/* Preloaded into the helper (LD_PRELOAD): writes to standard error every variable that a setenv
 * or putenv adds to the environment from just before the thread that loads the system's trust
 * module starts (the helper starts NSPR on the main thread right before it) until the load has
 * returned, and holds the load for TAVISK_WATCH_HOLD_MS before it begins. NSS and p11-kit read
 * the environment on the loading thread, and a variable added meanwhile on another thread can
 * leave such a read in freed memory: rare by chance, certain to be seen here, as the hold
 * stretches the load over the whole start-up of the engine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { BEFORE_LOAD, LOADING, LOADED };
static atomic_int stage = BEFORE_LOAD;

static void report(const char *what, const char *name, size_t length)
{
    fprintf(stderr, "[environment-watch] %s%.*s\n", what, (int)length, name);
    fflush(stderr);
}

static void checkAdded(const char *name, size_t length)
{
    if (atomic_load(&stage) != LOADING)
        return;
    char copy[256];
    if (length >= sizeof copy)
        length = sizeof copy - 1;
    memcpy(copy, name, length);
    copy[length] = '\0';
    if (getenv(copy) == NULL)
        report("added while the trust module loaded: ", name, length);
}

/* dlsym returns an object pointer: the real functions are stored through their bytes, as POSIX
 * has it, which -Wpedantic accepts. */

int setenv(const char *name, const char *value, int overwrite)
{
    static int (*real)(const char *, const char *, int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "setenv");
    checkAdded(name, strlen(name));
    return real(name, value, overwrite);
}

int putenv(char *string)
{
    static int (*real)(char *);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "putenv");
    const char *equals = strchr(string, '=');
    if (equals != NULL)
        checkAdded(string, (size_t)(equals - string));
    return real(string);
}

/* NSPR's void PR_Init(PRThreadType, PRThreadPriority, PRUintn): the first call opens the watch. */
void PR_Init(int type, int priority, unsigned maxPTDs)
{
    static void (*real)(int, int, unsigned);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "PR_Init");
    int expected = BEFORE_LOAD;
    if (atomic_compare_exchange_strong(&stage, &expected, LOADING))
        report("trust module thread about to start", "", 0);
    real(type, priority, maxPTDs);
}

/* NSS's SECMODModule *SECMOD_LoadUserModule(char *, SECMODModule *, PRBool). */
void *SECMOD_LoadUserModule(char *spec, void *parent, int recurse)
{
    static void *(*real)(char *, void *, int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "SECMOD_LoadUserModule");
    const char *hold = getenv("TAVISK_WATCH_HOLD_MS");
    const long milliseconds = hold != NULL ? atol(hold) : 0;
    const struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
    void *module = real(spec, parent, recurse);
    atomic_store(&stage, LOADED);
    report("trust module load ends", "", 0);
    return module;
}

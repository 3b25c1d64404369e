// Preload library for the latency figure: records CLOCK_MONOTONIC time stamps of
//   - each call into QWebEngineNavigationRequest::url() (the slot reading the navigation it was
//     handed; the last one before the reply is the redirect's),
//   - QWebEngineNavigationRequest::reject(),
//   - the last return from a timed condition wait on the thread that writes the reply (for the
//     helper: the command thread waking from its sign-in wait),
//   - the write(2) that carries the reply line (its bytes hold "redirect_url"),
// and, for where the start goes, of
//   - the C library's start of the program (every library loaded and initialised, main next),
//   - the application object's constructor, as it is entered and as it returns,
//   - the first call of QWebEngineProfile::defaultProfile(), which starts the engine, entered and
//     returned,
// and at exit appends "url_ns reject_ns wake_ns write_ns write_done_ns main_ns app_ns
// app_done_ns profile_ns profile_done_ns" to the file named by TAVISK_BENCH_STAMPS. On the
// measured path the stamps cost one clock read each and nothing else. Product code is untouched:
// the program's own calls into Qt and libc reach these wrappers through the dynamic linker.
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<std::int64_t> lastUrlNs{0};
std::atomic<std::int64_t> rejectNs{0};
std::atomic<std::int64_t> wakeNs{0};
std::atomic<std::int64_t> writeNs{0};
std::atomic<std::int64_t> writeDoneNs{0};
std::atomic<std::int64_t> mainNs{0};
std::atomic<std::int64_t> applicationNs{0};
std::atomic<std::int64_t> applicationDoneNs{0};
std::atomic<std::int64_t> profileNs{0};
std::atomic<std::int64_t> profileDoneNs{0};
thread_local std::int64_t lastWakeOnThisThread = 0;

std::int64_t now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

template<typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void *, size_t);

__attribute__((destructor)) void report()
{
    const char *path = std::getenv("TAVISK_BENCH_STAMPS");
    if (path == nullptr || writeNs.load() == 0)
        return;
    char text[400];
    const int length = std::snprintf(
        text, sizeof text, "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld\n",
        static_cast<long long>(lastUrlNs.load()), static_cast<long long>(rejectNs.load()),
        static_cast<long long>(wakeNs.load()), static_cast<long long>(writeNs.load()),
        static_cast<long long>(writeDoneNs.load()), static_cast<long long>(mainNs.load()),
        static_cast<long long>(applicationNs.load()),
        static_cast<long long>(applicationDoneNs.load()), static_cast<long long>(profileNs.load()),
        static_cast<long long>(profileDoneNs.load()));
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (length > 0 && next<WriteFunction>("write")(fd, text, static_cast<size_t>(length)) < 0) {
        // Nothing to do: the driver reports the missing stamps.
    }
    close(fd);
}

} // namespace

// The two members, by their mangled names; the calling convention of a member function is that
// of a free function taking `this` first.
QUrl stampedUrl(const void *request) __asm__("_ZNK27QWebEngineNavigationRequest3urlEv");
void stampedReject(void *request) __asm__("_ZN27QWebEngineNavigationRequest6rejectEv");

QUrl stampedUrl(const void *request)
{
    lastUrlNs.store(now());
    static const auto real
        = next<QUrl (*)(const void *)>("_ZNK27QWebEngineNavigationRequest3urlEv");
    return real(request);
}

void stampedReject(void *request)
{
    rejectNs.store(now());
    static const auto real = next<void (*)(void *)>("_ZN27QWebEngineNavigationRequest6rejectEv");
    real(request);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t *condition, pthread_mutex_t *mutex,
                                      clockid_t clock, const struct timespec *deadline)
{
    static const auto real
        = next<int (*)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *)>(
            "pthread_cond_clockwait");
    const int result = real(condition, mutex, clock, deadline);
    lastWakeOnThisThread = now();
    return result;
}

extern "C" int pthread_cond_timedwait(pthread_cond_t *condition, pthread_mutex_t *mutex,
                                      const struct timespec *deadline)
{
    static const auto real
        = next<int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *)>(
            "pthread_cond_timedwait");
    const int result = real(condition, mutex, deadline);
    lastWakeOnThisThread = now();
    return result;
}

extern "C" ssize_t write(int fd, const void *buffer, size_t size)
{
    static const auto real = next<WriteFunction>("write");
    if (lastUrlNs.load(std::memory_order_relaxed) == 0
        || writeNs.load(std::memory_order_relaxed) != 0 || buffer == nullptr
        || memmem(buffer, size, "redirect_url", 12) == nullptr)
        return real(fd, buffer, size);
    const std::int64_t start = now();
    const ssize_t result = real(fd, buffer, size);
    writeDoneNs.store(now());
    wakeNs.store(lastWakeOnThisThread);
    writeNs.store(start);
    return result;
}

// The start's steps. _start reaches the C library through the dynamic linker once every library
// is loaded and its initialisers have run.
using MainFunction = int (*)(int, char **, char **);
extern "C" int __libc_start_main(MainFunction main, int argc, char **argv, void (*init)(),
                                 void (*fini)(), void (*rtldFini)(), void *stackEnd)
{
    mainNs.store(now());
    static const auto real
        = next<int (*)(MainFunction, int, char **, void (*)(), void (*)(), void (*)(), void *)>(
            "__libc_start_main");
    return real(main, argc, argv, init, fini, rtldFini, stackEnd);
}

// QApplication::QApplication(int &, char **, int), the complete-object constructor both the
// helper and the floors call.
void stampedApplication(void *application, int &argc, char **argv,
                        int flags) __asm__("_ZN12QApplicationC1ERiPPci");

void stampedApplication(void *application, int &argc, char **argv, int flags)
{
    applicationNs.store(now());
    static const auto real
        = next<void (*)(void *, int &, char **, int)>("_ZN12QApplicationC1ERiPPci");
    real(application, argc, argv, flags);
    applicationDoneNs.store(now());
}

void *stampedDefaultProfile() __asm__("_ZN17QWebEngineProfile14defaultProfileEv");

void *stampedDefaultProfile()
{
    static const auto real = next<void *(*)()>("_ZN17QWebEngineProfile14defaultProfileEv");
    std::int64_t unset = 0;
    const std::int64_t entered = now();
    const bool first = profileNs.compare_exchange_strong(unset, entered);
    void *profile = real();
    if (first)
        profileDoneNs.store(now());
    return profile;
}

/*
 * Gives the command loop real descriptors and a recording GUI for unit tests. runSession puts the
 * input in one in-memory file and collects output in another, and points the command channel
 * handles at them through ChannelScope. It then runs commandLoop with FakeGui's calls under
 * runWithin's time limit, and joins the window threads before reading the output back. FakeGui
 * records posted calls under a single mutex. The onOpen behaviours act on the HelperState either
 * on the command thread or on window threads that first sleep for kWindowMoment.
 */
#include "testsupport.h"

#include "channel/commandloop.h"
#include "channel/replies.h"
#include "signin/helperstate.h"
#include "signin/redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Long enough for a window to open, short enough that the wait is already asleep.
constexpr std::chrono::milliseconds kWindowMoment{20};

// Leaving -1 behind makes a repeated call, such as closeRead followed by the destructor, do
// nothing rather than close a descriptor number that may have been reused.
void closeOnce(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

Pipe::Pipe()
{
    int fds[2];
    // No test can go on without the pipe, so failing to create it ends the process.
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::abort();
    }
    readFd = fds[0];
    writeFd = fds[1];
}

Pipe::~Pipe()
{
    closeRead();
    closeWrite();
}

void Pipe::closeRead()
{
    closeOnce(readFd);
}

void Pipe::closeWrite()
{
    closeOnce(writeFd);
}

bool Pipe::writeAll(const std::string &bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write moves `done` forward by what went through: 10 bytes with 4 written first
        // leave 6 to send from offset 4.
        const ssize_t n = ::write(writeFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero, or any error other than EINTR (such as EPIPE once the read end is closed), ends
        // the write with false.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

MemoryFile::MemoryFile(const std::string &contents)
{
    fd = ::memfd_create("tavisk-test", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // Empty contents skip the write. The offset is then rewound to 0 so that the command loop
    // reads from the start.
    if (!contents.empty()
        && ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        std::perror("write");
        std::abort();
    }
    ::lseek(fd, 0, SEEK_SET);
}

MemoryFile::~MemoryFile()
{
    closeOnce(fd);
}

std::string MemoryFile::contents() const
{
    std::string all;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread reads at an explicit offset and leaves the descriptor's own offset untouched. A
        // return of 0 marks the end of everything written.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

ChannelScope::ChannelScope(int inFd, int outFd)
{
    cmdInHandle = platform::handleFromDescriptor(inFd);
    cmdOutHandle = platform::handleFromDescriptor(outFd);
}

ChannelScope::~ChannelScope()
{
    // The MemoryFiles are destroyed right after this scope, so clearing the handles keeps later
    // code from using closed descriptors.
    cmdInHandle = nullptr;
    cmdOutHandle = nullptr;
}

void runWithin(const std::function<void()> &body, std::chrono::milliseconds limit, const char *what)
{
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread runner([&body, &finished] {
        body();
        finished.set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not end within %lld ms\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit skips destructors, so the runner thread is never destroyed while still joinable,
        // which would terminate the process.
        std::_Exit(1);
    }
    runner.join();
}

bool waitUntilInSyscall(pid_t tid, long number, std::chrono::milliseconds limit)
{
    const std::string path
        = "/proc/self/task/" + std::to_string(static_cast<long>(tid)) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        long current = -1;
        // When the thread is not in a system call, the first field is not the matching number, so
        // polling goes on every millisecond until the deadline.
        if (file >> current && current == number)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

FakeGui::FakeGui()
{
    // The lock is released before beginWindowSignIn and onOpen, because those may call
    // recordRedirectResult or startWindowThread, which take the same mutex.
    m_calls.postOpenSignInWindow = [this](HelperState *state, const SignInPage &page) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.emplace_back("open");
            m_pages.push_back(page);
        }
        if (beginsSignIns)
            beginWindowSignIn(*state, page.number, page.redirectUri, page.silent);
        if (onOpen)
            onOpen(*state, page);
    };
    m_calls.postHideSignInWindow = [this](HelperState *) { record("hide"); };
    m_calls.postQuitApplication = [this](HelperState *) { record("quit"); };
}

FakeGui::~FakeGui()
{
    joinWindowThreads();
}

void FakeGui::startWindowThread(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowThreads.emplace_back(std::move(body));
}

void FakeGui::joinWindowThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joining outside the lock lets a window thread still call recordRedirectResult without
        // deadlocking.
        threads.swap(m_windowThreads);
    }
    for (std::thread &thread : threads)
        thread.join();
}

std::vector<std::string> FakeGui::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<SignInPage> FakeGui::pages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pages;
}

std::vector<bool> FakeGui::redirectResults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_redirectResults;
}

void FakeGui::recordRedirectResult(bool completed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_redirectResults.push_back(completed);
}

void FakeGui::record(const char *event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.emplace_back(event);
}

std::function<void(HelperState &, const SignInPage &)> offerRedirectLater(FakeGui &gui,
                                                                          std::string url)
{
    return [&gui, url](HelperState &state, const SignInPage &) {
        // gui and state are captured by reference. They stay valid because runSession joins the
        // window threads before it returns.
        gui.startWindowThread([&gui, &state, url] {
            std::this_thread::sleep_for(kWindowMoment);
            gui.recordRedirectResult(tryCompleteRedirect(state, url));
        });
    };
}

std::function<void(HelperState &, const SignInPage &)> offerRedirectAtOnce(FakeGui &gui,
                                                                           std::string url)
{
    return [&gui, url](HelperState &state, const SignInPage &) {
        gui.recordRedirectResult(tryCompleteRedirect(state, url));
    };
}

std::function<void(HelperState &, const SignInPage &)> closeLater(FakeGui &gui)
{
    return [&gui](HelperState &state, const SignInPage &) {
        gui.startWindowThread([&state] {
            std::this_thread::sleep_for(kWindowMoment);
            // The navigation is ended as a cancellation under the state's own mutex, as the
            // command thread's wait expects.
            std::lock_guard<std::mutex> lock(state.mutex);
            state.completeNavigation(false, std::string(), "user_cancelled");
        });
    };
}

std::string runSession(const std::string &input, HelperState &state, FakeGui &gui)
{
    MemoryFile in(input);
    MemoryFile out;
    // The files are declared before this scope, so the handles are cleared before the files close.
    ChannelScope channels(in.fd, out.fd);
    runWithin([&state, &gui] { commandLoop(&state, gui.calls()); }, std::chrono::seconds(20),
              "commandLoop");
    gui.joinWindowThreads();
    return out.contents();
}

} // namespace testsupport

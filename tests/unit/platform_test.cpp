// The runtime layer: importing a channel handle from its argument, reading and writing through
// signals and closed pipes, and the two string services redirect recognition relies on.
#include "platform/handles.h"
#include "platform/strings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using testsupport::Pipe;

namespace {

// A failed import may come back as either null or INVALID_HANDLE_VALUE, so both count as failure.
bool importFailed(HANDLE handle)
{
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// Replaces every "{fd}" with `fd` and every "{closed}" with `closed`.
std::string substitute(std::string text, int fd, int closed)
{
    // Example: substitute("--cmdInFd=000{fd}", 5, 6) gives "--cmdInFd=0005".
    for (const auto &[marker, value] : {std::pair<std::string, int>{"{fd}", fd},
                                        std::pair<std::string, int>{"{closed}", closed}}) {
        for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), std::to_string(value));
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Importing a handle

struct ImportCase {
    const char *name;
    const char *argument; // "{fd}": an open descriptor, "{closed}": one that was just closed
    const char *pattern;
    bool imported;
};

class ImportHandle : public testing::TestWithParam<ImportCase>
{
};

TEST_P(ImportHandle, AcceptsOnlyAWholeDecimalOpenDescriptor)
{
    const ImportCase &c = GetParam();
    // fd is a fresh open descriptor. `closed` is a number that was open a moment ago and is closed
    // before the call.
    const int fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    const int closed = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(closed, 0);
    ::close(closed);

    const std::string argument = substitute(c.argument, fd, closed);
    // The pattern's "{}" marks where the decimal number goes. The text before it must match
    // exactly, at the start and in the same letter case.
    const HANDLE handle = selvo_importHandleFromString(argument.c_str(), c.pattern);
    if (c.imported) {
        ASSERT_FALSE(importFailed(handle)) << argument;
        // The handle wraps the same descriptor number, not a duplicate.
        EXPECT_EQ(descriptorOf(handle), fd);
    } else {
        EXPECT_TRUE(importFailed(handle)) << argument;
    }
    ::close(fd);
}

// Traced rows: leading zeros are accepted, so "000{fd}" reads as fd. Any sign, space, hex prefix
// or trailing character is refused. So is 2147483648, one above INT_MAX, and any longer overflow.
// A well-formed number naming a closed descriptor is refused too.
const ImportCase kImportCases[] = {
    {"ValidIn", "--cmdInFd={fd}", "--cmdInFd={}", true},
    {"ValidOut", "--cmdOutFd={fd}", "--cmdOutFd={}", true},
    {"LeadingZeros", "--cmdInFd=000{fd}", "--cmdInFd={}", true},
    {"PrefixAlone", "--cmdInFd=", "--cmdInFd={}", false},
    {"NonDigits", "--cmdInFd=abc", "--cmdInFd={}", false},
    {"DigitsThenLetters", "--cmdInFd={fd}x", "--cmdInFd={}", false},
    {"Hexadecimal", "--cmdInFd=0x{fd}", "--cmdInFd={}", false},
    {"PlusSign", "--cmdInFd=+{fd}", "--cmdInFd={}", false},
    {"MinusSign", "--cmdInFd=-{fd}", "--cmdInFd={}", false},
    {"MinusOne", "--cmdInFd=-1", "--cmdInFd={}", false},
    {"LeadingSpace", "--cmdInFd= {fd}", "--cmdInFd={}", false},
    {"TrailingSpace", "--cmdInFd={fd} ", "--cmdInFd={}", false},
    {"Overflow", "--cmdInFd=99999999999999999999999", "--cmdInFd={}", false},
    {"JustAboveIntMax", "--cmdInFd=2147483648", "--cmdInFd={}", false},
    {"ClosedDescriptor", "--cmdInFd={closed}", "--cmdInFd={}", false},
    {"OtherChannelsPrefix", "--cmdOutFd={fd}", "--cmdInFd={}", false},
    {"OtherLetterCase", "--cmdinfd={fd}", "--cmdInFd={}", false},
    {"PrefixNotAtStart", "x--cmdInFd={fd}", "--cmdInFd={}", false},
    {"NoEqualsSign", "--cmdInFd{fd}", "--cmdInFd={}", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ImportHandle, testing::ValuesIn(kImportCases),
                         [](const testing::TestParamInfo<ImportCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ImportHandleCloseOnExec, ImportMarksTheDescriptorCloseOnExec)
{
    // A process the helper starts must not inherit a channel and keep it open.
    const int fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // open() without O_CLOEXEC leaves the flag clear, so the later check shows that the import set
    // it.
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    const std::string argument = "--cmdOutFd=" + std::to_string(fd);
    const HANDLE handle = selvo_importHandleFromString(argument.c_str(), "--cmdOutFd={}");
    ASSERT_FALSE(importFailed(handle));
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(CloseHandle(handle), 0);
    // fcntl on a descriptor that is no longer open returns -1.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "CloseHandle closes the descriptor";
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

TEST(WriteFile, ToAPipeWithoutReaderFailsAndLeavesNoSigpipe)
{
    // At its default disposition SIGPIPE would kill the process: the write must fail instead.
    struct sigaction previous {
    };
    struct sigaction byDefault {
    };
    // The default action is restored and SIGPIPE unblocked in this thread. A SIGPIPE raised by the
    // write would then kill the test or show as pending, rather than being hidden by an inherited
    // disposition or mask.
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr), 0);

    Pipe pipe;
    pipe.closeRead();
    // written starts nonzero, so the check shows that WriteFile sets it to 0 on failure.
    DWORD written = 12345;
    const BOOL ok = WriteFile(handleFromDescriptor(pipe.writeFd), "hello\n", 6, &written, nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(written, 0u);

    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    // After the call, no SIGPIPE may be pending, and SIGPIPE must still be unblocked, as it was
    // set above.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the signal mask was not restored";

    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(WriteFile, ReportsTheBytesWritten)
{
    Pipe pipe;
    DWORD written = 0;
    ASSERT_NE(WriteFile(handleFromDescriptor(pipe.writeFd), "abc", 3, &written, nullptr), 0);
    EXPECT_EQ(written, 3u);
    // A zeroed buffer of four leaves the three bytes read NUL-terminated for EXPECT_STREQ.
    char buffer[4] = {};
    ASSERT_EQ(::read(pipe.readFd, buffer, 3), 3);
    EXPECT_STREQ(buffer, "abc");
}

// Counts handler runs, so the test knows each SIGUSR1 reached the reader.
std::atomic<int> g_interruptions{0};

void countInterruption(int)
{
    g_interruptions.fetch_add(1);
}

TEST(ReadFile, RetriesAReadThatASignalInterrupted)
{
    // Without SA_RESTART a signal makes read() fail with EINTR; that is not the end of input.
    struct sigaction previous {
    };
    struct sigaction interrupting {
    };
    interrupting.sa_handler = countInterruption;
    sigemptyset(&interrupting.sa_mask);
    interrupting.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &previous), 0);
    g_interruptions = 0;

    Pipe pipe;
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> returned{false};
    BOOL ok = 0;
    DWORD count = 0;
    char buffer[16] = {};
    pthread_t reader{};
    std::thread readerThread([&] {
        // The kernel thread id lets waitUntilInSyscall see when the reader is blocked inside read.
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        ok = ReadFile(handleFromDescriptor(pipe.readFd), buffer, sizeof buffer, &count, nullptr);
        returned = true;
    });
    // pthread_kill needs the pthread handle to aim the signal at the reader thread rather than at
    // the whole process.
    reader = readerThread.native_handle();
    while (readerTid == 0)
        std::this_thread::yield();

    ASSERT_TRUE(testsupport::waitUntilInSyscall(readerTid, SYS_read, std::chrono::seconds(5)))
        << "the reader never blocked in read()";
    // Sends up to five signals, each once the reader is back in read, and stops early if ReadFile
    // has returned.
    for (int i = 0; i < 5 && !returned; ++i) {
        const int before = g_interruptions;
        ::pthread_kill(reader, SIGUSR1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits up to 5 s for the handler to run before moving on.
        while (g_interruptions == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        // Back in read() after the handler ran, unless ReadFile gave up.
        testsupport::waitUntilInSyscall(readerTid, SYS_read, std::chrono::milliseconds(200));
    }
    EXPECT_GE(g_interruptions.load(), 1);
    EXPECT_FALSE(returned.load()) << "ReadFile returned before any data was written";

    // Only now is there data, so a ReadFile that survived the interruptions returns these four
    // bytes.
    ASSERT_TRUE(pipe.writeAll("data"));
    readerThread.join();
    EXPECT_NE(ok, 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, count), "data");

    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ReadFile, EndOfInputIsSuccessWithZeroBytes)
{
    Pipe pipe;
    pipe.closeWrite();
    char buffer[8];
    // count starts at 99, so the check shows it is set to 0 at end of input.
    DWORD count = 99;
    EXPECT_NE(ReadFile(handleFromDescriptor(pipe.readFd), buffer, sizeof buffer, &count, nullptr),
              0);
    EXPECT_EQ(count, 0u);
}

// A client may hand over non-blocking channels: a read that finds nothing yet is not the end of
// input, and a full out-channel must not cut a reply short.
TEST(NonBlockingChannel, ReadWaitsForInput)
{
    Pipe pipe;
    // Only the read end is non-blocking. The writer sleeps 100 ms, so ReadFile first finds the
    // pipe empty.
    ASSERT_EQ(::fcntl(pipe.readFd, F_SETFL, O_NONBLOCK), 0);
    std::thread writer([&pipe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe.writeAll("late");
    });
    char buffer[8] = {};
    DWORD count = 0;
    const BOOL ok
        = ReadFile(handleFromDescriptor(pipe.readFd), buffer, sizeof buffer, &count, nullptr);
    writer.join();
    EXPECT_NE(ok, 0);
    EXPECT_EQ(std::string(buffer, count), "late");
}

TEST(NonBlockingChannel, ReadStillSeesTheEndOfInput)
{
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.readFd, F_SETFL, O_NONBLOCK), 0);
    std::thread closer([&pipe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.closeWrite();
    });
    char buffer[8];
    DWORD count = 99;
    EXPECT_NE(ReadFile(handleFromDescriptor(pipe.readFd), buffer, sizeof buffer, &count, nullptr),
              0);
    closer.join();
    // Success with zero bytes, as in the blocking case.
    EXPECT_EQ(count, 0u);
}

TEST(NonBlockingChannel, WriteToAFullPipeWaitsForRoom)
{
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.writeFd, F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    // filled counts the bytes already in the pipe when the last write fails.
    for (ssize_t n; (n = ::write(pipe.writeFd, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    // The last write must have failed because the pipe was full, not for some other reason.
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    std::string drained;
    std::thread reader([&] {
        // The reader waits 100 ms, then drains until it has the filler plus five bytes, or the
        // pipe reports end or error.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char chunk[65536];
        for (ssize_t n;
             drained.size() < filled + 5 && (n = ::read(pipe.readFd, chunk, sizeof chunk)) > 0;)
            drained.append(chunk, static_cast<std::size_t>(n));
    });
    DWORD written = 0;
    // The pipe is still full when this call starts, so it must wait for the reader to make room
    // and still write all five bytes.
    const BOOL ok = WriteFile(handleFromDescriptor(pipe.writeFd), "tail\n", 5, &written, nullptr);
    // A write that gave up must end the reader's wait too.
    pipe.closeWrite();
    reader.join();
    EXPECT_NE(ok, 0);
    EXPECT_EQ(written, 5u);
    // The five bytes follow the filler directly, in order.
    EXPECT_EQ(drained.substr(filled), "tail\n");
}

TEST(ChannelDirection, FollowsHowTheDescriptorWasOpened)
{
    Pipe pipe;
    // A pipe end works in one direction only; a socket works in both.
    EXPECT_TRUE(canRead(handleFromDescriptor(pipe.readFd)));
    EXPECT_FALSE(canWrite(handleFromDescriptor(pipe.readFd)));
    EXPECT_FALSE(canRead(handleFromDescriptor(pipe.writeFd)));
    EXPECT_TRUE(canWrite(handleFromDescriptor(pipe.writeFd)));

    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    EXPECT_TRUE(canRead(handleFromDescriptor(sockets[0])));
    EXPECT_TRUE(canWrite(handleFromDescriptor(sockets[0])));
    ::close(sockets[0]);
    ::close(sockets[1]);

    // A path-only descriptor can do neither; a closed one neither.
    const int pathOnly = ::open("/", O_PATH);
    ASSERT_GE(pathOnly, 0);
    EXPECT_FALSE(canRead(handleFromDescriptor(pathOnly)));
    EXPECT_FALSE(canWrite(handleFromDescriptor(pathOnly)));
    ::close(pathOnly);
    // The number now names no open descriptor, and both checks still answer false.
    EXPECT_FALSE(canRead(handleFromDescriptor(pathOnly)));
    EXPECT_FALSE(canWrite(handleFromDescriptor(pathOnly)));
}

// ---------------------------------------------------------------------------------------------
// Percent-decoding

struct DecodeCase {
    const char *name;
    std::string text;
    std::size_t length;  // bytes of `text` handed over
    std::string decoded; // up to the first NUL of the result
};

// Builds a row that hands over the whole text. Rows with a shorter length are written out as
// DecodeCase directly.
DecodeCase decodeCase(const char *name, std::string text, std::string decoded)
{
    const std::size_t length = text.size();
    return {name, std::move(text), length, std::move(decoded)};
}

class UrlDecode : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(UrlDecode, DecodesWellFormedEscapesOnly)
{
    const DecodeCase &c = GetParam();
    // The result is heap memory that the caller owns and releases with free.
    std::unique_ptr<char, decltype(&std::free)> result(
        selvo_str_url_decode(c.text.data(), c.length), &std::free);
    ASSERT_NE(result, nullptr);
    // std::string(char*) stops at the first NUL, so only the part before it is compared.
    EXPECT_EQ(std::string(result.get()), c.decoded);
}

// Traced rows: only "%" followed by two hex digits, in either case, is decoded, and "+" stays "+".
// A "%" not followed by two hex digits is copied as is, so "%%41" gives "%A". The length bounds
// the input even in the middle of an escape, so "ab%41" with length 4 gives "ab%4".
const DecodeCase kDecodeCases[] = {
    decodeCase("Empty", "", ""),
    decodeCase("Plain", "app://auth/done?code=1", "app://auth/done?code=1"),
    decodeCase("Space", "a%20b", "a b"),
    decodeCase("PlusKept", "a+b", "a+b"),
    decodeCase("LowercaseHex", "app:%2f%2fauth", "app://auth"),
    decodeCase("UppercaseHex", "app:%2F%2Fauth", "app://auth"),
    decodeCase("MixedCaseHex", "%4a%4B", "JK"),
    decodeCase("MultiByteUtf8", "%C3%BC", "\xc3\xbc"),
    decodeCase("NotHex", "%zz1", "%zz1"),
    decodeCase("HalfHex", "%4g", "%4g"),
    decodeCase("PercentThenEscape", "%%41", "%A"),
    decodeCase("TruncatedAtEnd", "ab%4", "ab%4"),
    decodeCase("LonePercentAtEnd", "ab%", "ab%"),
    decodeCase("EscapeAtVeryEnd", "ab%41", "abA"),
    decodeCase("NulEndsTheText", "app%00://auth", "app"),
    DecodeCase{"StopsAtTheLength", "abc%41", 3, "abc"},
    DecodeCase{"EscapeCutByTheLength", "ab%41", 4, "ab%4"},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlDecode, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(UrlDecodeNul, KeepsDecodingAfterANul)
{
    const std::string text = "a%00b";
    std::unique_ptr<char, decltype(&std::free)> result(
        selvo_str_url_decode(text.data(), text.size()), &std::free);
    ASSERT_NE(result, nullptr);
    // Compares three bytes, so the NUL and the "b" after it show that decoding went on past "%00".
    EXPECT_EQ(std::string(result.get(), 3), std::string("a\0b", 3));
}

// ---------------------------------------------------------------------------------------------
// Bounded comparison without regard to case

struct CompareCase {
    const char *name;
    const char *a;
    const char *b;
    std::size_t count;
    bool equal;
};

class Strnicmp : public testing::TestWithParam<CompareCase>
{
};

TEST_P(Strnicmp, FoldsAsciiLettersWithinTheCount)
{
    const CompareCase &c = GetParam();
    // Checked both ways round, so an order-dependent result fails too.
    EXPECT_EQ(_strnicmp(c.a, c.b, c.count) == 0, c.equal);
    EXPECT_EQ(_strnicmp(c.b, c.a, c.count) == 0, c.equal) << "not symmetric";
}

// Traced rows: only bytes up to count are compared. Two strings that both end before count compare
// equal, but a shorter string that otherwise matches is not equal.
const CompareCase kCompareCases[] = {
    {"SameText", "app://auth", "app://auth", 10, true},
    {"OtherCase", "APP://Auth/DONE", "app://auth/done", 15, true},
    {"DifferentLetter", "app://auth", "app://autx", 10, false},
    {"DifferenceBeyondCount", "app://authX", "APP://AUTHy", 10, true},
    {"CountZero", "a", "b", 0, true},
    {"ShorterString", "app", "app://", 6, false},
    {"BothEndBeforeCount", "app", "APP", 50, true},
    // '[' and '{', '@' and '`' differ in the same bit as letter case but are not letters.
    {"BracketIsNotALetter", "[", "{", 1, false},
    {"AtIsNotALetter", "@", "`", 1, false},
    // Only ASCII is folded: U+00C4 and U+00E4 in UTF-8 stay different.
    {"NonAsciiNotFolded", "\xc3\x84", "\xc3\xa4", 2, false},
};

INSTANTIATE_TEST_SUITE_P(Table, Strnicmp, testing::ValuesIn(kCompareCases),
                         [](const testing::TestParamInfo<CompareCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(StrnicmpOrder, GivesTheSignOfTheFirstDifference)
{
    // The sign comes from the first byte that differs after folding. A string that ends first
    // sorts lower.
    EXPECT_LT(_strnicmp("abc", "ABD", 3), 0);
    EXPECT_GT(_strnicmp("ABD", "abc", 3), 0);
    EXPECT_LT(_strnicmp("ab", "abc", 3), 0);
}

} // namespace

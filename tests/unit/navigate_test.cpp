// The navigate request through the command loop, with a stand-in for the sign-in window: every
// way a sign-in ends, the time limit, what the window is asked to show, and the ordering of the
// lines that arrive while a sign-in waits.
#include "channel/commandloop.h"
#include "channel/navigaterequest.h"
#include "channel/replies.h"
#include "signin/helperstate.h"
#include "signin/loadfailure.h"
#include "signin/redirect.h"
#include "signin/silentsignin.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::FakeGui;
using testsupport::MemoryFile;
using testsupport::runSession;

namespace {

// The fake GUI's event log for one finished sign-in: the window opened, then hidden when the
// request ended, and the GUI told to quit once at the end of the session.
const std::vector<std::string> kOpenHideQuit{"open", "hide", "quit"};

TEST(NavigateSession, ARedirectWithoutErrorAnswersOkWithTheWholeUrl)
{
    HelperState state;
    FakeGui gui;
    // offerRedirectLater delivers the redirect after the wait has begun. The reply carries the
    // whole URL, query and fragment included, not just the redirect URI it matched.
    gui.onOpen = testsupport::offerRedirectLater(gui, "app://auth/done?code=42&state=x#frag");
    EXPECT_EQ(
        runSession(
            R"({"id":5,"method":"navigate","params":{"url":"https://idp.example/authorize","redirect_uri":"app://auth/done","title":"Sign in"}}
)",
            state, gui),
        R"({"id":5,"jsonrpc":"2.0","result":{"redirect_url":"app://auth/done?code=42&state=x#frag","status":"ok"}}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
    // One redirect was offered, and tryCompleteRedirect accepted it.
    EXPECT_EQ(gui.redirectResults(), std::vector<bool>{true});
    // Once the reply is out, the wait pointer is cleared.
    EXPECT_EQ(state.activeWait, nullptr);
    EXPECT_EQ(state.redirectUri, "app://auth/done") << "kept after the request";
}

TEST(NavigateSession, AFormPostedToTheRedirectUriComesWithTheUrl)
{
    // A name sent twice keeps its last value; a redirect with no form has no "form" member
    // (the test above).
    HelperState state;
    FakeGui gui;
    // The form goes straight to tryCompleteRedirect. The reply lists its members in key order, and
    // "a b+c" passes through with no decoding.
    gui.onOpen = [&gui](HelperState &state, const SignInPage &) {
        gui.recordRedirectResult(
            tryCompleteRedirect(state, "app://auth/done",
                                FormFields{{"state", "x"}, {"code", "a b+c"}, {"state", "y"}}));
    };
    EXPECT_EQ(
        runSession(R"({"id":7,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
)",
                   state, gui),
        R"({"id":7,"jsonrpc":"2.0","result":{"form":{"code":"a b+c","state":"y"},"redirect_url":"app://auth/done","status":"ok"}}
)");
}

TEST(NavigateSession, AWaitCompletedBeforeTheWaitStartsEndsAtOnce)
{
    // No time limit given: if the completion were missed the request would wait 180 s.
    HelperState state;
    FakeGui gui;
    // The redirect is offered inside onOpen, before handleNavigate begins waiting. It differs from
    // the redirect URI only in letter case yet still matches, and the reply keeps the URL exactly
    // as offered.
    gui.onOpen = testsupport::offerRedirectAtOnce(gui, "APP://Auth/DONE?code=1");
    EXPECT_EQ(
        runSession(R"({"id":6,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
)",
                   state, gui),
        R"({"id":6,"jsonrpc":"2.0","result":{"redirect_url":"APP://Auth/DONE?code=1","status":"ok"}}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
}

TEST(NavigateSession, AProviderErrorIsAnsweredWithItsText)
{
    HelperState state;
    FakeGui gui;
    gui.onOpen = testsupport::offerRedirectLater(
        gui, "app://auth/done?error=access_denied&error_subcode=cancel");
    // The message joins the error and error_subcode values with ": ".
    EXPECT_EQ(runSession(R"({"id":8,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
)",
                         state, gui),
              R"({"error":{"code":1,"message":"access_denied: cancel"},"id":8,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
}

TEST(NavigateSession, AnErrorWithAnEmptyTextIsAnsweredAsUserCancelled)
{
    HelperState state;
    FakeGui gui;
    // The redirect is still accepted, as the single true shows, yet the reply is user_cancelled
    // rather than an error text.
    gui.onOpen = testsupport::offerRedirectLater(gui, "app://auth/done?error==");
    EXPECT_EQ(runSession(R"({"id":9,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
)",
                         state, gui),
              R"({"error":{"code":1,"message":"user_cancelled"},"id":9,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(gui.redirectResults(), std::vector<bool>{true});
}

TEST(NavigateSession, ClosingTheWindowIsAnsweredAsUserCancelled)
{
    HelperState state;
    FakeGui gui;
    // No redirect comes at all: closeLater ends the sign-in by closing the window. The request has
    // no params and is still answered.
    gui.onOpen = testsupport::closeLater(gui);
    EXPECT_EQ(runSession(R"({"id":10,"method":"navigate"}
)",
                         state, gui),
              R"({"error":{"code":1,"message":"user_cancelled"},"id":10,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
}

TEST(NavigateSession, TheTimeLimitEndsTheWaitAndALateRedirectIsRefused)
{
    HelperState state;
    FakeGui gui;
    // Nothing is offered, so only the 50 ms limit can end the wait.
    EXPECT_EQ(
        runSession(
            R"({"id":11,"method":"navigate","params":{"redirect_uri":"app://auth/done","timeout_ms":50}}
)",
            state, gui),
        R"({"error":{"code":1,"message":"timeout"},"id":11,"jsonrpc":"2.0"}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
    EXPECT_EQ(state.activeWait, nullptr) << "the timed-out wait was withdrawn";
    // After the timeout, a redirect to the same URI is recognised as Stale and tryCompleteRedirect
    // refuses it.
    EXPECT_FALSE(tryCompleteRedirect(state, "app://auth/done?code=late"));
    EXPECT_EQ(recogniseRedirect(state, "app://auth/done?code=late"), RedirectMatch::Stale);
}

TEST(NavigateSession, ACancelLineAfterNavigateWaitsForTheReplyAndChangesNothing)
{
    // Both lines arrive in one read; the cancel is handled only after the sign-in has ended.
    HelperState state;
    FakeGui gui;
    gui.onOpen = testsupport::offerRedirectLater(gui, "app://auth/done?code=7");
    // The cancel gets no reply line; the shutdown reply follows the navigate's reply.
    EXPECT_EQ(
        runSession(R"({"id":1,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
{"id":2,"method":"cancel"}
{"id":3,"method":"shutdown"}
)",
                   state, gui),
        R"({"id":1,"jsonrpc":"2.0","result":{"redirect_url":"app://auth/done?code=7","status":"ok"}}
{"id":3,"jsonrpc":"2.0","result":null}
)");
    EXPECT_EQ(gui.events(), kOpenHideQuit);
}

TEST(NavigateSession, TwoNavigatesInARowAreBothAnsweredInOrder)
{
    HelperState state;
    FakeGui gui;
    int opened = 0;
    // Each open appends "?n=" and the open count to the page URL, so the replies show which
    // opening answered which request.
    gui.onOpen = [&gui, &opened](HelperState &s, const SignInPage &page) {
        ++opened;
        const std::string url = page.url.toString().toStdString() + "?n=" + std::to_string(opened);
        testsupport::offerRedirectLater(gui, url)(s, page);
    };
    EXPECT_EQ(
        runSession(
            R"({"id":1,"method":"navigate","params":{"url":"app://one/","redirect_uri":"app://one/"}}
{"id":2,"method":"navigate","params":{"url":"app://two/","redirect_uri":"app://two/"}}
)",
            state, gui),
        R"({"id":1,"jsonrpc":"2.0","result":{"redirect_url":"app://one/?n=1","status":"ok"}}
{"id":2,"jsonrpc":"2.0","result":{"redirect_url":"app://two/?n=2","status":"ok"}}
)");
    // The window opens and hides for each request before the next one opens, and quit comes once,
    // at the end.
    EXPECT_EQ(gui.events(), (std::vector<std::string>{"open", "hide", "open", "hide", "quit"}));
    EXPECT_EQ(state.redirectUri, "app://two/");
}

TEST(NavigateSession, AnEarlierPageEndsNothingBeforeTheWindowBeginsTheNextSignIn)
{
    // The first sign-in runs out of time as its page reaches the redirect URI; the client asks
    // again at once, and the GUI thread has not yet dropped that page when the second request
    // is accepted. Its late redirect is refused, whether or not the second request names the
    // same redirect URI, and neither it nor a failed load of that page ends the second sign-in.
    for (const std::string secondRedirectUri : {"app://auth/done", "app://other/done"}) {
        SCOPED_TRACE(secondRedirectUri);
        HelperState state;
        FakeGui gui;
        // With beginsSignIns off, the fake GUI does not begin sign-ins itself. The lambda calls
        // beginWindowSignIn at the exact point under test.
        gui.beginsSignIns = false;
        int opened = 0;
        RedirectMatch lateRedirect = RedirectMatch::None;
        // Both start at the failing value, so the checks fail if the second open never happens.
        bool lateFailureEnded = true;
        gui.onOpen = [&](HelperState &s, const SignInPage &page) {
            if (++opened == 1) {
                beginWindowSignIn(s, page.number, page.redirectUri, page.silent);
                return;
            }
            // Before beginWindowSignIn runs for the second page, the first page's redirect and a
            // load failure are tried. The redirect must be Stale, and the failure must end
            // nothing.
            lateRedirect = recogniseRedirect(s, "app://auth/done?code=first");
            lateFailureEnded = endSignInWithLoadFailure(s, LoadFailure{});
            beginWindowSignIn(s, page.number, page.redirectUri, page.silent);
            testsupport::offerRedirectLater(gui, secondRedirectUri + "?code=second")(s, page);
        };
        EXPECT_EQ(
            runSession(
                R"({"id":1,"method":"navigate","params":{"redirect_uri":"app://auth/done","timeout_ms":50}}
{"id":2,"method":"navigate","params":{"redirect_uri":")"
                    + secondRedirectUri + R"("}}
)",
                state, gui),
            R"({"error":{"code":1,"message":"timeout"},"id":1,"jsonrpc":"2.0"}
{"id":2,"jsonrpc":"2.0","result":{"redirect_url":")"
                + secondRedirectUri + R"(?code=second","status":"ok"}}
)");
        EXPECT_EQ(lateRedirect, RedirectMatch::Stale) << "a redirect with a live code was let load";
        EXPECT_FALSE(lateFailureEnded);
    }
}

TEST(NavigateSession, ASilentSignInsPageStaysSilentUntilTheWindowBeginsTheNextSignIn)
{
    // A silent sign-in ends as its page asks for a person; the client asks again at once
    // without "silent", as it is told to, and the GUI thread has not yet dropped the silent
    // page when that request is accepted. What the silent page asks on its way out is still
    // declined unseen; once the window has begun the shown sign-in, its page may ask.
    HelperState state;
    FakeGui gui;
    gui.beginsSignIns = false;
    int opened = 0;
    // Both flags start at the opposite of the expected result.
    bool silentPageMayAsk = true;
    bool shownPageMayAsk = false;
    gui.onOpen = [&](HelperState &s, const SignInPage &page) {
        if (++opened == 1) {
            beginWindowSignIn(s, page.number, page.redirectUri, page.silent);
            // The silent sign-in ends on "dialog", which becomes the reason in request 1's
            // interaction_required error.
            endSilentSignIn(s, "dialog");
            return;
        }
        // A true return from endSilentSignIn is read as a refusal to let the page ask. Before the
        // shown sign-in begins, the silent page's "popup" is still refused; after
        // beginWindowSignIn, the same call is not.
        silentPageMayAsk = !endSilentSignIn(s, "popup");
        beginWindowSignIn(s, page.number, page.redirectUri, page.silent);
        shownPageMayAsk = !endSilentSignIn(s, "popup");
        testsupport::closeLater(gui)(s, page);
    };
    EXPECT_EQ(
        runSession(
            R"({"id":1,"method":"navigate","params":{"redirect_uri":"app://auth/done","silent":true}}
{"id":2,"method":"navigate","params":{"redirect_uri":"app://auth/done"}}
)",
            state, gui),
        R"({"error":{"code":1,"data":{"reason":"dialog"},"message":"interaction_required"},"id":1,"jsonrpc":"2.0"}
{"error":{"code":1,"message":"user_cancelled"},"id":2,"jsonrpc":"2.0"}
)");
    EXPECT_FALSE(silentPageMayAsk) << "the silent sign-in's page was let show a window";
    EXPECT_TRUE(shownPageMayAsk);
}

TEST(NavigateSession, TheWindowIsAskedForTitleUrlUserAgentActivationTokenAndParent)
{
    HelperState state;
    FakeGui gui;
    gui.onOpen = testsupport::closeLater(gui);
    // Request 1 gives every field in its expected type. Request 2 gives each field a wrong type or
    // null, and request 3's params are not an object. All three still open a window.
    runSession(
        R"({"id":1,"method":"navigate","params":{"title":"Anmelden \u00fcber \u2603","url":"https://idp.example/a b?x=%zz","redirect_uri":"app://auth/done","user_agent":"TestAgent/2.0","activation_token":"sway-1_TIME42","parent_window":"x11:4a0000c"}}
{"id":2,"method":"navigate","params":{"title":7,"url":null,"user_agent":"","activation_token":42,"parent_window":77594636}}
{"id":3,"method":"navigate","params":"not an object"}
)",
        state, gui);
    const std::vector<SignInPage> pages = gui.pages();
    ASSERT_EQ(pages.size(), 3u);

    EXPECT_EQ(pages[0].title,
              QString::fromUtf8("Anmelden \xc3\xbc"
                                "ber \xe2\x98\x83"));
    // Parsed in tolerant mode, the space and the bad "%zz" escape do not make the URL invalid.
    EXPECT_EQ(pages[0].url,
              QUrl(QStringLiteral("https://idp.example/a b?x=%zz"), QUrl::TolerantMode));
    EXPECT_TRUE(pages[0].url.isValid()) << "tolerant parsing keeps a URL with a space";
    EXPECT_EQ(pages[0].url.host(), QStringLiteral("idp.example"));
    EXPECT_EQ(pages[0].userAgent, "TestAgent/2.0");
    EXPECT_EQ(pages[0].activationToken, "sway-1_TIME42");
    EXPECT_EQ(pages[0].parent.system, ParentHandle::System::X11);
    // "x11:4a0000c" is read as an X11 window whose id is written in hexadecimal.
    EXPECT_EQ(pages[0].parent.x11Window, 0x4a0000cu);

    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        // For requests 2 and 3, every field falls back to empty or none.
        EXPECT_TRUE(pages[i].title.isEmpty());
        EXPECT_TRUE(pages[i].url.isEmpty());
        EXPECT_EQ(pages[i].userAgent, "") << "empty: the engine's default user agent";
        EXPECT_EQ(pages[i].activationToken, "") << "a token of another type is no token";
        EXPECT_EQ(pages[i].parent.system, ParentHandle::System::None)
            << "a parent of another type is no parent";
    }
}

// ---------------------------------------------------------------------------------------------
// The time limit

struct TimeoutCase {
    const char *name;
    const char *params;
    // `milliseconds` is what navigateTimeoutMs should return for `params`.
    std::uint32_t milliseconds;
};

class NavigateTimeout : public testing::TestWithParam<TimeoutCase>
{
};

TEST_P(NavigateTimeout, IsTheTruncatedNumberKeptToItsLow32Bits)
{
    const QJsonObject params = QJsonDocument::fromJson(GetParam().params).object();
    EXPECT_EQ(navigateTimeoutMs(params), GetParam().milliseconds);
}

// Traced rows: a number is truncated toward zero and kept to its low 32 bits, so -1 gives
// 4294967295 and 4294967301 gives 5. A zero result, from 0, 0.9, 2^32 or -2^32, falls back to the
// 180000 default. So does any non-number, and any value too large to convert, such as 1e300 or
// 2^63.
const TimeoutCase kTimeoutCases[] = {
    {"Absent", R"({})", 180000},
    {"Zero", R"({"timeout_ms":0})", 180000},
    {"BelowOne", R"({"timeout_ms":0.9})", 180000},
    {"Fraction", R"({"timeout_ms":1500.7})", 1500},
    {"Whole", R"({"timeout_ms":50})", 50},
    {"DigitString", R"({"timeout_ms":"1500"})", 180000},
    {"Boolean", R"({"timeout_ms":true})", 180000},
    {"Null", R"({"timeout_ms":null})", 180000},
    {"MinusOne", R"({"timeout_ms":-1})", 4294967295u},
    {"TwoTo32Plus5", R"({"timeout_ms":4294967301})", 5},
    {"TwoTo32", R"({"timeout_ms":4294967296})", 180000},
    {"MinusTwoTo32", R"({"timeout_ms":-4294967296})", 180000},
    {"Huge", R"({"timeout_ms":1e300})", 180000},
    {"TwoTo63", R"({"timeout_ms":9223372036854775808})", 180000},
};

INSTANTIATE_TEST_SUITE_P(Table, NavigateTimeout, testing::ValuesIn(kTimeoutCases),
                         [](const testing::TestParamInfo<TimeoutCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A navigate that finds a sign-in in flight

QJsonObject paramsOf(const char *json)
{
    // QJsonDocument::object() returns an empty object when the text is not a JSON object.
    return QJsonDocument::fromJson(json).object();
}

TEST(NavigateAlreadyInProgress, IsRefusedWithoutTouchingTheSignInInFlight)
{
    HelperState state;
    NavigationWait inFlight;
    // A wait is already installed with its own redirect URI, as if another navigate were in
    // flight.
    state.activeWait = &inFlight;
    state.redirectUri = "app://first/done";
    FakeGui gui;
    MemoryFile out;
    // Replies written by handleNavigate land in `out`.
    testsupport::ChannelScope channels(-1, out.fd);

    handleNavigate(state, gui.calls(), 12,
                   paramsOf(R"({"redirect_uri":"app://second/done","timeout_ms":1})"));

    EXPECT_EQ(
        out.contents(),
        R"({"error":{"code":1,"message":"navigate_already_in_progress"},"id":12,"jsonrpc":"2.0"}
)");
    // The refusal leaves the in-flight wait, its redirect URI and its done flag as they were, and
    // the window untouched.
    EXPECT_EQ(state.activeWait, &inFlight);
    EXPECT_EQ(state.redirectUri, "app://first/done");
    EXPECT_FALSE(inFlight.done);
    EXPECT_TRUE(gui.events().empty()) << "neither an open nor a hide";
}

TEST(NavigateAlreadyInProgress, TheRefusalIsWrittenWithoutHoldingTheSharedLock)
{
    // The GUI thread's completers take HelperState::mutex; a reply stuck on a full out-channel
    // must not hold them up.
    HelperState state;
    NavigationWait inFlight;
    state.activeWait = &inFlight;
    FakeGui gui;
    testsupport::Pipe out;
    // Non-blocking writes fill the pipe until one fails. The descriptor is then made blocking
    // again, so the reply's write blocks instead of failing.
    std::string filler(65536, 'f');
    ASSERT_EQ(::fcntl(out.writeFd, F_SETFL, O_NONBLOCK), 0);
    while (::write(out.writeFd, filler.data(), filler.size()) > 0) { }
    ASSERT_EQ(::fcntl(out.writeFd, F_SETFL, 0), 0);
    testsupport::ChannelScope channels(-1, out.writeFd);

    std::atomic<pid_t> commandTid{0};
    std::thread command([&] {
        // waitUntilInSyscall needs the kernel thread id to see this thread blocked in write.
        commandTid = static_cast<pid_t>(::syscall(SYS_gettid));
        handleNavigate(state, gui.calls(), 13, QJsonObject());
    });
    while (commandTid == 0)
        std::this_thread::yield();
    const bool blocked
        = testsupport::waitUntilInSyscall(commandTid, SYS_write, std::chrono::seconds(5));
    bool lockFree = false;
    if (blocked) {
        // try_lock from this thread succeeds only if the command thread does not hold the mutex
        // while it is blocked writing. On success the mutex is released at once.
        lockFree = state.mutex.try_lock();
        if (lockFree)
            state.mutex.unlock();
    }
    // Drain the pipe so the reply gets out and the command thread ends.
    std::string drained;
    char buffer[65536];
    // Reads until the reply's newline arrives. The filler comes first in the stream and holds no
    // '{', so the reply is cut out from the first '{'.
    while (drained.empty() || drained.back() != '\n') {
        const ssize_t n = ::read(out.readFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        drained.append(buffer, static_cast<std::size_t>(n));
    }
    command.join();
    // Checked only after the join, so the thread never outlives the test, even on failure.
    ASSERT_TRUE(blocked) << "the reply never blocked in write()";
    EXPECT_TRUE(lockFree) << "HelperState::mutex was held while writing the reply";
    EXPECT_EQ(
        drained.substr(drained.find('{')),
        R"({"error":{"code":1,"message":"navigate_already_in_progress"},"id":13,"jsonrpc":"2.0"}
)");
}

} // namespace

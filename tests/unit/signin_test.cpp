// Sign-in tracking: the query splitter, redirect recognition against the sign-in in flight, and
// the hand-off of one outcome from a completer to the waiting command thread, raced on purpose.
#include "channel/guicalls.h"
#include "channel/navigaterequest.h"
#include "channel/replies.h"
#include "signin/formpost.h"
#include "signin/helperstate.h"
#include "signin/parenthandle.h"
#include "signin/redirect.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::FakeGui;
using testsupport::MemoryFile;

namespace {

// The redirect URI every sign-in in this file waits for, unless a case sets its own.
const std::string kRedirectUri = "app://auth/done";

// ---------------------------------------------------------------------------------------------
// Splitting by pattern

struct SplitCase {
    // Test name suffix, so letters, digits and underscores only.
    const char *name;
    const char *text;
    const char *pattern;
    // Expected pieces, in order.
    std::vector<std::string> pieces;
};

class SplitByPattern : public testing::TestWithParam<SplitCase>
{
};

// One instance per row, comparing the split of text at pattern with the expected pieces.
TEST_P(SplitByPattern, CutsAtEveryMatchAndDropsOnlyAnEmptyLastPiece)
{
    EXPECT_EQ(splitByPattern(GetParam().text, GetParam().pattern), GetParam().pieces);
}

// Only one empty last piece is dropped: "a&&" cuts into "a", "", "" and keeps "a", "". For the
// same reason "error==" splits into "error" and "", two pieces, which the redirect table reads as
// an error with empty text, while "error=" gives only "error". Empty text still yields one empty
// piece.
const SplitCase kSplitCases[] = {
    {"EmptyText", "", "&", {""}},
    {"NoDelimiter", "a", "&", {"a"}},
    {"TwoPieces", "a&b", "&", {"a", "b"}},
    {"LeadingDelimiter", "&a", "&", {"", "a"}},
    {"DoubledDelimiter", "a&&b", "&", {"a", "", "b"}},
    {"TrailingDelimiter", "a&", "&", {"a"}},
    {"TwoTrailingDelimiters", "a&&", "&", {"a", ""}},
    {"DelimiterAlone", "&", "&", {""}},
    {"KeyValue", "k=v", "=", {"k", "v"}},
    {"EmptyValue", "k=", "=", {"k"}},
    {"EmptyKey", "=v", "=", {"", "v"}},
    {"TrailingEquals", "k=v=", "=", {"k", "v"}},
    {"ThreeParts", "k=v=w", "=", {"k", "v", "w"}},
    {"ErrorWithTwoEquals", "error==", "=", {"error", ""}},
};

INSTANTIATE_TEST_SUITE_P(Table, SplitByPattern, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Recognising the redirect of the sign-in in flight

enum class Outcome { NoMatch, Success, Error };

// One URL offered to a sign-in waiting for kRedirectUri, with the outcome that must follow.
struct RedirectCase {
    const char *name;
    const char *url;
    Outcome outcome;
    const char *message; // for Error
};

class TryCompleteRedirect : public testing::TestWithParam<RedirectCase>
{
};

TEST_P(TryCompleteRedirect, CompletesTheWaitInFlightOnAMatch)
{
    const RedirectCase &c = GetParam();
    HelperState state;
    NavigationWait wait;
    // Points the state at a wait on this stack frame; a completion fills it in and clears
    // activeWait.
    state.activeWait = &wait;
    state.redirectUri = kRedirectUri;

    // The query rule, from the table: the text after the first "?" is cut at "&" and each piece at
    // "=", and only pieces that make exactly two parts count. The first "error" value becomes the
    // message, with ": " and the first "error_subcode" value appended when present. Values are not
    // percent-decoded, and a fragment stays in the value.
    const bool completed = tryCompleteRedirect(state, c.url);

    // The redirect URI stays set whatever the outcome, so a later offer can still be recognised as
    // Stale.
    EXPECT_EQ(state.redirectUri, kRedirectUri);
    if (c.outcome == Outcome::NoMatch) {
        EXPECT_FALSE(completed);
        EXPECT_FALSE(wait.done);
        EXPECT_EQ(state.activeWait, &wait) << "the wait must stay in flight";
        return;
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(wait.done);
    EXPECT_EQ(state.activeWait, nullptr);
    if (c.outcome == Outcome::Success) {
        EXPECT_TRUE(wait.success);
        EXPECT_EQ(wait.redirectUrl, c.url) << "the URL exactly as offered";
        EXPECT_EQ(wait.message, "");
    } else {
        EXPECT_FALSE(wait.success);
        EXPECT_EQ(wait.redirectUrl, "");
        EXPECT_EQ(wait.message, c.message);
    }
}

const RedirectCase kRedirectCases[] = {
    {"CodeAndState", "app://auth/done?code=42&state=x", Outcome::Success, ""},
    {"OtherLetterCase", "APP://Auth/DONE?code=1", Outcome::Success, ""},
    {"NoBoundaryAfterThePrefix", "app://auth/done2", Outcome::Success, ""},
    {"ExactlyTheRedirectUri", "app://auth/done", Outcome::Success, ""},
    {"ShorterThanTheRedirectUri", "app://auth/don", Outcome::NoMatch, ""},
    {"OtherUrl", "https://idp.example/authorize?redirect_uri=app://auth/done", Outcome::NoMatch,
     ""},
    {"EmptyUrl", "", Outcome::NoMatch, ""},
    {"EncodedSlash", "app://auth%2Fdone?code=1", Outcome::Success, ""},
    {"EncodedQuestionMark", "app%3A%2F%2Fauth%2Fdone%3Ferror%3Dx", Outcome::Success, ""},
    {"NulEndsTheDecodedCopy", "app://auth%00/done", Outcome::NoMatch, ""},
    {"ErrorAndSubcode", "app://auth/done?error=access_denied&error_subcode=cancel", Outcome::Error,
     "access_denied: cancel"},
    {"SubcodeBeforeError", "app://auth/done?error_subcode=cancel&error=access_denied",
     Outcome::Error, "access_denied: cancel"},
    {"ErrorOnly", "app://auth/done?error=access_denied", Outcome::Error, "access_denied"},
    {"SubcodeOnly", "app://auth/done?error_subcode=cancel", Outcome::Success, ""},
    {"FirstErrorWins", "app://auth/done?error=a&error=b", Outcome::Error, "a"},
    {"ValueNotDecoded", "app://auth/done?error=a%20b", Outcome::Error, "a%20b"},
    {"KeysAreCaseSensitive", "app://auth/done?Error=x", Outcome::Success, ""},
    {"EmptyErrorPieceIsSkipped", "app://auth/done?error=", Outcome::Success, ""},
    {"ThreePartPieceIsSkipped", "app://auth/done?error=x=y", Outcome::Success, ""},
    {"EmptyErrorText", "app://auth/done?error==", Outcome::Error, ""},
    {"FragmentBelongsToTheValue", "app://auth/done?error=x#top", Outcome::Error, "x#top"},
    {"EmptyQuery", "app://auth/done?", Outcome::Success, ""},
    {"QueryOnlyAfterTheFirstQuestionMark", "app://auth/done?a=1?error=x", Outcome::Success, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, TryCompleteRedirect, testing::ValuesIn(kRedirectCases),
                         [](const testing::TestParamInfo<RedirectCase> &info) {
                             return std::string(info.param.name);
                         });

// Redirect URIs that hold escapes: both sides are compared decoded, so a URL that echoes the
// redirect URI exactly, or as the engine shows it, matches.
struct EscapedRedirectUriCase {
    const char *name;
    const char *redirectUri;
    const char *url;
    // Whether the offer must complete the sign-in.
    bool matches;
};

class EscapedRedirectUri : public testing::TestWithParam<EscapedRedirectUriCase>
{
};

// Offers `url` to a sign-in in flight whose redirect URI is `redirectUri`.
void expectOffer(const char *redirectUri, const std::string &url, bool matches)
{
    HelperState state;
    NavigationWait wait;
    // The same setup as the table test: a wait in flight and the given redirect URI.
    state.activeWait = &wait;
    state.redirectUri = redirectUri;
    EXPECT_EQ(tryCompleteRedirect(state, url), matches) << url;
    if (matches) {
        EXPECT_EQ(wait.redirectUrl, url) << "the URL exactly as offered, not decoded";
    }
}

TEST_P(EscapedRedirectUri, IsComparedDecoded)
{
    expectOffer(GetParam().redirectUri, GetParam().url, GetParam().matches);
}

// Decoding applies to the redirect URI too: "%20" matches a real space, "%2F" matches a "/", and
// an escape of a letter matches that letter in any case. A malformed escape such as "%zz" is kept
// as text on both sides. A leading "%00" decodes to an empty URI, which, like an unset redirect
// URI, matches nothing.
const EscapedRedirectUriCase kEscapedRedirectUriCases[] = {
    {"SpaceEchoedExactly", "http://127.0.0.1:8/auth%20done",
     "http://127.0.0.1:8/auth%20done?code=4", true},
    {"SpaceAsTheEngineShowsIt", "http://127.0.0.1:8/auth%20done",
     "http://127.0.0.1:8/auth done?code=4", true},
    {"SlashEchoedExactly", "app://cb/a%2Fb", "app://cb/a%2Fb?code=4", true},
    {"SlashDecodedInTheUrl", "app://cb/a%2Fb", "app://cb/a/b?code=4", true},
    {"LowerCaseEscape", "app://cb/a%2fb", "app://cb/a%2Fb?code=4", true},
    {"EscapeOfALetter", "app://c%62/done", "APP://CB/DONE", true},
    {"OtherPathStillDiffers", "http://127.0.0.1:8/auth%20done", "http://127.0.0.1:8/auth%20gone",
     false},
    {"MalformedEscapeKeptAsItIs", "app://cb/%zz", "app://cb/%zz?code=1", true},
    {"DecodesToNothingMatchesNothing", "%00app://cb", "https://idp.example/", false},
};

INSTANTIATE_TEST_SUITE_P(Table, EscapedRedirectUri, testing::ValuesIn(kEscapedRedirectUriCases),
                         [](const testing::TestParamInfo<EscapedRedirectUriCase> &info) {
                             return std::string(info.param.name);
                         });

// A redirect URI written otherwise than the engine writes URLs: the provider redirects to it as
// written, the engine rewrites the URL before it offers it, and the code must not reach the
// network for want of a match.
struct RewrittenRedirectUriCase {
    const char *name;
    const char *redirectUri;
    const char *engineUrl; // the URL as the engine holds it, before Qt formats it for the offer
    // Whether the formatted URL must complete the sign-in.
    bool matches;
};

class RewrittenRedirectUri : public testing::TestWithParam<RewrittenRedirectUriCase>
{
};

TEST_P(RewrittenRedirectUri, MatchesTheUrlTheEngineOffers)
{
    // The window and the scheme handler offer QUrl::toString() of the engine's URL.
    const RewrittenRedirectUriCase &c = GetParam();
    expectOffer(c.redirectUri, QUrl(QString::fromUtf8(c.engineUrl)).toString().toStdString(),
                c.matches);
}

// A default port is dropped only for its own scheme, 80 for http and 443 for https. An empty path
// before a query or the end becomes "/", and a host written in punycode or in Unicode matches
// whichever form QUrl shows. The Unicode host literal is split after "\xbc" because a hex escape
// would otherwise swallow the next "c", which is also a hex digit.
const RewrittenRedirectUriCase kRewrittenRedirectUriCases[] = {
    {"HttpDefaultPort", "http://127.0.0.1:80/done", "http://127.0.0.1/done?code=1", true},
    {"HttpsDefaultPort", "https://app.example:443/done", "https://app.example/done?code=1", true},
    {"EmptyPathBeforeAQuery", "http://app.example?x=1", "http://app.example/?x=1&code=1", true},
    {"EmptyPathAlone", "https://app.example", "https://app.example/?code=1", true},
    {"PunycodeWhereQtShowsUnicode", "http://xn--bcher-kva.de/cb",
     "http://xn--bcher-kva.de/cb?code=1", true},
    {"UnicodeWhereQtShowsPunycode",
     "http://b\xc3\xbc"
     "cher.test/cb",
     "http://xn--bcher-kva.test/cb?code=1", true},
    {"UpperCaseSchemeAndHost", "HTTPS://APP.EXAMPLE:443/done", "https://app.example/done?code=1",
     true},
    {"AnotherPortStillDiffers", "http://127.0.0.1:8080/done", "http://127.0.0.1/done?code=1",
     false},
    {"TheOtherSchemesDefaultPort", "http://app.example:443/done", "http://app.example/done?code=1",
     false},
    {"AnotherHostStillDiffers", "https://app.example:443/done", "https://app.example.org/done",
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, RewrittenRedirectUri, testing::ValuesIn(kRewrittenRedirectUriCases),
                         [](const testing::TestParamInfo<RewrittenRedirectUriCase> &info) {
                             return std::string(info.param.name);
                         });

// Strings with no host, including the empty string and text that is not a URL, come back
// unchanged.
TEST(RewrittenRedirectUri, AUrlWithoutAHostIsLeftAsItIs)
{
    for (const char *uri : {"urn:ietf:wg:oauth:2.0:oob", "app:/callback", "not a url", ""})
        EXPECT_EQ(redirectUriAsTheEngineWritesIt(uri), uri);
}

// ---------------------------------------------------------------------------------------------
// The parent-window string

struct ParentCase {
    const char *name;
    std::string text;
    // None whenever the text is rejected; the other two fields are then zero and empty.
    ParentHandle::System system;
    // The window id, set only for X11.
    std::uint32_t x11Window;
    std::string waylandHandle;
};

class ParentWindowString : public testing::TestWithParam<ParentCase>
{
};

TEST_P(ParentWindowString, NamesAParentOnlyWhenWellFormed)
{
    // Each row checks all three fields, so a rejected string must also leave the id and handle
    // empty.
    const ParentHandle parent = parseParentHandle(GetParam().text);
    EXPECT_EQ(parent.system, GetParam().system);
    EXPECT_EQ(parent.x11Window, GetParam().x11Window);
    EXPECT_EQ(parent.waylandHandle, GetParam().waylandHandle);
}

using System = ParentHandle::System;

// After a lower-case "x11:" only hex digits may follow, in either case, with an optional "0x" and
// any number of leading zeros. The value must lie between 1 and 0x1fffffff, so 0x20000000 and
// anything over 32 bits fail. After "wayland:", 1 to kMaxWaylandHandleBytes printable ASCII bytes
// may follow, spaces and punctuation included; control characters, NUL and non-ASCII bytes fail.
// Surrounding whitespace and other prefixes give None.
const ParentCase kParentCases[] = {
    {"Empty", "", System::None, 0, ""},
    {"X11LowerCase", "x11:1a00003", System::X11, 0x1a00003, ""},
    {"X11UpperCaseDigits", "x11:1A00003", System::X11, 0x1a00003, ""},
    {"X11HexPrefix", "x11:0x400001", System::X11, 0x400001, ""},
    {"X11LeadingZeros", "x11:000000000000400001", System::X11, 0x400001, ""},
    {"X11HighestId", "x11:1fffffff", System::X11, 0x1fffffff, ""},
    {"X11BeyondTheIdBits", "x11:20000000", System::None, 0, ""},
    {"X11Beyond32Bits", "x11:100000001", System::None, 0, ""},
    {"X11Zero", "x11:0", System::None, 0, ""},
    {"X11NoDigits", "x11:", System::None, 0, ""},
    {"X11PrefixOnly", "x11:0x", System::None, 0, ""},
    {"X11NotHex", "x11:12g4", System::None, 0, ""},
    {"X11Decimal", "x11:-12", System::None, 0, ""},
    {"X11TrailingSpace", "x11:1a ", System::None, 0, ""},
    {"X11UpperCasePrefix", "X11:1a", System::None, 0, ""},
    {"LeadingSpace", " x11:1a", System::None, 0, ""},
    {"Wayland", "wayland:{5e1c1c14-7a52-4a3c-9c68-0d0f4b7e9a31}", System::Wayland, 0,
     "{5e1c1c14-7a52-4a3c-9c68-0d0f4b7e9a31}"},
    {"WaylandEmpty", "wayland:", System::None, 0, ""},
    {"WaylandMutterStyle", R"(wayland:o?A H81F*2$o:K(\5GSY"+qZL0[m aqo )", System::Wayland, 0,
     R"(o?A H81F*2$o:K(\5GSY"+qZL0[m aqo )"},
    {"WaylandControl", "wayland:a\tb", System::None, 0, ""},
    {"WaylandNul", std::string("wayland:a\0b", 11), System::None, 0, ""},
    {"WaylandNonAscii", "wayland:h\xc3\xa4ndle", System::None, 0, ""},
    {"WaylandLongest", "wayland:" + std::string(kMaxWaylandHandleBytes, 'h'), System::Wayland, 0,
     std::string(kMaxWaylandHandleBytes, 'h')},
    {"WaylandTooLong", "wayland:" + std::string(kMaxWaylandHandleBytes + 1, 'h'), System::None, 0,
     ""},
    {"OtherPrefix", "windows:1a", System::None, 0, ""},
    {"NoPrefix", "1a00003", System::None, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ParentWindowString, testing::ValuesIn(kParentCases),
                         [](const testing::TestParamInfo<ParentCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FormPost, DecodesAnUrlEncodedBody)
{
    struct Case {
        const char *name;
        QByteArray body;
        FormFields fields;
    };
    // '+' decodes to a space while "%2B" gives a plus, and escapes decode to raw UTF-8 bytes. A
    // piece without "=" gets an empty value, empty pieces are dropped, only the first "=" splits,
    // and repeated keys are kept in order.
    const Case cases[] = {
        {"OAuth's fields", "code=Sp1x-abc&state=s%3D1", {{"code", "Sp1x-abc"}, {"state", "s=1"}}},
        {"plus is a space, %2B a plus", "q=a+b%2Bc", {{"q", "a b+c"}}},
        {"UTF-8 escapes", "name=J%C3%BCrgen", {{"name", "J\xc3\xbcrgen"}}},
        {"no value, empty value, empty pieces", "a&&b=&", {{"a", ""}, {"b", ""}}},
        {"an equals sign in the value", "t=a=b", {{"t", "a=b"}}},
        {"duplicates kept in order", "s=1&s=2", {{"s", "1"}, {"s", "2"}}},
        {"nothing", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseUrlEncodedForm(c.body), c.fields) << c.name;
}

TEST(FormPost, OnlyASuccessCarriesTheForm)
{
    HelperState state;
    NavigationWait wait;
    state.redirectUri = kRedirectUri;
    state.activeWait = &wait;
    // Returns true: the redirect matched and completed the wait as an error, but the form is not
    // stored with it.
    EXPECT_TRUE(tryCompleteRedirect(state, "app://auth/done?error=access_denied",
                                    FormFields{{"code", "1"}}));
    EXPECT_FALSE(wait.success);
    EXPECT_FALSE(wait.form.has_value());

    // The first wait is done and withdrawn, so a fresh one is put in flight for the second offer.
    NavigationWait next;
    state.activeWait = &next;
    EXPECT_TRUE(tryCompleteRedirect(state, "app://auth/done", FormFields{{"code", "1"}}));
    EXPECT_TRUE(next.success);
    // On success, the form passed with the redirect is stored on the wait unchanged.
    EXPECT_EQ(next.form, (FormFields{{"code", "1"}}));
}

TEST(RedirectWithoutRequest, ALateRedirectIsStaleAndCompletesNothing)
{
    // A page that reaches the last redirect URI after its request ended carries a live code: the
    // window must refuse it even though nobody waits for it any more.
    HelperState state;
    state.redirectUri = kRedirectUri;
    EXPECT_FALSE(tryCompleteRedirect(state, "app://auth/done?code=1"));
    // With nothing waiting, recogniseRedirect tells a match (Stale) apart from a URL that is not
    // the redirect (None). It uses the same case-insensitive prefix rule as a completion.
    EXPECT_EQ(recogniseRedirect(state, "app://auth/done?code=1"), RedirectMatch::Stale);
    EXPECT_EQ(recogniseRedirect(state, "APP://AUTH/DONE"), RedirectMatch::Stale);
    EXPECT_EQ(recogniseRedirect(state, "https://idp.example/next"), RedirectMatch::None);
    EXPECT_EQ(recogniseRedirect(state, "app://auth/don"), RedirectMatch::None);
    EXPECT_EQ(state.activeWait, nullptr);
    EXPECT_EQ(state.redirectUri, kRedirectUri);
}

// With no redirect URI set, even the empty URL fails to match, and the wait stays in flight
// untouched.
TEST(RedirectWithoutRequest, NothingMatchesAnEmptyRedirectUri)
{
    HelperState state;
    NavigationWait wait;
    state.activeWait = &wait;
    for (const char *url : {"", "app://auth/done", "https://idp.example/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(tryCompleteRedirect(state, url));
        EXPECT_EQ(recogniseRedirect(state, url), RedirectMatch::None);
    }
    EXPECT_FALSE(wait.done);
    EXPECT_EQ(state.activeWait, &wait);
}

// The first match completes and withdraws the wait. Later offers and a later completeNavigation
// find nothing in flight, so the first result stands.
TEST(RedirectWithoutRequest, OnlyTheFirstMatchingUrlCompletes)
{
    HelperState state;
    NavigationWait wait;
    state.activeWait = &wait;
    state.redirectUri = kRedirectUri;
    EXPECT_EQ(recogniseRedirect(state, "app://auth/done?code=first"), RedirectMatch::Completed);
    EXPECT_FALSE(tryCompleteRedirect(state, "app://auth/done?error=second"));
    {
        // A window close right after the redirect finds nothing to complete either.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.completeNavigation(false, std::string(), "user_cancelled");
    }
    EXPECT_TRUE(wait.success);
    EXPECT_EQ(wait.redirectUrl, "app://auth/done?code=first");
    EXPECT_EQ(wait.message, "");
}

// ---------------------------------------------------------------------------------------------
// completeNavigation

TEST(CompleteNavigation, WithNoWaitInFlightChangesNothing)
{
    HelperState state;
    state.redirectUri = kRedirectUri;
    state.defaultUserAgent = "Agent/1";
    {
        // Taken because completeNavigation is called with the state's mutex held, as every caller
        // in these tests does.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.completeNavigation(true, "app://auth/done?code=1", "m");
    }
    EXPECT_EQ(state.activeWait, nullptr);
    EXPECT_EQ(state.redirectUri, kRedirectUri);
    EXPECT_EQ(state.window, nullptr);
    EXPECT_EQ(state.defaultUserAgent, "Agent/1");
}

TEST(CompleteNavigation, FillsTheWaitWithCopiesAndWithdrawsIt)
{
    HelperState state;
    NavigationWait wait;
    state.activeWait = &wait;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Unlike an error redirect, which leaves redirectUrl empty, completeNavigation stores what
        // it is given, here a URL together with success false.
        state.completeNavigation(false, std::string("url"), std::string("gone"));
    }
    EXPECT_TRUE(wait.done);
    EXPECT_FALSE(wait.success);
    EXPECT_EQ(wait.redirectUrl, "url");
    EXPECT_EQ(wait.message, "gone");
    EXPECT_EQ(state.activeWait, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Completions racing the time limit

// The reply lines written so far, one string each, without their newlines.
std::vector<std::string> replyLines(const MemoryFile &out)
{
    std::vector<std::string> lines;
    std::istringstream stream(out.contents());
    // getline strips each newline, and a last line without one is still returned.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// "ok", "timeout" or the error message of one reply; "" when the line holds neither or its id
// is not `id`.
std::string outcomeOf(const std::string &line, std::int64_t id)
{
    // Text that is not a JSON object gives an empty object. Its missing id reads as -1 and so
    // matches no request here.
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (reply.value(QStringLiteral("id")).toInteger(-1) != id)
        return std::string();
    // A reply holds either "result" or "error"; a timeout comes as an error whose message is
    // "timeout".
    if (reply.contains(QStringLiteral("result")))
        return reply.value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("status"))
            .toString()
            .toStdString();
    return reply.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString()
        .toStdString();
}

// The window thread wakes the wait's condition about once a millisecond without completing it.
// Navigate must keep waiting until its 100 ms limit and then answer timeout.
TEST(TimedWait, WakeUpsWithoutACompletionDoNotEndTheWaitEarly)
{
    HelperState state;
    FakeGui gui;
    MemoryFile out;
    // Replies from handleNavigate go to out, where the test reads them.
    testsupport::ChannelScope channels(-1, out.fd);
    // Stops the notifier once navigate has returned; it is set only after the elapsed time is
    // measured.
    std::atomic<bool> answered{false};
    gui.onOpen = [&gui, &answered](HelperState &s, const SignInPage &) {
        gui.startWindowThread([&s, &answered] {
            while (!answered) {
                {
                    // activeWait is read under the state's mutex, the same lock under which
                    // completers and the command thread change it.
                    std::lock_guard<std::mutex> lock(s.mutex);
                    if (s.activeWait != nullptr)
                        s.activeWait->condition.notify_all();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    const auto start = std::chrono::steady_clock::now();
    // A hang fails after ten seconds with the given label instead of blocking the suite.
    testsupport::runWithin(
        [&] {
            handleNavigate(
                state, gui.calls(), 4,
                QJsonDocument::fromJson(R"({"redirect_uri":"x","timeout_ms":100})").object());
        },
        std::chrono::seconds(10), "a navigate woken without a completion");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    answered = true;
    gui.joinWindowThreads();
    EXPECT_EQ(out.contents(), R"({"error":{"code":1,"message":"timeout"},"id":4,"jsonrpc":"2.0"}
)");
    // A wait ended by wake-ups alone would answer before the limit.
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
}

TEST(TimedWait, ACompletionRacingTheDeadlineGivesExactlyOneReply)
{
    HelperState state;
    FakeGui gui;
    MemoryFile out;
    testsupport::ChannelScope channels(-1, out.fd);
    // A fixed seed, so the delays are the same sequence on every run.
    std::minstd_rand random(12345);
    std::atomic<unsigned> delayMicroseconds{0};
    gui.onOpen = [&gui, &delayMicroseconds](HelperState &s, const SignInPage &) {
        // Read on the opening thread and copied into the window thread, so each round uses its own
        // delay.
        const unsigned delay = delayMicroseconds;
        gui.startWindowThread([&gui, &s, delay] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            gui.recordRedirectResult(tryCompleteRedirect(s, "app://auth/done?code=1"));
        });
    };
    const QJsonObject params
        = QJsonDocument::fromJson(R"({"redirect_uri":"app://auth/done","timeout_ms":1})").object();

    constexpr int kRounds = 300;
    int timeouts = 0;
    for (int round = 0; round < kRounds; ++round) {
        // 0 to 1499 microseconds around a 1 ms deadline, so both outcomes occur.
        delayMicroseconds = static_cast<unsigned>(random() % 1500);
        // The round number doubles as the request id.
        testsupport::runWithin([&] { handleNavigate(state, gui.calls(), round, params); },
                               std::chrono::seconds(10), "a navigate with timeout_ms 1");
        // After the join, the round's redirect result has been recorded.
        gui.joinWindowThreads();
        const std::vector<std::string> lines = replyLines(out);
        // out accumulates, so after round r there are r + 1 lines.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(round + 1));
        const std::string outcome = outcomeOf(lines.back(), round);
        ASSERT_TRUE(outcome == "ok" || outcome == "timeout") << lines.back();
        // A redirect that was recognised has been refused: it must be answered, never lost.
        ASSERT_EQ(outcome == "ok", gui.redirectResults().back()) << lines.back();
        if (outcome == "timeout")
            ++timeouts;
        // Each reply leaves no wait in flight, so the next round starts clean.
        ASSERT_EQ(state.activeWait, nullptr);
    }
    // Only reported, not checked; how many rounds time out depends on scheduling.
    std::printf("%d of %d rounds timed out\n", timeouts, kRounds);
}

// The deadline passes while a completer holds the shared lock; its completion lands after the
// timed wait has ended but before the wait is withdrawn. The refused redirect carries the
// authorisation code, so the answer is the completion, not "timeout".
TEST(TimedWait, ACompletionAfterTheDeadlineButBeforeTheWithdrawalIsAnswered)
{
    HelperState state;
    FakeGui gui;
    MemoryFile out;
    testsupport::ChannelScope channels(-1, out.fd);
    gui.onOpen = [&gui](HelperState &s, const SignInPage &) {
        gui.startWindowThread([&s] {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Well past the 20 ms limit: the command thread has timed out and now waits for
            // this lock to withdraw its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Completes while still holding the lock, so the command thread can only withdraw its
            // wait after the completion has landed.
            s.completeNavigation(true, "app://auth/done?code=late", std::string());
        });
    };
    testsupport::runWithin(
        [&] {
            handleNavigate(
                state, gui.calls(), 9,
                QJsonDocument::fromJson(R"({"redirect_uri":"app://auth/done","timeout_ms":20})")
                    .object());
        },
        std::chrono::seconds(10), "a navigate completed after its deadline");
    gui.joinWindowThreads();
    EXPECT_EQ(
        out.contents(),
        R"({"id":9,"jsonrpc":"2.0","result":{"redirect_url":"app://auth/done?code=late","status":"ok"}}
)");
    EXPECT_EQ(state.activeWait, nullptr);
}

// Thousands of sign-ins, each raced by its deadline, a redirect, a provider error and a window
// close coming from three other threads. Every request must be answered once, in order, and no
// wait may be completed twice or touched after it was withdrawn (ThreadSanitizer watches).
TEST(TimedWait, StressManyCompletersAgainstTheDeadline)
{
    HelperState state;
    MemoryFile out;
    testsupport::ChannelScope channels(-1, out.fd);
    int opens = 0;
    int hides = 0;
    // Bare GuiCalls: opening and hiding only count, and no window ever offers anything, so only
    // the three completer threads end a wait before its deadline.
    GuiCalls gui;
    gui.postOpenSignInWindow = [&opens](HelperState *, const SignInPage &) { ++opens; };
    gui.postHideSignInWindow = [&hides](HelperState *) { ++hides; };
    gui.postQuitApplication = [](HelperState *) {};

    std::atomic<bool> stop{false};
    std::atomic<int> completions{0};
    // Makes a thread that calls complete until stop is set and counts the calls that returned
    // true. It sleeps a random 0 to 2999 microseconds between calls.
    auto completer = [&](unsigned seed, auto complete) {
        // seed and complete are copied into the thread; everything else, including stop,
        // completions and state, is shared by reference.
        return std::thread([&, seed, complete] {
            std::minstd_rand random(seed);
            while (!stop) {
                if (complete())
                    ++completions;
                // Up to 3 ms: some waits end by their 1 ms deadline, some by a completer.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            }
        });
    };
    std::vector<std::thread> completers;
    completers.push_back(
        completer(1, [&state] { return tryCompleteRedirect(state, "app://auth/done?code=1"); }));
    completers.push_back(completer(
        2, [&state] { return tryCompleteRedirect(state, "app://auth/done?error=denied"); }));
    completers.push_back(completer(3, [&state] {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Read under the same lock as the completion, so true means this very call completed a
        // wait.
        const bool inFlight = state.activeWait != nullptr;
        state.completeNavigation(false, std::string(), "user_cancelled");
        return inFlight;
    }));

    const QJsonObject params
        = QJsonDocument::fromJson(R"({"redirect_uri":"app://auth/done","timeout_ms":1})").object();
    constexpr int kRequests = 2000;
    testsupport::runWithin(
        [&] {
            // Requests run one after another on this thread, with ids 0 to 1999.
            for (int id = 0; id < kRequests; ++id)
                handleNavigate(state, gui, id, params);
        },
        std::chrono::seconds(25), "the stressed navigate requests");
    // Completers stop only after every request is answered. They are joined before the counts are
    // read.
    stop = true;
    for (std::thread &thread : completers)
        thread.join();

    const std::vector<std::string> lines = replyLines(out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRequests));
    std::map<std::string, int> outcomes;
    for (int id = 0; id < kRequests; ++id) {
        const std::string outcome = outcomeOf(lines[static_cast<std::size_t>(id)], id);
        // "denied" is the error redirect's message, an error with no subcode.
        ASSERT_TRUE(outcome == "ok" || outcome == "denied" || outcome == "user_cancelled"
                    || outcome == "timeout")
            << lines[static_cast<std::size_t>(id)];
        ++outcomes[outcome];
    }
    // Every navigate opened and then hid its window once, whatever ended it.
    EXPECT_EQ(opens, kRequests);
    EXPECT_EQ(hides, kRequests);
    EXPECT_EQ(state.activeWait, nullptr);
    // Each wait is completed at most once, and each answer other than a timeout had a completion.
    EXPECT_LE(completions.load(), kRequests);
    EXPECT_GE(completions.load(), kRequests - outcomes["timeout"]);
    // Printed for inspection only.
    for (const auto &[outcome, count] : outcomes)
        std::printf("%s: %d\n", outcome.c_str(), count);
}

} // namespace

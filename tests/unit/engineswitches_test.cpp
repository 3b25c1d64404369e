// The engine's switches as the helper reads them (QTWEBENGINE_CHROMIUM_FLAGS as the engine
// splits it) and hands them on: the Kerberos allow-lists in the name the engine reads, the
// helper's own rendering switch where the engine reads it, the proxy's port found for a prompt,
// and the unsandboxed zygote left out.
#include "engine/enginearguments.h"
#include "engine/engineswitches.h"
#include "engine/proxysettings.h"
#include "engine/renderingchoice.h"
#include "engine/zygotes.h"

#include <QtGlobal>

#include "testenvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::lookupIn;

using Strings = std::vector<std::string>;

// The three versions fall on either side of the rename, as the table below shows. kQt64 gets the
// older "whitelist" spelling, kQt68 the newer "allowlist", and kQt66 both.
const int kQt64 = QT_VERSION_CHECK(6, 4, 2);
const int kQt66 = QT_VERSION_CHECK(6, 6, 0);
const int kQt68 = QT_VERSION_CHECK(6, 8, 2);

// One row of the spelling table. `name` becomes the test's suffix, `argument` is one switch as
// given, and `handedOn` is exactly the switches the engine should get at `qtVersion`, in their
// order.
struct SpellingCase {
    const char *name;
    const char *argument;
    int qtVersion;
    Strings handedOn;
};

class InEngineSpelling : public testing::TestWithParam<SpellingCase>
{
};

TEST_P(InEngineSpelling, EitherNameReachesTheEngineInItsOwn)
{
    const SpellingCase &c = GetParam();
    // Whole vectors are compared, so both the content and the order of the spellings matter. In
    // BothNamesBetween the allowlist form must come before the whitelist form.
    EXPECT_EQ(inEngineSpelling(c.argument, c.qtVersion), c.handedOn);
}

// The last five rows fix the edges of the match. A single leading dash is accepted and handed on
// as two, and an empty value survives as a bare "=". A longer switch name, or the same name with
// no "=", passes through untouched.
const SpellingCase kSpellingCases[] = {
    {"NewerNameToQt64",
     "--auth-server-allowlist=*.corp,localhost",
     kQt64,
     {"--auth-server-whitelist=*.corp,localhost"}},
    {"OlderNameToQt64",
     "--auth-server-whitelist=localhost",
     kQt64,
     {"--auth-server-whitelist=localhost"}},
    {"OlderNameToQt68",
     "--auth-server-whitelist=localhost",
     kQt68,
     {"--auth-server-allowlist=localhost"}},
    {"NewerNameToQt68",
     "--auth-server-allowlist=localhost",
     kQt68,
     {"--auth-server-allowlist=localhost"}},
    {"DelegateToQt64",
     "--auth-negotiate-delegate-allowlist=*.corp",
     kQt64,
     {"--auth-negotiate-delegate-whitelist=*.corp"}},
    {"DelegateToQt68",
     "--auth-negotiate-delegate-whitelist=*.corp",
     kQt68,
     {"--auth-negotiate-delegate-allowlist=*.corp"}},
    {"BothNamesBetween",
     "--auth-server-whitelist=a",
     kQt66,
     {"--auth-server-allowlist=a", "--auth-server-whitelist=a"}},
    {"NewerNameWithOneDashToQt64",
     "-auth-server-allowlist=localhost",
     kQt64,
     {"--auth-server-whitelist=localhost"}},
    {"OlderNameWithOneDashToQt68",
     "-auth-negotiate-delegate-whitelist=*.corp",
     kQt68,
     {"--auth-negotiate-delegate-allowlist=*.corp"}},
    {"EmptyValueKept", "--auth-server-allowlist=", kQt64, {"--auth-server-whitelist="}},
    {"OtherSwitchUntouched", "--auth-server-allowlistx=a", kQt64, {"--auth-server-allowlistx=a"}},
    {"NoValueUntouched", "--auth-server-allowlist", kQt64, {"--auth-server-allowlist"}},
};

// The lambda makes each row's name the parameter's suffix, so names must be unique and made only
// of letters, digits and underscores, or gtest rejects the instantiation.
INSTANTIATE_TEST_SUITE_P(Table, InEngineSpelling, testing::ValuesIn(kSpellingCases),
                         [](const testing::TestParamInfo<SpellingCase> &info) {
                             return std::string(info.param.name);
                         });

// Builds argv the way main receives it, with a trailing nullptr that argc does not count. The
// rendering choice comes from the same lookup and arguments and is handed to engineSwitches,
// always at kQt64. That is why every expected allow-list switch in these tests uses the whitelist
// spelling.
EngineSwitches switchesFor(const std::map<std::string, std::string> &environment,
                           std::vector<const char *> argv)
{
    // argc is taken before the push so that the terminator is not counted.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    const EnvironmentLookup lookup = lookupIn(environment);
    const RenderingChoice rendering = chooseRendering(lookup, argc, argv.data());
    return engineSwitches(lookup, argc, argv.data(), rendering, kQt64);
}

TEST(EngineSwitches, CommandLineSwitchesRespelledAfterTheMarkerOnly)
{
    // Only the switch after "--webEngineArgs" is respelled; the one before it keeps "allowlist".
    // "--disable-gpu" is appended at the end, and with no QTWEBENGINE_CHROMIUM_FLAGS in the
    // environment the variable is left unset.
    const EngineSwitches result = switchesFor(
        {}, {"p", "--auth-server-allowlist=x", "--webEngineArgs", "--auth-server-allowlist=y"});
    EXPECT_EQ(result.arguments,
              (Strings{"p", "--auth-server-allowlist=x", "--webEngineArgs",
                       "--auth-server-whitelist=y", "--disable-gpu"}));
    EXPECT_FALSE(result.setFlagsVariable);
}

TEST(EngineSwitches, FlagsVariableGetsTheHelpersSwitchAndTheEnginesSpelling)
{
    // The engine reads the variable alone: without "--disable-gpu" there, setting it for a
    // Kerberos allow-list would bring the GPU path (and Mesa in the browser process) back.
    const EngineSwitches result
        = switchesFor({{"QTWEBENGINE_CHROMIUM_FLAGS", " --auth-server-allowlist=localhost  "}},
                      {"p", "--cmdInFd=3", "--webEngineArgs", "--lang=de"});
    // With the flags variable present, the command line is handed on unchanged, with no
    // "--disable-gpu" appended. The variable is split and rejoined, so its leading, trailing and
    // repeated spaces are gone.
    EXPECT_EQ(result.arguments, (Strings{"p", "--cmdInFd=3", "--webEngineArgs", "--lang=de"}));
    ASSERT_TRUE(result.setFlagsVariable);
    EXPECT_EQ(result.flagsVariable, "--auth-server-whitelist=localhost --disable-gpu");
}

TEST(EngineSwitches, FlagsVariableWithARenderingChoiceKeepsIt)
{
    // A "--use-gl" switch already in the variable stops "--disable-gpu" from being added, both to
    // the variable and to the arguments.
    const EngineSwitches result
        = switchesFor({{"QTWEBENGINE_CHROMIUM_FLAGS", "--use-gl=egl"}}, {"p"});
    EXPECT_EQ(result.arguments, (Strings{"p"}));
    EXPECT_EQ(result.flagsVariable, "--use-gl=egl");
}

// One row: `flags` is the raw text of the variable, and `words` are the switches the engine should
// see.
struct SplitCase {
    const char *name;
    const char *flags;
    Strings words;
};

class EngineFlagsSplit : public testing::TestWithParam<SplitCase>
{
};

// As the engine reads QTWEBENGINE_CHROMIUM_FLAGS, and back: what the helper writes there must
// reach the engine as the same switches.
TEST_P(EngineFlagsSplit, ReadsAsTheEngineAndJoinsBack)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(engineFlagsSplit(c.flags), c.words);
    // Round trip: whatever engineFlagsJoined writes for a word that holds a space or a quote must
    // split back into that same single word.
    EXPECT_EQ(engineFlagsSplit(engineFlagsJoined(c.words)), c.words);
}

// Only spaces separate words, so a tab stays inside its word. Quotes group text and are then
// dropped, whether they wrap a value after "=" or the whole switch.
const SplitCase kSplitCases[] = {
    {"RunsOfSpaces", "  --a  --b ", {"--a", "--b"}},
    {"Empty", "", {}},
    {"TabBelongsToItsWord", "--lang=de\t--single-process", {"--lang=de\t--single-process"}},
    {"QuotesGroupAValue", "--user-agent=\"A B\" --x", {"--user-agent=A B", "--x"}},
    {"QuotedWholeSwitch", "\"--user-agent=A B\"", {"--user-agent=A B"}},
};

INSTANTIATE_TEST_SUITE_P(Table, EngineFlagsSplit, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(EngineSwitches, FlagsVariableValueWithASpaceStaysWhole)
{
    const EngineSwitches result
        = switchesFor({{"QTWEBENGINE_CHROMIUM_FLAGS", "--user-agent=\"A B\""}}, {"p"});
    // The result is checked by splitting it as the engine would, not by comparing text. The quoted
    // value stays one word through the rewrite and the appended "--disable-gpu".
    EXPECT_EQ(engineFlagsSplit(result.flagsVariable),
              (Strings{"--user-agent=A B", "--disable-gpu"}));
}

// `host` is the proxy host a prompt names. `authority` is what proxyAuthority should return: the
// host plus ":port" when a setting names that host with a port, or the bare host otherwise.
struct ProxyCase {
    const char *name;
    std::map<std::string, std::string> environment;
    std::vector<const char *> argv;
    const char *host;
    const char *authority;
};

class ProxyAuthority : public testing::TestWithParam<ProxyCase>
{
};

TEST_P(ProxyAuthority, PortFromTheSettingsThatNameTheProxy)
{
    const ProxyCase &c = GetParam();
    // The row is copied so the nullptr terminator can be pushed without touching the shared table.
    // argc is taken first so it leaves the terminator out.
    std::vector<const char *> argv = c.argv;
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    const EnvironmentLookup lookup = lookupIn(c.environment);
    const ProxySettings settings
        = proxySettingsRead(engineArgumentsRead(lookup, argc, argv.data()), lookup);
    EXPECT_EQ(proxyAuthority(settings, c.host), c.authority);
}

// Traced rows: a user and password, a missing scheme and a mixed-case host still give
// "proxy.corp:8080". Another host, or no port, gives the bare host. A per-scheme list yields the
// entry naming the host, and a switch outside the engine's arguments is ignored. The switch beats
// the environment, and the flags variable beats the command line. An IPv6 literal comes back
// without brackets, as "::1:3128".
const ProxyCase kProxyCases[] = {
    {"EnvironmentUrl",
     {{"http_proxy", "http://proxy.corp:3128/"}},
     {"p"},
     "proxy.corp",
     "proxy.corp:3128"},
    {"EnvironmentWithUserAndNoScheme",
     {{"HTTPS_PROXY", "bob:pw@Proxy.Corp:8080"}},
     {"p"},
     "proxy.corp",
     "proxy.corp:8080"},
    {"EnvironmentNamesAnotherHost",
     {{"http_proxy", "http://other:3128"}},
     {"p"},
     "proxy.corp",
     "proxy.corp"},
    {"NoPortGiven", {{"all_proxy", "http://proxy.corp"}}, {"p"}, "proxy.corp", "proxy.corp"},
    {"SwitchListPerScheme",
     {},
     {"p", "--webEngineArgs", "--proxy-server=https=a:1;http=proxy.corp:81"},
     "proxy.corp",
     "proxy.corp:81"},
    {"SwitchBeforeTheEnvironment",
     {{"http_proxy", "http://proxy.corp:1"}},
     {"p", "--webEngineArgs", "--proxy-server=http://proxy.corp:2"},
     "proxy.corp",
     "proxy.corp:2"},
    {"SwitchOutsideTheEnginesArguments",
     {},
     {"p", "--proxy-server=proxy.corp:2"},
     "proxy.corp",
     "proxy.corp"},
    {"Ipv6", {{"http_proxy", "http://[::1]:3128"}}, {"p"}, "::1", "::1:3128"},
    {"SwitchInTheFlagsVariable",
     {{"QTWEBENGINE_CHROMIUM_FLAGS", "--lang=de --proxy-server=proxy.corp:3"}},
     {"p", "--webEngineArgs", "--proxy-server=proxy.corp:2"},
     "proxy.corp",
     "proxy.corp:3"},
};

TEST(ProxySettings, WhatTheEngineIsToldAboutProxies)
{
    // The expected order, https_proxy before ALL_PROXY, is not the std::map's sorted order, so
    // proxySettingsRead lists the variables in an order of its own. no_proxy is not reported.
    const std::map<std::string, std::string> environment
        = {{"https_proxy", "http://p:1"}, {"ALL_PROXY", "socks5://q:2"}, {"no_proxy", "x"}};
    const EngineArguments engine
        = {{"--proxy-pac-url=http://wpad/p.pac", "--proxy-server=a:1", "--proxy-server=b:2"}};
    const ProxySettings settings = proxySettingsRead(engine, lookupIn(environment));
    // Every "--proxy-server" is kept, in order, not only the last one.
    EXPECT_EQ(settings.proxyServers, (Strings{"a:1", "b:2"}));
    EXPECT_EQ(settings.pacUrl, "http://wpad/p.pac");
    using Variables = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(settings.environmentProxies,
              (Variables{{"https_proxy", "http://p:1"}, {"ALL_PROXY", "socks5://q:2"}}));
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyAuthority, testing::ValuesIn(kProxyCases),
                         [](const testing::TestParamInfo<ProxyCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ZygoteSwitches, TheUnsandboxedZygoteIsLeftOutUnlessTheSwitchesSettledZygotes)
{
    // "--no-unsandboxed-zygote" is added unless the switches already contain "--no-zygote" or
    // "--no-unsandboxed-zygote", with one or two dashes and with or without a value. Look-alikes
    // such as "--no-zygote-sandbox" and "--zygote-cmd-prefix" do not count.
    const Strings leaveOut = {"--no-unsandboxed-zygote"};
    EXPECT_EQ(zygoteSwitches({}), leaveOut);
    EXPECT_EQ(zygoteSwitches({"--lang=de", "--no-zygote-sandbox", "--zygote-cmd-prefix=x"}),
              leaveOut);
    // The streamed front() names the case that failed in the message.
    for (const Strings &settled : {Strings{"--no-unsandboxed-zygote"}, Strings{"-no-zygote"},
                                   Strings{"--lang=de", "--no-zygote", "--no-sandbox"},
                                   Strings{"--no-unsandboxed-zygote=1"}})
        EXPECT_EQ(zygoteSwitches(settled), Strings{}) << settled.front();
}

} // namespace

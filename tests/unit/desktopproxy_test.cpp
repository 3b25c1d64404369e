// The desktop's proxy settings as the engine's switches: which desktop's settings apply, what
// GNOME's and KDE's settings say, where KDE keeps them, and the command line's precedence.
#include "engine/desktopproxy.h"

#include "testenvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::lookupIn;

using Strings = std::vector<std::string>;
using Variables = std::map<std::string, std::string>;

// One environment and the desktop proxyDesktop must name for it; name only labels the test,
// becoming its suffix through the instantiation below.
struct DesktopCase {
    const char *name;
    Variables environment;
    ProxyDesktop desktop;
};

using WhichDesktop = testing::TestWithParam<DesktopCase>;

// proxyDesktop reads its variables through lookupIn over the case's map, so each case states the
// whole environment it relies on.
TEST_P(WhichDesktop, IsTheOneBrowsersFollow)
{
    EXPECT_EQ(proxyDesktop(lookupIn(GetParam().environment)), GetParam().desktop);
}

// As the expectations show, XDG_CURRENT_DESKTOP is a colon-separated list read left to right:
// "ubuntu" in "ubuntu:GNOME" is passed over, while "XFCE" in "XFCE:GNOME" is known and so decides
// Other. When it names nothing known, as with "sway", DESKTOP_SESSION is consulted, and the older
// GNOME_DESKTOP_SESSION_ID and KDE_FULL_SESSION variables each suffice alone. An empty environment
// gives Other.
const DesktopCase kDesktopCases[] = {
    {"Nothing", {}, ProxyDesktop::Other},
    {"Gnome", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, ProxyDesktop::Gnome},
    {"UbuntuGnome", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, ProxyDesktop::Gnome},
    {"Cinnamon", {{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, ProxyDesktop::Gnome},
    {"Plasma6", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "6"}}, ProxyDesktop::Kde},
    // The first entry browsers know decides; XFCE's browsers follow the environment.
    {"XfceBeforeGnome", {{"XDG_CURRENT_DESKTOP", "XFCE:GNOME"}}, ProxyDesktop::Other},
    {"SwayFallsBackToSession",
     {{"XDG_CURRENT_DESKTOP", "sway"}, {"DESKTOP_SESSION", "gnome"}},
     ProxyDesktop::Gnome},
    {"KdeSession", {{"DESKTOP_SESSION", "kde-plasma"}}, ProxyDesktop::Kde},
    {"OldGnomeVariable", {{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}}, ProxyDesktop::Gnome},
    {"OldKdeVariable", {{"KDE_FULL_SESSION", "true"}}, ProxyDesktop::Kde},
};

// GoogleTest accepts only letters, digits and underscores in parameter names and requires them to
// be unique, so every case's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Desktops, WhichDesktop, testing::ValuesIn(kDesktopCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Only mode is set; every other field keeps its default, so no server and no bypass host is named.
GnomeProxyValues gnome(const char *mode)
{
    GnomeProxyValues values;
    values.mode = mode;
    return values;
}

struct GnomeCase {
    const char *name;
    GnomeProxyValues values;
    Strings switches;
};

using GnomeSettings = testing::TestWithParam<GnomeCase>;

// The whole vector is compared, so the number and order of switches matter: the server switch is
// expected before the bypass list.
TEST_P(GnomeSettings, BecomeTheEngineSwitches)
{
    EXPECT_EQ(gnomeProxySwitches(GetParam().values), GetParam().switches);
}

// Two servers with ports and four bypass hosts; the Manual case expects them as scheme=host:port
// entries joined by ';', and the hosts joined by ',' exactly as given, with no '*' added.
GnomeProxyValues gnomeManual()
{
    GnomeProxyValues values = gnome("manual");
    values.http = {"proxy.corp", 3128};
    values.https = {"tls-proxy.corp", 3129};
    values.ignoreHosts = {"localhost", "127.0.0.0/8", "::1", "*.corp.example"};
    return values;
}

// values is taken by copy, so a shared base such as gnomeManual() stays untouched; change is a
// plain function pointer, which the captureless lambdas below convert to, so they cannot capture
// anything.
GnomeProxyValues gnomeWith(GnomeProxyValues values, void (*change)(GnomeProxyValues &))
{
    change(values);
    return values;
}

// "manual" with these three servers and no hosts to reach directly.
GnomeProxyValues gnomeServers(GnomeProxyValues::Server http, GnomeProxyValues::Server https,
                              GnomeProxyValues::Server socks)
{
    GnomeProxyValues values = gnome("manual");
    values.http = std::move(http);
    values.https = std::move(https);
    values.socks = std::move(socks);
    return values;
}

const GnomeCase kGnomeCases[] = {
    {"NoneIsNoProxyWhateverTheEnvironmentSays", gnome("none"), {"--no-proxy-server"}},
    {"Manual",
     gnomeManual(),
     {"--proxy-server=http=proxy.corp:3128;https=tls-proxy.corp:3129",
      "--proxy-bypass-list=localhost,127.0.0.0/8,::1,*.corp.example"}},
    {"ManualHttpsOnlyLeavesHttpDirect",
     gnomeWith(gnome("manual"),
               [](GnomeProxyValues &v) {
                   // With http left unset the switch names only https=, leaving plain HTTP direct
                   // rather than sent through the HTTPS server.
                   v.https = {"10.0.0.1", 8080};
               }),
     {"--proxy-server=https=10.0.0.1:8080"}},
    {"PortZeroIsTheSchemesOwn",
     gnomeWith(gnome("manual"),
               [](GnomeProxyValues &v) {
                   // Port 0 drops the ":port" part, so the engine applies the scheme's default
                   // port.
                   v.http = {"proxy.corp", 0};
               }),
     {"--proxy-server=http=proxy.corp"}},
    {"SocksAloneCarriesEverything",
     gnomeWith(gnome("manual"),
               [](GnomeProxyValues &v) {
                   v.socks = {"socks.corp", 1080};
               }),
     {"--proxy-server=socks5://socks.corp:1080"}},
    {"SocksBesideHttpIsTheFallback",
     gnomeWith(gnomeManual(),
               [](GnomeProxyValues &v) {
                   // Beside per-scheme servers, SOCKS is appended as a socks= entry, the engine's
                   // choice for schemes without a server of their own.
                   v.socks = {"socks.corp", 1080};
                   // With no hosts to ignore, no --proxy-bypass-list switch is expected at all,
                   // not an empty one.
                   v.ignoreHosts.clear();
               }),
     {"--proxy-server=http=proxy.corp:3128;https=tls-proxy.corp:3129;socks=socks5://"
      "socks.corp:1080"}},
    // Manual with nothing named: browsers fall back to the environment.
    {"ManualWithNoHostSaysNothing",
     gnomeWith(gnome("manual"),
               [](GnomeProxyValues &v) {
                   // A host of only spaces counts as no host; with none named the result is empty
                   // rather than --no-proxy-server.
                   v.http = {"  ", 3128};
               }),
     {}},
    {"AutomaticWithPacAddress",
     gnomeWith(gnome("auto"),
               [](GnomeProxyValues &v) { v.autoconfigUrl = "http://wpad.corp/proxy.pac"; }),
     {"--proxy-pac-url=http://wpad.corp/proxy.pac"}},
    {"AutomaticWithPacFile",
     gnomeWith(gnome("auto"), [](GnomeProxyValues &v) { v.autoconfigUrl = "/etc/proxy.pac"; }),
     {"--proxy-pac-url=file:///etc/proxy.pac"}},
    {"AutomaticWithoutAddressIsWpad", gnome("auto"), {"--proxy-auto-detect"}},
    {"UnknownModeSaysNothing", gnome("bogus"), {}},
    // The engine would take any of these entries for invalid and go directly.
    {"ManualDropsCredentialsAndPaths",
     gnomeServers({"alice:pw@proxy.corp", 3128}, {"http://tls-proxy.corp/", 3129},
                  {"socks5://bob@[fd00::5]", 1080}),
     {"--proxy-server=http=proxy.corp:3128;https=http://tls-proxy.corp:3129;socks=socks5://"
      "[fd00::5]:1080"}},
    // GNOME keeps an IPv6 address without brackets; the port must not run into it.
    {"ManualIpv6Hosts",
     gnomeServers({"fd00::1", 3128}, {"http://fd00::2", 3129}, {"::1", 0}),
     {"--proxy-server=http=[fd00::1]:3128;https=http://[fd00::2]:3129;socks=socks5://[::1]"}},
};

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeSettings, testing::ValuesIn(kGnomeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// kioslavercFiles holds file contents, not paths, merged in order. The expectations show later
// files override earlier ones key by key; a [$i] marker locks a key, a group, or, before any
// group, the whole file against later files; a [$e] key still yields "$HOST" as written; and only
// the exact group [Proxy Settings] is read.
struct KdeCase {
    const char *name;
    Strings kioslavercFiles; // the system's first
    Strings switches;
};

using KdeSettings = testing::TestWithParam<KdeCase>;

// The environment's proxy carries credentials and a trailing slash; the ProxyType=4 case expects
// both stripped, and expects no_proxy's "intranet" prefixed with '*' while its network stays as
// written.
TEST_P(KdeSettings, BecomeTheEngineSwitches)
{
    const Variables environment{{"http_proxy", "http://alice:pw@env-proxy:8000/"},
                                {"no_proxy", "intranet,10.0.0.0/8"}};
    EXPECT_EQ(kdeProxySwitches(GetParam().kioslavercFiles, lookupIn(environment)),
              GetParam().switches);
}

// ProxyType 0 to 4 mean none, manual, script, WPAD and the environment, whose variable names the
// keys then hold. Manual servers are "url port" separated by a space, or the older host:port form;
// the value "//: " names no server. In bypass lists bare host names gain a leading '*', while
// names starting with '.', addresses, networks and entries with a scheme pass unchanged.
// ReversedException=true yields no switch at all.
const KdeCase kKdeCases[] = {
    {"NoFile", {}, {}},
    {"NoneIsNoProxy", {"[Proxy Settings]\nProxyType=0\n"}, {"--no-proxy-server"}},
    {"ManualAsKdeWritesIt",
     {"[General]\nProxyType=2\n\n[Proxy Settings]\nProxyType=1\n"
      "httpProxy=http://proxy.corp 3128\nhttpsProxy=http://proxy.corp 3129\n"
      "socksProxy=\nNoProxyFor=localhost,127.0.0.1,.corp.example,intranet\n"},
     {"--proxy-server=http=http://proxy.corp:3128;https=http://proxy.corp:3129",
      "--proxy-bypass-list=*localhost,127.0.0.1,.corp.example,*intranet"}},
    {"ManualOlderColonForm",
     {"[Proxy Settings]\nProxyType=1\nhttpsProxy=proxy.corp:3129\n"},
     {"--proxy-server=https=proxy.corp:3129"}},
    // The engine would take any of these entries for invalid and go directly.
    {"ManualDropsCredentialsAndPaths",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://alice:p@ss@proxy.corp/ 3128\n"
      "httpsProxy=http://[fd00::1]:3129/\n"},
     {"--proxy-server=http=http://proxy.corp:3128;https=http://[fd00::1]:3129"}},
    // An '@' after the host is the path's, never the end of a user's part.
    {"AnAtSignInThePathNamesNoHost",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp/p@th 3128\n"},
     {"--proxy-server=http=http://proxy.corp:3128"}},
    // "direct://" is the engine's own "no proxy for this scheme".
    {"DirectStaysDirect",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=direct://\nhttpsProxy=direct://\n"
      "socksProxy=socks://socks.corp 1080\n"},
     {"--proxy-server=http=direct://;https=direct://;socks=socks5://socks.corp:1080"}},
    {"ManualIpv6Hosts",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://fd00::1 3128\n"
      "httpsProxy=http://[fd00::2] 3129\n"},
     {"--proxy-server=http=http://[fd00::1]:3128;https=http://[fd00::2]:3129"}},
    {"SocksSchemeIsSocks5",
     {"[Proxy Settings]\nProxyType=1\nsocksProxy=socks://socks.corp 1080\n"},
     {"--proxy-server=socks5://socks.corp:1080"}},
    {"KdesNoneMarkerNamesNoProxy", {"[Proxy Settings]\nProxyType=1\nhttpProxy=//: \n"}, {}},
    // The engine parses addresses and networks itself, and KDE matches a URL's whole host.
    {"BypassAddressesAndUrlsAsTheyAre",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp 3128\n"
      "NoProxyFor=fd00::/8,[fd00::2],::1,10.0.0.0/8,192.168.1.1,http://intranet,intranet:8080\n"},
     {"--proxy-server=http=http://proxy.corp:3128",
      "--proxy-bypass-list=fd00::/8,[fd00::2],::1,10.0.0.0/8,192.168.1.1,http://intranet,"
      "*intranet:8080"}},
    {"Pac",
     {"[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.corp/proxy.pac\n"},
     {"--proxy-pac-url=http://wpad.corp/proxy.pac"}},
    {"PacWithoutAddressIsWpad", {"[Proxy Settings]\nProxyType=2\n"}, {"--proxy-auto-detect"}},
    {"Wpad", {"[Proxy Settings]\nProxyType=3\n"}, {"--proxy-auto-detect"}},
    {"FromTheEnvironmentsVariables",
     {"[Proxy Settings]\nProxyType=4\nhttpProxy=http_proxy\nhttpsProxy=https_proxy\n"
      "NoProxyFor=no_proxy\n"},
     {"--proxy-server=http=http://env-proxy:8000", "--proxy-bypass-list=*intranet,10.0.0.0/8"}},
    {"ReversedExceptionsHaveNoSwitch",
     {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp 3128\n"
      "NoProxyFor=.corp.example\nReversedException=true\n"},
     {}},
    // The person's file comes after the system's: its values win, key by key.
    {"LaterFileWins",
     {"[Proxy Settings]\nProxyType=1\nhttpsProxy=http://system.corp 1\n",
      "[Proxy Settings]\nProxyType=2\nProxy Config Script[$e]=http://$HOST/p.pac\n"},
     {"--proxy-pac-url=http://$HOST/p.pac"}},
    // Unless the system's file locks them: a key, ...
    {"LockedKeyStays",
     {"[Proxy Settings]\nProxyType[$i]=1\nhttpProxy=http://system.corp 3128\n",
      "[Proxy Settings]\nProxyType=0\nhttpProxy=http://mine 1\n"},
     {"--proxy-server=http=http://mine:1"}},
    // ... the group, keys the system's file does not name included, ...
    {"LockedGroupStays",
     {"[Proxy Settings][$i]\nProxyType=1\nhttpProxy=http://system.corp 3128\n",
      "[Proxy Settings]\nProxyType=0\nNoProxyFor=mine\n"},
     {"--proxy-server=http=http://system.corp:3128"}},
    // ... or the whole file.
    {"LockedFileStays",
     {"[$i]\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://system.corp 3128\n",
      "[Proxy Settings]\nProxyType=3\nNoProxyFor=mine\n"},
     {"--proxy-server=http=http://system.corp:3128"}},
    {"OtherGroupsIgnored", {"[Other]\nProxyType=1\nhttpProxy=http://x 1\n"}, {}},
    {"SubgroupsAndUnclosedHeadersIgnored",
     {"[Proxy Settings][i]\nProxyType=1\nhttpProxy=http://x 1\n"
      "[Proxy Settings\nProxyType=1\nhttpProxy=http://y 1\n"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Kde, KdeSettings, testing::ValuesIn(kKdeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// XDG_CONFIG_DIRS lists its most important folder first, and the result reverses that order, so
// system files run from least to most important and the person's file comes last, the order the
// KDE cases feed to kdeProxySwitches.
TEST(KioslavercPaths, SystemFoldersFirstThenThePersons)
{
    const Variables set{{"XDG_CONFIG_DIRS", "/etc/xdg/important:/etc/xdg"},
                        {"XDG_CONFIG_HOME", "/home/p/cfg"},
                        {"HOME", "/home/p"}};
    EXPECT_EQ(kioslavercPaths(lookupIn(set)),
              (Strings{"/etc/xdg/kioslaverc", "/etc/xdg/important/kioslaverc",
                       "/home/p/cfg/kioslaverc"}));
    // With the XDG variables unset, the system folder falls back to /etc/xdg and the person's to
    // HOME's .config folder.
    const Variables unset{{"HOME", "/home/p"}};
    EXPECT_EQ(kioslavercPaths(lookupIn(unset)),
              (Strings{"/etc/xdg/kioslaverc", "/home/p/.config/kioslaverc"}));
}

TEST(ProxyChosenBySwitches, AnyOfTheEnginesProxySwitches)
{
    // The engine takes one dash as it takes two.
    for (const char *chosen :
         {"--proxy-server=http://p:1", "--proxy-pac-url=http://p/x.pac", "--no-proxy-server",
          "--proxy-auto-detect", "-proxy-server=http://p:1", "-no-proxy-server"}) {
        // An unrelated switch comes first, so the search must look past it; streaming chosen into
        // the assertion names the failing switch in its message.
        EXPECT_TRUE(proxyChosenBySwitches({"--disable-gpu", chosen})) << chosen;
    }
    // A bypass list alone, or a look-alike, chooses nothing.
    EXPECT_FALSE(proxyChosenBySwitches(
        {"--proxy-bypass-list=a", "-proxy-bypass-list=a", "--proxy-server-x=1"}));
}

} // namespace

#include "engine/desktopproxy.h"

#include "engine/enginearguments.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

namespace {

const char kNoProxy[] = "--no-proxy-server";
const char kProxyServer[] = "--proxy-server=";
const char kBypassList[] = "--proxy-bypass-list=";
const char kPacUrl[] = "--proxy-pac-url=";
const char kAutoDetect[] = "--proxy-auto-detect";

// The entries of a colon- or comma-separated list, empty ones left out.
std::vector<std::string> split(const std::string &text, const std::string &separators)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string variable(const EnvironmentLookup &environment, const char *name)
{
    const char *value = environment(name);
    return value != nullptr ? value : std::string();
}

// Which settings a desktop's name stands for, or nothing for a desktop whose browsers follow
// only the environment; `known` is false for a name browsers do not know.
ProxyDesktop desktopNamed(const std::string &name, bool *known)
{
    *known = true;
    for (const char *gnomeLike : {"GNOME", "Unity", "X-Cinnamon", "Pantheon", "Deepin", "UKUI"}) {
        if (name == gnomeLike)
            return ProxyDesktop::Gnome;
    }
    if (name == "KDE")
        return ProxyDesktop::Kde;
    if (name == "XFCE" || name == "LXQt")
        return ProxyDesktop::Other;
    *known = false;
    return ProxyDesktop::Other;
}

// Where the host of "[scheme://]host..." starts.
std::size_t hostStart(const std::string &address)
{
    const std::size_t scheme = address.find("://");
    return scheme == std::string::npos ? 0 : scheme + 3;
}

// The "[scheme://]host[:port]" of a proxy's address, empty when it names no host. The engine
// takes an entry with a path or with a user's name and password for invalid and then connects
// directly; credentials have no place in a switch anyway, and the engine asks the person for
// them when the proxy wants them.
std::string proxyAddress(std::string address)
{
    address = trimmed(address);
    const std::size_t host = hostStart(address);
    // As in any URL, the authority ends at the first '/', '?' or '#' (an '@' in a path must
    // never name the host), and a user's name and password end at its last '@' (a password may
    // hold one).
    address.erase(std::min(address.find_first_of("/?#", host), address.size()));
    const std::size_t at = address.rfind('@');
    if (at != std::string::npos && at >= host)
        address.erase(host, at + 1 - host);
    return address.size() > host ? address : std::string();
}

// A proxy as the engine's --proxy-server takes it: "[scheme://]host[:port]"; empty for none.
// `socks` proxies are SOCKS 5 unless they say otherwise, as browsers take the desktop's.
std::string proxyUri(std::string hostAndPort, bool socks)
{
    // No proxy for this scheme, in the engine's own words.
    if (trimmed(hostAndPort) == "direct://")
        return "direct://";
    hostAndPort = proxyAddress(hostAndPort);
    if (hostAndPort.empty())
        return std::string();
    const std::size_t scheme = hostAndPort.find("://");
    if (!socks)
        return hostAndPort;
    if (scheme == std::string::npos)
        return "socks5://" + hostAndPort;
    if (hostAndPort.compare(0, scheme, "socks") == 0)
        return "socks5" + hostAndPort.substr(scheme);
    return hostAndPort;
}

// The switches for proxies named by hand, each empty when not named; nothing when none is.
std::vector<std::string> manualSwitches(const std::string &http, const std::string &https,
                                        const std::string &socks,
                                        const std::vector<std::string> &bypass)
{
    std::string servers;
    if (http.empty() && https.empty()) {
        // A SOCKS proxy alone carries everything.
        servers = socks;
    } else {
        for (const auto &[scheme, uri] : {std::pair<const char *, std::string>{"http", http},
                                          {"https", https},
                                          {"socks", socks}}) {
            if (!uri.empty())
                servers += (servers.empty() ? "" : ";") + std::string(scheme) + "=" + uri;
        }
    }
    if (servers.empty())
        return {};
    std::vector<std::string> switches{kProxyServer + servers};
    std::string list;
    for (const std::string &rule : bypass)
        list += (list.empty() ? "" : ",") + rule;
    if (!list.empty())
        switches.push_back(kBypassList + list);
    return switches;
}

// The switch for automatic configuration: the PAC address (a file path made a file: URL), or
// WPAD when there is none.
std::vector<std::string> automaticSwitches(std::string pacUrl)
{
    pacUrl = trimmed(pacUrl);
    if (pacUrl.empty())
        return {kAutoDetect};
    if (pacUrl.front() == '/')
        pacUrl = "file://" + pacUrl;
    return {kPacUrl + pacUrl};
}

// A proxy's "[scheme://]host" with `port` added ("" for none). The desktops keep an IPv6
// address without brackets, which would run into the port: "fd00::1" becomes "[fd00::1]".
std::string withPort(const std::string &address, const std::string &port)
{
    const std::size_t host = hostStart(address);
    const bool bareIpv6 = address.compare(host, 1, "[") != 0
        && std::count(address.begin() + static_cast<std::ptrdiff_t>(host), address.end(), ':') > 1;
    if (!bareIpv6)
        return address + port;
    return address.substr(0, host) + "[" + address.substr(host) + "]" + port;
}

std::string gnomeServer(const GnomeProxyValues::Server &server, bool socks)
{
    const std::string host = proxyAddress(server.host);
    if (host.empty())
        return std::string();
    // A port of 0 leaves the scheme's own port.
    const std::string port = server.port > 0 ? ":" + std::to_string(server.port) : "";
    return proxyUri(withPort(host, port), socks);
}

// A kioslaverc proxy entry: "scheme://host port" (KDE puts a space before the port), or
// "host:port" from older versions.
std::string kdeServer(std::string value, bool socks)
{
    value = trimmed(value);
    if (value.compare(0, 3, "//:") == 0)
        return std::string(); // KDE's way of writing "none"
    const std::size_t space = value.find(' ');
    if (space != std::string::npos)
        value = withPort(proxyAddress(value.substr(0, space)),
                         ":" + trimmed(value.substr(space + 1)));
    return proxyUri(value, socks);
}

// Whether a bypass rule is an IP address or network, which the engine matches as one: IPv4
// ("10.1.2.3", "10.0.0.0/8") or IPv6 ("[fd00::2]", "fd00::/8", "::1"), with or without a port.
// A host name holds no '/' and at most the one ':' before its port.
bool isAddressRule(const std::string &rule)
{
    if (rule.front() == '[' || rule.find('/') != std::string::npos
        || std::count(rule.begin(), rule.end(), ':') > 1)
        return true;
    return rule.find_first_not_of("0123456789.:") == std::string::npos;
}

// KDE matches a host rule by its ending, as "*rule": "corp.example" also covers
// "intranet.corp.example". Addresses and networks stay, as do rules that already say how they
// match; so does a URL, which KDE matches against the whole host, not its ending.
std::string kdeBypassRule(const std::string &rule)
{
    if (isAddressRule(rule) || rule.find("://") != std::string::npos || rule.front() == '*'
        || rule.front() == '.' || rule.front() == '<')
        return rule;
    return "*" + rule;
}

// Whether a kioslaverc key's or group header's "[$...]" options hold KDE's lock, 'i'.
bool lockedByOptions(const std::string &options)
{
    for (std::size_t open = options.find("[$"); open != std::string::npos;
         open = options.find("[$", open + 1)) {
        const std::size_t close = options.find(']', open);
        if (options.find('i', open) < close)
            return true;
    }
    return false;
}

// The [Proxy Settings] group of kioslaverc files, the least important (the system's) first: a
// later file's value for a key replaces an earlier one unless the earlier one is locked with
// KDE's "[$i]", as administrators lock a proxy. As in KDE, the lock may be on the key
// ("ProxyType[$i]=1"), on the group's header ("[Proxy Settings][$i]", which also shuts the group
// to every later file) or on a line of its own ("[$i]", which locks the whole file: no later
// file is read). A key's other KConfig flags ("key[$e]") are dropped.
std::map<std::string, std::string> proxySettingsGroup(const std::vector<std::string> &kioslaverc)
{
    std::map<std::string, std::string> values;
    std::set<std::string> lockedKeys;
    bool groupLocked = false;
    for (const std::string &file : kioslaverc) {
        bool inGroup = false;
        bool fileLocked = false;
        bool groupLockedHere = false;
        for (const std::string &rawLine : split(file, "\n")) {
            const std::string line = trimmed(rawLine);
            if (line.empty() || line.front() == '#')
                continue;
            if (line.front() == '[') {
                const std::size_t nameEnd = line.find(']');
                // KConfig skips a header that is never closed, and so does this.
                if (nameEnd == std::string::npos)
                    continue;
                const std::string name = line.substr(1, nameEnd - 1);
                if (name == "$i") {
                    fileLocked = true;
                    inGroup = false;
                    continue;
                }
                // "[Proxy Settings][Sub]" is a group of its own, below this one.
                const std::string options = line.substr(nameEnd + 1);
                inGroup = name == "Proxy Settings" && (options.empty() || options == "[$i]");
                if (inGroup && (fileLocked || lockedByOptions(options)))
                    groupLockedHere = true;
                continue;
            }
            const std::size_t equals = line.find('=');
            if (!inGroup || groupLocked || equals == std::string::npos)
                continue;
            const std::string keyAndOptions = trimmed(line.substr(0, equals));
            const std::size_t optionsStart = keyAndOptions.find('[');
            const std::string key = trimmed(keyAndOptions.substr(0, optionsStart));
            if (lockedKeys.count(key) != 0)
                continue;
            values[key] = trimmed(line.substr(equals + 1));
            if (groupLockedHere
                || (optionsStart != std::string::npos
                    && lockedByOptions(keyAndOptions.substr(optionsStart))))
                lockedKeys.insert(key);
        }
        groupLocked = groupLocked || groupLockedHere;
        if (fileLocked)
            break;
    }
    return values;
}

} // namespace

ProxyDesktop proxyDesktop(const EnvironmentLookup &environment)
{
    for (const std::string &name : split(variable(environment, "XDG_CURRENT_DESKTOP"), ":")) {
        bool known = false;
        const ProxyDesktop desktop = desktopNamed(name, &known);
        if (known)
            return desktop;
    }
    const std::string session = variable(environment, "DESKTOP_SESSION");
    if (session == "gnome" || session == "mate" || session == "deepin")
        return ProxyDesktop::Gnome;
    if (session.compare(0, 3, "kde") == 0)
        return ProxyDesktop::Kde;
    if (environment("GNOME_DESKTOP_SESSION_ID") != nullptr)
        return ProxyDesktop::Gnome;
    if (environment("KDE_FULL_SESSION") != nullptr)
        return ProxyDesktop::Kde;
    return ProxyDesktop::Other;
}

std::vector<std::string> gnomeProxySwitches(const GnomeProxyValues &values)
{
    if (values.mode == "none")
        return {kNoProxy};
    if (values.mode == "auto")
        return automaticSwitches(values.autoconfigUrl);
    if (values.mode != "manual")
        return {};
    return manualSwitches(gnomeServer(values.http, false), gnomeServer(values.https, false),
                          gnomeServer(values.socks, true), values.ignoreHosts);
}

std::vector<std::string> kdeProxySwitches(const std::vector<std::string> &kioslaverc,
                                          const EnvironmentLookup &environment)
{
    std::map<std::string, std::string> values = proxySettingsGroup(kioslaverc);
    const char *const proxyKeys[] = {"httpProxy", "httpsProxy", "socksProxy"};
    if (values.count("ProxyType") == 0)
        return {}; // no kioslaverc, or one that never chose
    const std::string type = values["ProxyType"];
    if (type == "0")
        return {kNoProxy};
    if (type == "2")
        return automaticSwitches(values["Proxy Config Script"]);
    if (type == "3")
        return {kAutoDetect};
    if (type == "4") {
        // Each entry names the environment variable that holds the value.
        for (const char *key : proxyKeys)
            values[key] = variable(environment, values[key].c_str());
        values["NoProxyFor"] = variable(environment, values["NoProxyFor"].c_str());
    } else if (type != "1") {
        return {};
    }
    const std::string reversed = values["ReversedException"];
    if (reversed == "true" || std::atoi(reversed.c_str()) != 0) {
        // "Use the proxy only for these hosts" has no switch of the engine's.
        return {};
    }
    std::vector<std::string> bypass;
    for (const std::string &rule : split(values["NoProxyFor"], ", "))
        bypass.push_back(kdeBypassRule(rule));
    return manualSwitches(kdeServer(values["httpProxy"], false),
                          kdeServer(values["httpsProxy"], false),
                          kdeServer(values["socksProxy"], true), bypass);
}

std::vector<std::string> kioslavercPaths(const EnvironmentLookup &environment)
{
    std::vector<std::string> folders = split(variable(environment, "XDG_CONFIG_DIRS"), ":");
    if (folders.empty())
        folders.emplace_back("/etc/xdg");
    // XDG_CONFIG_DIRS lists the most important folder first.
    std::reverse(folders.begin(), folders.end());
    const std::string configHome = variable(environment, "XDG_CONFIG_HOME");
    const std::string home = variable(environment, "HOME");
    if (!configHome.empty())
        folders.push_back(configHome);
    else if (!home.empty())
        folders.push_back(home + "/.config");
    std::vector<std::string> paths;
    for (const std::string &folder : folders)
        paths.push_back(folder + "/kioslaverc");
    return paths;
}

bool proxyChosenBySwitches(const std::vector<std::string> &engineSwitches)
{
    for (const std::string &argument : engineSwitches) {
        // The engine takes "-proxy-server=…" as it takes "--proxy-server=…".
        const std::string name = engineSwitchName(argument);
        for (const char *chosen : {kNoProxy, kAutoDetect, kProxyServer, kPacUrl}) {
            if (name == engineSwitchName(chosen))
                return true;
        }
    }
    return false;
}

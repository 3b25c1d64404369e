#include "signin/redirect.h"

#include "platform/strings.h"
#include "signin/helperstate.h"

#include <QString>
#include <QUrl>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <utility>

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// The percent-decoded URL, up to the first NUL the decoding yields; empty when decoding fails.
std::string decodedCopy(const std::string &url)
{
    std::unique_ptr<char, FreeDeleter> decoded(
        platform::selvo_str_url_decode(url.data(), url.size()));
    return decoded ? std::string(decoded.get()) : std::string();
}

// Both sides are compared decoded: the engine may offer "%20" as a space while the client
// wrote the redirect URI escaped, and an exact echo of the redirect URI must still match.
bool beginsWithDecoded(const std::string &decoded, const std::string &redirectUri)
{
    const std::string decodedRedirectUri = decodedCopy(redirectUri);
    if (decodedRedirectUri.empty() || decoded.size() < decodedRedirectUri.size())
        return false;
    return platform::_strnicmp(decoded.c_str(), decodedRedirectUri.c_str(),
                               decodedRedirectUri.size())
        == 0;
}

bool beginsWithRedirectUri(const std::string &url, const std::string &redirectUri)
{
    const std::string decoded = decodedCopy(url);
    if (beginsWithDecoded(decoded, redirectUri))
        return true;
    // A provider redirects to the redirect URI as the client registered it, and the engine
    // offers that URL only after rewriting it into its own form: a redirect URI written another
    // way would never match, and its page, with the code, would load.
    const std::string rewritten = redirectUriAsTheEngineWritesIt(redirectUri);
    return rewritten != redirectUri && beginsWithDecoded(decoded, rewritten);
}

// Keys and values exactly as they stand in the URL; the first occurrence of a key wins.
std::map<std::string, std::string> queryParameters(const std::string &url)
{
    std::map<std::string, std::string> parameters;
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return parameters;
    for (const std::string &piece : splitByPattern(url.substr(question + 1), "&")) {
        const std::vector<std::string> parts = splitByPattern(piece, "=");
        if (parts.size() == 2)
            parameters.emplace(parts[0], parts[1]);
    }
    return parameters;
}

} // namespace

std::string redirectUriAsTheEngineWritesIt(const std::string &redirectUri)
{
    QUrl url(QString::fromStdString(redirectUri));
    if (!url.isValid() || url.host().isEmpty())
        return redirectUri;
    // The schemes whose URLs the engine writes with a host and a path, and their default ports.
    static const std::pair<const char *, int> kWebSchemes[] = {
        {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21},
    };
    for (const auto &[scheme, defaultPort] : kWebSchemes) {
        if (url.scheme() != QLatin1String(scheme))
            continue;
        if (url.port() == defaultPort)
            url.setPort(-1);
        if (url.path().isEmpty())
            url.setPath(QStringLiteral("/"));
    }
    // The host comes out as the offered URL's does: in Unicode or as punycode by Qt's list of
    // top-level domains.
    return url.toString().toStdString();
}

std::vector<std::string> splitByPattern(const std::string &text, const std::string &pattern)
{
    const std::regex delimiter(pattern, std::regex::ECMAScript);
    return {std::sregex_token_iterator(text.begin(), text.end(), delimiter, -1),
            std::sregex_token_iterator()};
}

RedirectMatch recogniseRedirect(HelperState &state, const std::string &url,
                                const std::optional<FormFields> &form)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.redirectUri.empty() || !beginsWithRedirectUri(url, state.redirectUri)) {
        // Until the window has begun the sign-in in flight, its page is the one before, whose
        // redirect carries that sign-in's code.
        if (!state.windowRedirectUri.empty() && beginsWithRedirectUri(url, state.windowRedirectUri))
            return RedirectMatch::Stale;
        return RedirectMatch::None;
    }
    // Its page's redirect, late, or one of an earlier sign-in's page before the window has begun
    // the one in flight: refused, and it ends nothing.
    if (!state.windowMayEndActiveWait())
        return RedirectMatch::Stale;

    const std::map<std::string, std::string> parameters = queryParameters(url);
    const auto error = parameters.find("error");
    if (error == parameters.end()) {
        state.completeNavigation(true, url, std::string(), form);
        return RedirectMatch::Completed;
    }
    std::string message = error->second;
    const auto subcode = parameters.find("error_subcode");
    if (subcode != parameters.end())
        message += ": " + subcode->second;
    state.completeNavigation(false, std::string(), message);
    return RedirectMatch::Completed;
}

bool tryCompleteRedirect(HelperState &state, const std::string &url,
                         const std::optional<FormFields> &form)
{
    return recogniseRedirect(state, url, form) == RedirectMatch::Completed;
}

#include "signin/siteorigin.h"

#include <QStringList>

#include <libpsl.h>
#include <unicode/uspoof.h>

namespace {

// Made once, on first use, and kept for the life of the process; only read once configured.
// Null when ICU cannot make one: every host is then shown in its ASCII form.
const USpoofChecker *lookAlikeChecker()
{
    static const USpoofChecker *const checker = []() -> USpoofChecker * {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *made = uspoof_open(&status);
        // One script to a label, or one of the combinations a writing system needs (Han with
        // Hiragana and Katakana, say); no invisible characters, no digits of two systems.
        uspoof_setChecks(made, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                         &status);
        uspoof_setRestrictionLevel(made, USPOOF_HIGHLY_RESTRICTIVE);
        if (U_FAILURE(status)) {
            uspoof_close(made);
            return nullptr;
        }
        return made;
    }();
    return checker;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// True when `label`, in Unicode, could pass for another name: its scripts are mixed, or all its
// letters look like ASCII ones (its confusable skeleton is ASCII), as the Cyrillic "аррӏе"
// looks like "apple".
bool mayPassForAnotherName(const QString &label)
{
    const USpoofChecker *checker = lookAlikeChecker();
    if (checker == nullptr)
        return true;
    const auto *text = reinterpret_cast<const UChar *>(label.utf16());
    const auto length = static_cast<int32_t>(label.size());
    UErrorCode status = U_ZERO_ERROR;
    if (uspoof_check2(checker, text, length, nullptr, &status) != 0 || U_FAILURE(status))
        return true;
    // A skeleton is at most a few times as long as its text; a host label is 63 at most.
    QString skeleton(length * 4 + 16, Qt::Uninitialized);
    const int32_t skeletonLength
        = uspoof_getSkeleton(checker, 0, text, length, reinterpret_cast<UChar *>(skeleton.data()),
                             static_cast<int32_t>(skeleton.size()), &status);
    if (U_FAILURE(status))
        return true;
    skeleton.truncate(skeletonLength);
    return isAscii(skeleton);
}

// Loaded once, on first use, and kept for the life of the process: the list is read-only.
const psl_ctx_t *publicSuffixes()
{
    static const psl_ctx_t *const context = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return context;
}

// How many labels at the end of `asciiHost` form its registrable domain; 0 when it has none.
int registrableLabels(const QByteArray &asciiHost)
{
    const psl_ctx_t *context = publicSuffixes();
    if (context == nullptr)
        return 0;
    const char *registrable = psl_registrable_domain(context, asciiHost.constData());
    if (registrable == nullptr)
        return 0;
    return static_cast<int>(QByteArray(registrable).count('.')) + 1;
}

bool isDottedAddress(const QString &host)
{
    for (const QChar c : host) {
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// An IPv6 address is written in brackets, as in a URL, so that a port can follow it.
QString bracketedIfAddress6(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

QString readableHost(const QUrl &url)
{
    const QString shown = url.host();
    if (isAscii(shown))
        return shown;
    for (const QString &label : shown.split(QLatin1Char('.'))) {
        if (!isAscii(label) && mayPassForAnotherName(label))
            return url.host(QUrl::FullyEncoded);
    }
    return shown;
}

QString readableAuthority(const QUrl &url)
{
    QString authority = bracketedIfAddress6(readableHost(url));
    if (url.port() != -1)
        authority += QLatin1Char(':') + QString::number(url.port());
    return authority;
}

SiteOrigin siteOriginOf(const QUrl &url)
{
    SiteOrigin site;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        site.connection = SiteOrigin::Connection::Secure;
    else if (scheme == QLatin1String("http"))
        site.connection = SiteOrigin::Connection::NotSecure;

    if (site.connection == SiteOrigin::Connection::Other || url.host().isEmpty()) {
        site.connection = SiteOrigin::Connection::Other;
        site.host = scheme + QLatin1Char(':');
        return site;
    }

    site.host = bracketedIfAddress6(readableHost(url));
    // An address names no domain; an IPv6 one is shown in brackets as in the address bar.
    // (QUrl has already brought an IPv4 address to its dotted form.)
    if (site.host.startsWith(QLatin1Char('[')) || isDottedAddress(site.host))
        return site;
    // The list holds ASCII and Unicode rules alike; the ASCII form has as many labels as the
    // one shown, so the count carries over.
    const int labels = registrableLabels(url.host(QUrl::FullyEncoded).toLatin1());
    const QStringList shown = site.host.split(QLatin1Char('.'));
    if (labels > 0 && labels < shown.size()) {
        const QStringList leading = shown.mid(0, shown.size() - labels);
        site.registrableStart = static_cast<int>(leading.join(QLatin1Char('.')).size()) + 1;
    }
    return site;
}

// What the person is told about the site whose page they are on.
#pragma once

#include <QString>
#include <QUrl>

struct SiteOrigin {
    enum class Connection {
        Secure,    // https: a padlock
        NotSecure, // plain http: "Not secure"
        Other,     // any other scheme (about:, data:, file:): its name, no mark
    };
    // The host as people read it (readableHost); for another scheme, the scheme and a colon
    // ("data:").
    QString host;
    // Where in `host` the registrable domain begins ("example.co.uk" in "login.example.co.uk"):
    // the part that tells whose site it is. 0 when the whole host is that part (an address, a
    // single label such as "localhost", a public suffix itself).
    int registrableStart = 0;
    Connection connection = Connection::Other;
};

// The host of `url` as people read it: Unicode where Qt deems the top-level domain safe to show
// so, unless a label could pass for another name (its scripts are mixed, or its letters all look
// like ASCII ones, as the Cyrillic "аррӏе" looks like "apple"); else its ASCII form, as it goes
// over the network ("xn--80ak6aa92e.com"). Every prompt that names a site names it so.
QString readableHost(const QUrl &url);
// The readable host of `url` with its port, if it names one: "host:8443", "[::1]:8443".
QString readableAuthority(const QUrl &url);

// The site of `url`. The registrable domain comes from the public suffix list through libpsl:
// the newest list the system has (Debian's publicsuffix), else the one built into the library.
SiteOrigin siteOriginOf(const QUrl &url);

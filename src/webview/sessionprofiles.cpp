#include "webview/sessionprofiles.h"

#include "channel/guicalls.h"
#include "signin/sessionstore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWebEngineProfile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A named profile's folder at the engine's default place for its name (the application's data
// folder, QtWebEngine/<name>): the engine makes it as the profile is made, before the profile's
// own paths can be set, and writes its first preferences into it a few milliseconds later from a
// thread of its own. Removing the folder afterwards races that write, and a copy left behind
// would never be read again nor reached by a forget. A file standing at that place while the
// profile is made keeps the engine from making the folder: it then keeps those first preferences
// in memory and writes nothing there.
struct DefaultPlace {
    QString parent;
    QString place;
};

DefaultPlace defaultPlaceOf(const QString &storageName)
{
    const QString parent = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/QtWebEngine");
    return {parent, parent + QLatin1Char('/') + storageName};
}

// Puts a file at the place unless one is there: ours, or one left by another helper making a
// profile of the same name right now, or by a helper killed meanwhile.
void blockDefaultPlace(const DefaultPlace &where)
{
    const QByteArray placeName = QFile::encodeName(where.place);
    struct stat found {
    };
    if (lstat(placeName.constData(), &found) == 0) {
        // A folder left by an earlier version, which removed it only after the write. A link
        // goes itself: removeRecursively would empty the folder it leads to.
        if (S_ISLNK(found.st_mode))
            unlink(placeName.constData());
        else if (S_ISDIR(found.st_mode))
            QDir(where.place).removeRecursively();
    }
    const QByteArray parent = QFile::encodeName(where.parent);
    if (mkdir(parent.constData(), 0700) != 0 && errno != EEXIST)
        return;
    const int fd
        = open(placeName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        close(fd);
}

void clearDefaultPlace(const DefaultPlace &where)
{
    const QByteArray place = QFile::encodeName(where.place);
    // The file; or, where none could be made or another helper took it away before the engine
    // looked, the engine's folder, removed after the fact as the best left to do.
    if (unlink(place.constData()) != 0)
        QDir(where.place).removeRecursively();
    // Only when empty: another helper may be making a profile of its own there.
    rmdir(QFile::encodeName(where.parent).constData());
}

} // namespace

SessionProfiles::SessionProfiles(QWebEngineProfile *runProfile, SchemeHandlers handlers,
                                 QString acceptLanguage, std::string dataFolder)
    : run(runProfile)
    , handlers(std::move(handlers))
    , acceptLanguage(std::move(acceptLanguage))
    , dataFolder(std::move(dataFolder))
{ }

SessionProfiles::~SessionProfiles()
{
    // The engine writes the last of a profile's cookies as the profile goes.
    for (const auto &[name, profile] : kept)
        delete profile;
    keepStoredDataPrivate();
}

QWebEngineProfile *SessionProfiles::profileFor(const SignInPage &page)
{
    if (page.session.empty())
        return run;
    const auto found = kept.find(page.session);
    if (found != kept.end())
        return found->second;
    // A storage name makes a profile that keeps its data on disk, in the session's folder once
    // both paths are set, before the first page uses it.
    const QString name = QString::fromStdString(page.session);
    const DefaultPlace defaultPlace = defaultPlaceOf(name);
    blockDefaultPlace(defaultPlace);
    auto *profile = new QWebEngineProfile(name);
    const QString folder = QString::fromStdString(page.sessionFolder);
    profile->setPersistentStoragePath(folder);
    profile->setCachePath(folder + QStringLiteral("/cache"));
    clearDefaultPlace(defaultPlace);
    // Cookies the provider made persistent ("keep me signed in") are kept; session cookies end
    // with the run, as in a browser. ForcePersistentCookies would keep those too.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpAcceptLanguage(acceptLanguage);
    for (const auto &[scheme, handler] : handlers)
        profile->installUrlSchemeHandler(scheme, handler);
    kept.emplace(page.session, profile);
    keepStoredDataPrivate();
    return profile;
}

void SessionProfiles::keepStoredDataPrivate() const
{
    if (!kept.empty())
        makePrivate(dataFolder);
}

#include "engine/desktopproxyreader.h"

#include "engine/desktopproxy.h"

#ifdef TAVISK_HAVE_GIO
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <dlfcn.h>
#endif

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

#ifdef TAVISK_HAVE_GIO
const char kGnomeProxySchema[] = "org.gnome.system.proxy";

// GIO is opened only on GNOME, where its settings are read: linked into the helper, it and the
// libraries it pulls in (GObject, GModule, libmount, libblkid, libselinux, libffi) would be
// mapped and relocated at every start for one read on one desktop. GLib itself is already in
// the process through Qt. Never closed: GLib's types cannot be unregistered.
struct Gio {
    decltype(&g_free) free = nullptr;
    decltype(&g_strfreev) strfreev = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_type_name) typeName = nullptr;
    decltype(&g_settings_backend_get_default) backendGetDefault = nullptr;
    decltype(&g_settings_schema_source_get_default) schemaSourceGetDefault = nullptr;
    decltype(&g_settings_schema_source_lookup) schemaSourceLookup = nullptr;
    decltype(&g_settings_schema_unref) schemaUnref = nullptr;
    decltype(&g_settings_new) settingsNew = nullptr;
    decltype(&g_settings_get_child) getChild = nullptr;
    decltype(&g_settings_get_string) getString = nullptr;
    decltype(&g_settings_get_strv) getStrv = nullptr;
    decltype(&g_settings_get_int) getInt = nullptr;
};

template<typename Function> bool resolve(void *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

const Gio *loadGio()
{
    void *library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    static Gio gio;
    const bool complete = resolve(library, "g_free", &gio.free)
        && resolve(library, "g_strfreev", &gio.strfreev)
        && resolve(library, "g_object_unref", &gio.objectUnref)
        && resolve(library, "g_type_name", &gio.typeName)
        && resolve(library, "g_settings_backend_get_default", &gio.backendGetDefault)
        && resolve(library, "g_settings_schema_source_get_default", &gio.schemaSourceGetDefault)
        && resolve(library, "g_settings_schema_source_lookup", &gio.schemaSourceLookup)
        && resolve(library, "g_settings_schema_unref", &gio.schemaUnref)
        && resolve(library, "g_settings_new", &gio.settingsNew)
        && resolve(library, "g_settings_get_child", &gio.getChild)
        && resolve(library, "g_settings_get_string", &gio.getString)
        && resolve(library, "g_settings_get_strv", &gio.getStrv)
        && resolve(library, "g_settings_get_int", &gio.getInt);
    return complete ? &gio : nullptr;
}

// Null when GIO cannot be opened or lacks a function: GNOME's settings are then left to the
// environment's variables, as in a build without GIO.
const Gio *openGio()
{
    static const Gio *const gio = loadGio();
    return gio;
}

std::string takeString(const Gio &gio, gchar *value)
{
    std::string text = value != nullptr ? value : "";
    gio.free(value);
    return text;
}

GnomeProxyValues::Server gnomeServer(const Gio &gio, GSettings *proxy, const char *child)
{
    GSettings *settings = gio.getChild(proxy, child);
    GnomeProxyValues::Server server;
    server.host = takeString(gio, gio.getString(settings, "host"));
    server.port = gio.getInt(settings, "port");
    gio.objectUnref(settings);
    return server;
}

// Whether GSettings reads a store of the person's (dconf's database, or what GSETTINGS_BACKEND
// names). Without one GLib falls back to a store in memory, whose defaults ("no proxy") are
// nobody's settings and must not overrule the environment's.
bool settingsArePersons(const Gio &gio)
{
    GSettingsBackend *backend = gio.backendGetDefault();
    const bool inMemory
        = std::strcmp(gio.typeName(G_OBJECT_TYPE(backend)), "GMemorySettingsBackend") == 0;
    gio.objectUnref(backend);
    return !inMemory;
}

// False when GIO cannot be opened, or GSettings does not know the schema
// (gsettings-desktop-schemas is not installed): g_settings_new would abort the process.
bool readGnomeProxy(GnomeProxyValues *values)
{
    const Gio *opened = openGio();
    if (opened == nullptr)
        return false;
    const Gio &gio = *opened;
    if (!settingsArePersons(gio))
        return false;
    GSettingsSchemaSource *source = gio.schemaSourceGetDefault();
    GSettingsSchema *schema
        = source != nullptr ? gio.schemaSourceLookup(source, kGnomeProxySchema, TRUE) : nullptr;
    if (schema == nullptr)
        return false;
    gio.schemaUnref(schema);
    GSettings *proxy = gio.settingsNew(kGnomeProxySchema);
    values->mode = takeString(gio, gio.getString(proxy, "mode"));
    values->autoconfigUrl = takeString(gio, gio.getString(proxy, "autoconfig-url"));
    gchar **ignoreHosts = gio.getStrv(proxy, "ignore-hosts");
    for (gchar **host = ignoreHosts; host != nullptr && *host != nullptr; ++host)
        values->ignoreHosts.emplace_back(*host);
    gio.strfreev(ignoreHosts);
    values->http = gnomeServer(gio, proxy, "http");
    values->https = gnomeServer(gio, proxy, "https");
    values->socks = gnomeServer(gio, proxy, "socks");
    gio.objectUnref(proxy);
    return true;
}
#else
// Built without GIO: GNOME's settings are left to the environment's variables.
bool readGnomeProxy(GnomeProxyValues *)
{
    return false;
}
#endif

// Each file's text apart: KDE's locks ("[$i]") go by the file they are in.
std::vector<std::string> kioslavercFiles(const EnvironmentLookup &environment)
{
    std::vector<std::string> files;
    for (const std::string &path : kioslavercPaths(environment)) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream contents;
        contents << file.rdbuf();
        files.push_back(contents.str());
    }
    return files;
}

} // namespace

std::vector<std::string> desktopProxySwitches(const EnvironmentLookup &environment,
                                              const std::vector<std::string> &engineSwitches)
{
    if (proxyChosenBySwitches(engineSwitches))
        return {};
    switch (proxyDesktop(environment)) {
    case ProxyDesktop::Gnome: {
        GnomeProxyValues values;
        return readGnomeProxy(&values) ? gnomeProxySwitches(values) : std::vector<std::string>();
    }
    case ProxyDesktop::Kde:
        return kdeProxySwitches(kioslavercFiles(environment), environment);
    case ProxyDesktop::Other:
        break;
    }
    return {};
}

#include "Platform/GnomeShell/GnomeShellExtension.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/DBus/SessionBus.h"
#include "Platform/GnomeShell/GnomeShellExtensionFiles.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"

namespace tesvano::platform {

namespace {

// The shell's ExtensionState values.
constexpr int kShellEnabled = 1;
constexpr int kShellError = 3;
constexpr int kShellOutOfDate = 4;

constexpr const char* kShellSchema = "org.gnome.shell";
constexpr const char* kEnabledKey = "enabled-extensions";
constexpr const char* kDisabledKey = "disabled-extensions";
constexpr const char* kUserExtensionsOffKey = "disable-user-extensions";

std::filesystem::path dataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".local/share";
}

// Every folder the shell reads extensions from, the user's first.
std::vector<std::filesystem::path> extensionFolders() {
    std::vector<std::filesystem::path> out{SessionGnomeShellExtension::userFolder()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        if (end > start) {
            out.push_back(std::filesystem::path(list.substr(start, end - start)) /
                          "gnome-shell/extensions" / gnome_shell::extensionUUID);
        }
        start = end + 1;
    }
    return out;
}

// GNOME's shell settings; none where the schema is not installed (GSettings would abort).
GSettings* shellSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return nullptr;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kShellSchema, TRUE);
    if (!schema) {
        return nullptr;
    }
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

bool listContains(GSettings* settings, const char* key) {
    gchar** values = g_settings_get_strv(settings, key);
    bool found = false;
    for (gchar** v = values; v && *v; ++v) {
        found = found || std::strcmp(*v, gnome_shell::extensionUUID) == 0;
    }
    g_strfreev(values);
    return found;
}

// The list without our extension, or with it added at the end.
bool changeList(GSettings* settings, const char* key, bool present) {
    gchar** values = g_settings_get_strv(settings, key);
    GPtrArray* out = g_ptr_array_new();
    for (gchar** v = values; v && *v; ++v) {
        if (std::strcmp(*v, gnome_shell::extensionUUID) != 0) {
            g_ptr_array_add(out, *v);
        }
    }
    if (present) {
        g_ptr_array_add(out, const_cast<char*>(gnome_shell::extensionUUID));
    }
    g_ptr_array_add(out, nullptr);
    const bool written =
        g_settings_set_strv(settings, key, reinterpret_cast<const gchar* const*>(out->pdata));
    g_ptr_array_free(out, TRUE);
    g_strfreev(values);
    return written;
}

}  // namespace

GnomeShellExtensionState classify(const GnomeShellExtensionFacts& facts) {
    using State = GnomeShellExtensionState;
    if (!facts.gnome) {
        return State::notGnome;
    }
    const auto older = [&facts](const std::optional<int>& version) {
        return facts.wayland && version && *version < extensionReportsWindowsSince;
    };
    if (facts.answers) {
        if (!older(facts.runningVersion)) {
            return State::active;
        }
        // The shell runs a copy older than the one installed until it starts again.
        return older(facts.installedVersion) ? State::outdated : State::needsShellRestart;
    }
    if (facts.shellState == kShellError || facts.shellState == kShellOutOfDate) {
        return State::failed;
    }
    if (!facts.filesInstalled && !facts.shellState) {
        return State::notInstalled;
    }
    if (older(facts.installedVersion)) {
        return State::outdated;
    }
    if (!facts.listedAsEnabled) {
        return State::disabled;
    }
    if (facts.userExtensionsDisabled) {
        return State::userExtensionsOff;
    }
    // Enabled and loaded, yet not on the bus: it did not start.
    if (facts.shellState == kShellEnabled) {
        return State::failed;
    }
    // A shell that knows the extension enables it as soon as it is listed; one that does not
    // reads its extension folders again only when it starts.
    return facts.shellState ? State::disabled : State::needsShellRestart;
}

const std::vector<std::pair<std::string, std::string>>& gnomeShellExtensionFiles() {
    static const std::vector<std::pair<std::string, std::string>> files{
        {"metadata.json", gnome_shell_extension_files::metadata},
        {"extension.js", gnome_shell_extension_files::extension},
        {"com.quorvel.Tesvano.ShellInputSources.xml", gnome_shell_extension_files::interface},
    };
    return files;
}

std::filesystem::path SessionGnomeShellExtension::userFolder() {
    return dataHome() / "gnome-shell/extensions" / gnome_shell::extensionUUID;
}

GnomeShellExtensionFacts SessionGnomeShellExtension::facts() {
    GnomeShellExtensionFacts facts;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    facts.gnome = desktop && gnome_shell::isGnomeDesktop(desktop);
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    facts.wayland = sessionType && std::string_view(sessionType) == "wayland";
    if (!facts.gnome) {
        return facts;
    }
    std::error_code error;
    for (const auto& folder : extensionFolders()) {
        const auto metadata = folder / "metadata.json";
        if (facts.filesInstalled || !std::filesystem::is_regular_file(metadata, error)) {
            continue;
        }
        facts.filesInstalled = true;
        std::ifstream file(metadata);
        std::string text(4096, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        std::smatch version;
        if (std::regex_search(text, version, std::regex(R"("version"\s*:\s*(\d{1,6}))"))) {
            facts.installedVersion = std::stoi(version[1]);
        }
    }
    if (GSettings* settings = shellSettings()) {
        facts.listedAsEnabled = listContains(settings, kEnabledKey);
        facts.userExtensionsDisabled = g_settings_get_boolean(settings, kUserExtensionsOffKey);
        g_object_unref(settings);
    }
    // Asked when the Settings show the extension's state: a bus that does not answer within a
    // call's timeout leaves the extension "not answering" rather than the window waiting.
    auto bus = dbus::Connection::open();
    if (!bus || bus->waitUntilReady() < 0) {
        return facts;
    }
    facts.answers = gnome_shell::extensionOwner(*bus).has_value();
    if (auto info = gnome_shell::extensionInfo(*bus)) {
        facts.shellState = info->state;
        facts.shellError = std::move(info->error);
        if (facts.answers) {
            facts.runningVersion = info->version;
        }
    }
    return facts;
}

namespace {

// Follows the shell's news of its extensions on GLib's shared session connection. The
// connection is asked for without waiting (GDBus sets it up on its worker thread; the answer
// comes on this thread's loop), and asked for again once it closes, so that a restarted bus is
// followed and the closed connection is not kept alive, which would make GLib hand it on.
class ShellSignalWatch {
public:
    explicit ShellSignalWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        get();
    }
    ShellSignalWatch(const ShellSignalWatch&) = delete;
    ShellSignalWatch& operator=(const ShellSignalWatch&) = delete;

    // The holder lets go: everything on the connection goes now, the object once GLib has
    // answered a request still under way.
    void release() {
        detach();
        if (retry_ != 0) {
            g_source_remove(retry_);
        }
        if (pending_) {
            gone_ = true;
            g_cancellable_cancel(cancel_);
        } else {
            delete this;
        }
    }

private:
    ~ShellSignalWatch() { g_object_unref(cancel_); }

    void get() {
        pending_ = true;
        g_bus_get(G_BUS_TYPE_SESSION, cancel_, &ShellSignalWatch::got, this);
    }
    static void got(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ShellSignalWatch*>(data);
        self->pending_ = false;
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (self->gone_) {
            if (bus != nullptr) {
                g_object_unref(bus);
            }
            delete self;
            return;
        }
        if (bus == nullptr) {
            self->retry_ = g_timeout_add_seconds(2, &ShellSignalWatch::again, self);
            return;
        }
        self->attach(bus);
        self->changed_();
    }
    static gboolean again(gpointer data) {
        auto* self = static_cast<ShellSignalWatch*>(data);
        self->retry_ = 0;
        self->get();
        return G_SOURCE_REMOVE;
    }
    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
        static_cast<ShellSignalWatch*>(data)->changed_();
    }
    static void closed(GDBusConnection*, gboolean, GError*, gpointer data) {
        auto* self = static_cast<ShellSignalWatch*>(data);
        self->detach();
        self->retry_ = g_timeout_add(500, &ShellSignalWatch::again, self);
        self->changed_();
    }

    void attach(GDBusConnection* bus) {
        bus_ = bus;
        // GLib would end the program when the shared connection's bus goes away.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        ids_.push_back(g_dbus_connection_signal_subscribe(
            bus_, "org.gnome.Shell", "org.gnome.Shell.Extensions", "ExtensionStateChanged",
            "/org/gnome/Shell", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ShellSignalWatch::signalled,
            this, nullptr));
        for (const char* name : {gnome_shell::busName, "org.gnome.Shell"}) {
            ids_.push_back(g_dbus_connection_signal_subscribe(
                bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE,
                &ShellSignalWatch::signalled, this, nullptr));
        }
        closedHandler_ =
            g_signal_connect(bus_, "closed", G_CALLBACK(&ShellSignalWatch::closed), this);
    }
    void detach() {
        if (bus_ == nullptr) {
            return;
        }
        for (const guint id : ids_) {
            g_dbus_connection_signal_unsubscribe(bus_, id);
        }
        ids_.clear();
        g_signal_handler_disconnect(bus_, closedHandler_);
        g_object_unref(std::exchange(bus_, nullptr));
    }

    std::function<void()> changed_;
    GCancellable* cancel_ = g_cancellable_new();
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> ids_;
    gulong closedHandler_ = 0;
    guint retry_ = 0;
    bool pending_ = false;
    bool gone_ = false;
};

}  // namespace

std::shared_ptr<void> SessionGnomeShellExtension::watch(std::function<void()> changed) {
    auto* watch = new ShellSignalWatch(std::move(changed));
    return std::shared_ptr<void>(nullptr, [watch](void*) { watch->release(); });
}

std::expected<void, std::string> SessionGnomeShellExtension::installAndEnable() {
    // Written beside the final folder and renamed over it, so the shell never reads half a copy.
    const auto folder = userFolder();
    const auto staging =
        folder.parent_path() / std::string(".").append(folder.filename().string()).append(".new");
    std::error_code error;
    std::filesystem::remove_all(staging, error);
    std::filesystem::create_directories(staging, error);
    if (error) {
        return std::unexpected("cannot create " + staging.string() + ": " + error.message());
    }
    for (const auto& [name, content] : gnomeShellExtensionFiles()) {
        std::ofstream out(staging / name, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) {
            std::filesystem::remove_all(staging, error);
            return std::unexpected("cannot write " + (staging / name).string());
        }
    }
    std::filesystem::remove_all(folder, error);
    std::filesystem::rename(staging, folder, error);
    if (error) {
        return std::unexpected("cannot install " + folder.string() + ": " + error.message());
    }
    GSettings* settings = shellSettings();
    if (!settings) {
        return std::unexpected(std::string("GNOME's settings (") + kShellSchema +
                               ") are not installed");
    }
    // Without dconf GLib keeps settings in this process's memory: the shell would never see
    // the extension enabled, and the next start of Tesvano neither.
    GSettingsBackend* backend = g_settings_backend_get_default();
    const bool inMemory =
        backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
    if (backend) {
        g_object_unref(backend);
    }
    if (inMemory) {
        g_object_unref(settings);
        return std::unexpected(
            "GNOME's settings are kept in memory only, so the shell would not see the "
            "extension enabled: install dconf (dconf-gsettings-backend)");
    }
    const bool written =
        changeList(settings, kDisabledKey, false) && changeList(settings, kEnabledKey, true);
    g_settings_sync();
    g_object_unref(settings);
    if (!written) {
        return std::unexpected(std::string("cannot change ") + kShellSchema + " " + kEnabledKey);
    }
    // Read back once the settings service has written it: a service started for another home
    // folder (a session bus begun with other HOME or XDG_CONFIG_HOME than this program's) keeps
    // the change where neither the shell nor we read, and the extension would stay "not
    // enabled" after every click.
    GSettings* again = shellSettings();
    const bool kept = again && listContains(again, kEnabledKey);
    if (again) {
        g_object_unref(again);
    }
    if (!kept) {
        return std::unexpected(std::string("GNOME's settings did not keep the change of ") +
                               kShellSchema + " " + kEnabledKey +
                               ": their service (dconf) writes to another home folder than "
                               "this program reads; start Tesvano from the desktop session itself");
    }
    return {};
}

}  // namespace tesvano::platform

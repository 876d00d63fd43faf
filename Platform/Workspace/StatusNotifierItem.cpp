#include "Platform/Workspace/StatusNotifierItem.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"
#include "Platform/Runtime/Retry.h"
#include "Platform/Workspace/TrayItemMessages.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("StatusNotifierItem");
    return log;
}

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr dbus::Object kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus"};

// How long a watcher may take to answer, how soon after it took the item its list must name
// it, and how long the item waits for a bus that answers and says whether a watcher runs.
constexpr Seconds kWatcherPatience{10};
constexpr Seconds kListingDelay{3};
constexpr Seconds kFirstWord = dbus::BusLoop::readyTimeout + Seconds(1);
// The waits before registering again with a watcher that did not show the item.
const std::vector<Seconds> kRegisterAgain{Seconds(1),  Seconds(2),  Seconds(4), Seconds(8),
                                          Seconds(16), Seconds(32), Seconds(60)};

// The menu has a few rows: a call naming more ids than this is no host's.
constexpr std::size_t kMaxIds = 4096;

}  // namespace

struct StatusNotifierItem::Impl {
    Runtime& runtime;
    std::string name;
    std::string title;
    Handlers handlers;
    std::vector<TrayIconPixmap> pixmaps;
    std::string description;
    std::string themeIconName;
    std::string themePath;
    bool themed = false;
    std::vector<TrayMenuRow> rows;
    std::uint32_t revision = 1;

    // One connection to the session bus for the item's life, under one name. Each time it is
    // ready (at first, and on the next bus after the last one went away) the item's objects,
    // its name and its registration are put on it again.
    std::optional<dbus::Connection> connection;
    dbus::Slot itemSlot;
    dbus::Slot menuSlot;
    dbus::Slot nameRequest;
    dbus::Slot asked;
    bool nameHeld = false;
    // Made anew on each bus: an owner there is news even where its unique name reads as the
    // old bus's one did.
    std::optional<dbus::NameWatcher> shell;
    std::optional<dbus::NameWatcher> xapp;
    // A watcher that starts (or starts again) after us learns of the item from us.
    std::optional<dbus::NameWatcher> watcher;
    dbus::Slot pending;
    // The end of the wait for the bus's first word, the watcher's answer, or the look at its
    // list after it took the item.
    Registration due;
    // Registering with the watcher of the moment until it shows the item, again after a
    // doubling pause each time it does not.
    std::unique_ptr<Retry> registering;
    Retry::Done attempt;
    std::optional<dbus::BusLoop> loop;
    Visibility visibility = Visibility::pending;
    dbus::Lifetime lifetime;

    explicit Impl(Runtime& rt) : runtime(rt) {}

    sd_bus* bus() const {
        return connection && connection->isReady() ? connection->get() : nullptr;
    }

    static bool owns(const std::optional<dbus::NameWatcher>& host,
                     const std::optional<dbus::NameWatcher>& other) {
        return host && other && !host->owner().empty() && host->owner() == other->owner();
    }
    bool hostIsGnomeShell() const { return owns(watcher, shell); }

    // The symbolic icon by name goes to the hosts that can draw it: those that recolour
    // symbolic icons draw it in their panel's foreground (GNOME's AppIndicator host would draw
    // pixmaps as they come), the others as the file has it, in the same ink as the pixmaps.
    // Not through XApp's watcher: it hands a name found in our folder on as the file's path,
    // and Cinnamon's applet takes any name that says "symbolic" for a name in the desktop's
    // theme and draws nothing; the pixmaps it draws, from a file of its own.
    bool usesThemeIcon() const {
        return bus() != nullptr && !themeIconName.empty() && watcher && !watcher->owner().empty() &&
               !owns(watcher, xapp);
    }

    void hostChanged() {
        if (usesThemeIcon() != themed) {
            themed = !themed;
            announceIcon();
        }
        // The host decides the pixmaps' ink too (GNOME Shell's dark panel), and the bus may name
        // it only after the item was shown: the owner draws again.
        later([this] {
            if (handlers.visibilityChanged) {
                handlers.visibilityChanged(visibility);
            }
        });
    }

    void announceIcon() {
        if (sd_bus* b = bus()) {
            sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewIconThemePath", "s",
                               themed ? themePath.c_str() : "");
            sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewIcon", "");
        }
    }

    // Handlers run from the loop: they may open windows, and the bus is busy with this call.
    void later(std::function<void()> action) { lifetime.later(runtime, std::move(action)); }

    void setVisibility(Visibility now) {
        if (visibility == now) {
            return;
        }
        visibility = now;
        later([this, now] {
            if (handlers.visibilityChanged && visibility == now) {
                handlers.visibilityChanged(now);
            }
        });
    }

    // Starts the connection; the item goes on it once the bus answers. Fails only where there
    // is no session bus to connect to.
    std::expected<void, std::string> start() {
        auto opened = dbus::Connection::open();
        if (!opened) {
            return std::unexpected(opened.error());
        }
        connection.emplace(std::move(*opened));
        static unsigned items = 0;
        name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
               std::to_string(++items);
        loop.emplace(
            runtime, *connection,
            [this](int result) {
                if (result < 0) {
                    lost();
                }
            },
            [this] { return attach(); });
        awaitFirstWord();
        return {};
    }

    // A bus that does not answer, or no watcher soon (a panel that restarts brings its own back
    // within moments): nothing shows the item.
    void awaitFirstWord() {
        setVisibility(Visibility::pending);
        due = runtime.after(kFirstWord, [this] {
            if (visibility == Visibility::pending) {
                notShown("no watcher on the session bus");
            }
        });
    }

    int attach() {
        sd_bus* b = connection->get();
        nameHeld = false;
        shell.emplace("org.gnome.Shell", [this](const std::string&) { hostChanged(); });
        xapp.emplace("org.x.StatusNotifierWatcher", [this](const std::string&) { hostChanged(); });
        watcher.emplace(kWatcher, [this](const std::string& owner) { watcherChanged(owner); });
        int r = sd_bus_add_object_vtable(b, itemSlot.out(), kItemPath, kItemInterface, itemVTable,
                                         this);
        r = r >= 0 ? sd_bus_add_object_vtable(b, menuSlot.out(), kMenuPath, kMenuInterface,
                                              menuVTable, this)
                   : r;
        // The name before the watchers are asked: their answers, which register the item, come
        // after the bus has handled the request.
        r = r >= 0 ? sd_bus_request_name_async(b, nameRequest.out(), name.c_str(), 0,
                                               onNameRequested, this)
                   : r;
        r = r >= 0 ? shell->start(*connection) : r;
        r = r >= 0 ? xapp->start(*connection) : r;
        r = r >= 0 ? watcher->start(*connection) : r;
        // The name watcher tells of owners only: whether there is none, the bus says here,
        // after it answered the watcher's question.
        r = r >= 0 ? connection->callAsync(
                         &asked, kBusDaemon, dbus::Method{"NameHasOwner", "s", "b"},
                         [this](std::expected<sd_bus_message*, dbus::CallError> reply) {
                             int owned = 1;
                             if (reply) {
                                 sd_bus_message_read(*reply, "b", &owned);
                             }
                             if (!owned && watcher && watcher->owner().empty()) {
                                 stopRegistering();
                                 setVisibility(Visibility::unseen);
                             }
                         },
                         kWatcher)
                   : r;
        themed = false;
        return r;
    }

    static int onNameRequested(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        self->nameRequest.reset();
        self->nameHeld = !sd_bus_message_is_method_error(reply, nullptr);
        if (!self->nameHeld) {
            logger().notice("the tray item's bus name is taken; it registers by its unique name");
        }
        return 0;
    }

    // Everything offered on the connection went with it; the loop connects again, and the item
    // comes back on the next bus.
    void lost() {
        logger().notice("the tray item lost the session bus; it comes back with the next one");
        stopRegistering();
        itemSlot.reset();
        menuSlot.reset();
        nameRequest.reset();
        asked.reset();
        watcher.reset();
        shell.reset();
        xapp.reset();
        awaitFirstWord();
    }

    void stopRegistering() {
        registering.reset();
        attempt = {};
        pending.reset();
        due.cancel();
    }

    void watcherChanged(const std::string& owner) {
        hostChanged();
        stopRegistering();
        if (owner.empty()) {
            // Nobody shows the item until a watcher comes; that one is asked afresh.
            awaitFirstWord();
            return;
        }
        setVisibility(Visibility::pending);
        registering = std::make_unique<Retry>(
            runtime, kRegisterAgain, Retry::Forever{},
            [this](Retry::Done done) {
                attempt = std::move(done);
                registerWithWatcher();
            },
            [] {});
        registering->start();
    }

    // A watcher that refused the item, did not answer or does not list it, or no bus: nothing
    // shows it (for now).
    void notShown(const std::string& why) {
        logger().notice("the tray's watcher does not show the item (%{public}s)", why);
        pending.reset();
        due.cancel();
        setVisibility(Visibility::unseen);
        if (auto done = std::exchange(attempt, {})) {
            done(false);
        }
    }

    void registerWithWatcher() {
        pending.reset();
        due.cancel();
        const char* unique = nullptr;
        if (bus() == nullptr || sd_bus_get_unique_name(bus(), &unique) < 0) {
            notShown("no session bus");
            return;
        }
        const std::string service = nameHeld ? name : std::string(unique);
        dbus::Reply request;
        int r =
            sd_bus_message_new_method_call(bus(), request.out(), kWatcher, "/StatusNotifierWatcher",
                                           kWatcher, "RegisterStatusNotifierItem");
        r = r >= 0 ? sd_bus_message_append(request.get(), "s", service.c_str()) : r;
        // Our own clock says when the watcher took too long: sd-bus only notices on a wake-up.
        r = r >= 0 ? sd_bus_call_async(bus(), pending.out(), request.get(), onRegistered, this,
                                       static_cast<std::uint64_t>(kWatcherPatience.count() * 2e6))
                   : r;
        if (r < 0) {
            notShown(std::strerror(-r));
            return;
        }
        due = runtime.after(kWatcherPatience, [this] { notShown("no answer"); });
    }

    static int onRegistered(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        self->pending.reset();
        self->due.cancel();
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            self->notShown(error->message ? error->message : "refused");
            return 0;
        }
        // Some watchers take the item and never show it (a host that failed to reach it).
        self->due = self->runtime.after(kListingDelay, [self] { self->askListing(); });
        return 0;
    }

    void askListing() {
        dbus::Reply request;
        int r = bus() != nullptr ? 0 : -ENOTCONN;
        r = r >= 0 ? sd_bus_message_new_method_call(bus(), request.out(), kWatcher,
                                                    "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get")
                   : r;
        r = r >= 0 ? sd_bus_message_append(request.get(), "ss", kWatcher,
                                           "RegisteredStatusNotifierItems")
                   : r;
        r = r >= 0 ? sd_bus_call_async(bus(), pending.out(), request.get(), onListing, this,
                                       static_cast<std::uint64_t>(kWatcherPatience.count() * 2e6))
                   : r;
        if (r < 0) {
            notShown(std::strerror(-r));
            return;
        }
        due = runtime.after(kWatcherPatience, [this] { notShown("no list of items"); });
    }

    // Watchers list an item as its bus name (well-known or unique), alone or followed by its
    // object's path.
    bool listed(const char* entry) const {
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus(), &unique);
        const std::string_view text(entry);
        const std::string_view service = text.substr(0, text.find('/'));
        return service == name || (unique != nullptr && service == unique);
    }

    static int onListing(sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        self->pending.reset();
        self->due.cancel();
        // A watcher that cannot tell is taken at its word that it took the item.
        bool shown = sd_bus_message_is_method_error(reply, nullptr) ||
                     sd_bus_message_enter_container(reply, 'v', "as") <= 0;
        if (!shown && sd_bus_message_enter_container(reply, 'a', "s") > 0) {
            const char* entry = nullptr;
            while (!shown && sd_bus_message_read(reply, "s", &entry) > 0) {
                shown = self->listed(entry);
            }
        }
        if (!shown) {
            self->notShown("not listed");
            return 0;
        }
        self->setVisibility(Visibility::shown);
        if (auto done = std::exchange(self->attempt, {})) {
            done(true);
        }
        return 0;
    }

    static int itemProperty(sd_bus*, const char*, const char*, const char* property,
                            sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view name(property);
        if (name == "Category") {
            return sd_bus_message_append(reply, "s", "ApplicationStatus");
        }
        if (name == "Id" || name == "Title") {
            return sd_bus_message_append(reply, "s", self->title.c_str());
        }
        if (name == "Status") {
            return sd_bus_message_append(reply, "s", "Active");
        }
        if (name == "WindowId") {
            return sd_bus_message_append(reply, "i", 0);
        }
        if (name == "Menu") {
            return sd_bus_message_append(reply, "o", kMenuPath);
        }
        if (name == "ItemIsMenu") {
            return sd_bus_message_append(reply, "b", 1);
        }
        if (name == "IconName" || name == "IconThemePath") {
            const std::string& value = name == "IconName" ? self->themeIconName : self->themePath;
            return sd_bus_message_append(reply, "s", self->usesThemeIcon() ? value.c_str() : "");
        }
        if (name == "IconPixmap") {
            return appendPixmaps(reply, self->pixmaps);
        }
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
            return appendPixmaps(reply, {});
        }
        if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc") {
            return sd_bus_message_append(reply, "s", self->description.c_str());
        }
        if (name == "XAyatanaOrderingIndex") {
            return sd_bus_message_append(reply, "u", 0U);
        }
        if (name == "ToolTip") {
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0) {
                r = sd_bus_message_append(reply, "s", "");
            }
            if (r >= 0) {
                r = appendPixmaps(reply, {});
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply, "ss", self->title.c_str(),
                                          self->description.c_str());
            }
            return r >= 0 ? sd_bus_message_close_container(reply) : r;
        }
        // The overlay's and attention's icon names, the attention movie and the Ayatana label:
        // none.
        return sd_bus_message_append(reply, "s", "");
    }

    static int onActivate(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        self->later([self] {
            if (self->handlers.activated) {
                self->handlers.activated();
            }
        });
        return sd_bus_reply_method_return(m, "");
    }

    static int ignore(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    static int menuProperty(sd_bus*, const char*, const char*, const char* property,
                            sd_bus_message* reply, void*, sd_bus_error*) {
        const std::string_view name(property);
        if (name == "Version") {
            return sd_bus_message_append(reply, "u", 3U);
        }
        if (name == "IconThemePath") {
            return sd_bus_message_append(reply, "as", 0);
        }
        return sd_bus_message_append(reply, "s", name == "Status" ? "normal" : "ltr");
    }

    // The properties of the root (0) or of row id − 1.
    int appendProperties(sd_bus_message* m, int id) {
        return appendRowProperties(m, id == 0 ? nullptr : &rows[static_cast<std::size_t>(id - 1)]);
    }

    // Rows that changed in place, for hosts that keep their menu open: the changed rows'
    // properties and the names of those they no longer have.
    void announceProperties(const std::vector<TrayMenuRow>& before) {
        if (bus() == nullptr) {
            return;
        }
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus(), &m, kMenuPath, kMenuInterface,
                                          "ItemsPropertiesUpdated");
        r = r >= 0 ? sd_bus_message_open_container(m, 'a', "(ia{sv})") : r;
        for (std::size_t i = 0; i < rows.size() && r >= 0; ++i) {
            if (rows[i] == before[i]) {
                continue;
            }
            const int id = static_cast<int>(i) + 1;
            r = sd_bus_message_open_container(m, 'r', "ia{sv}");
            r = r >= 0 ? sd_bus_message_append(m, "i", id) : r;
            r = r >= 0 ? appendProperties(m, id) : r;
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
        }
        r = r >= 0 ? sd_bus_message_close_container(m) : r;
        r = r >= 0 ? sd_bus_message_open_container(m, 'a', "(ias)") : r;
        for (std::size_t i = 0; i < rows.size() && r >= 0; ++i) {
            const auto now = rowPropertyNames(rows[i]);
            std::vector<std::string> gone;
            for (auto& property : rowPropertyNames(before[i])) {
                if (std::find(now.begin(), now.end(), property) == now.end()) {
                    gone.push_back(std::move(property));
                }
            }
            if (gone.empty()) {
                continue;
            }
            r = sd_bus_message_open_container(m, 'r', "ias");
            r = r >= 0 ? sd_bus_message_append(m, "i", static_cast<int>(i) + 1) : r;
            r = r >= 0 ? sd_bus_message_open_container(m, 'a', "s") : r;
            for (const auto& property : gone) {
                r = r >= 0 ? sd_bus_message_append(m, "s", property.c_str()) : r;
            }
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
        }
        r = r >= 0 ? sd_bus_message_close_container(m) : r;
        r = r >= 0 ? sd_bus_send(bus(), m, nullptr) : r;
        sd_bus_message_unref(m);
        if (r < 0) {
            logger().notice("cannot announce the tray menu's rows: %{public}s",
                            std::string(std::strerror(-r)));
        }
    }

    bool known(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= rows.size(); }

    int appendLayout(sd_bus_message* m, int id, bool children) {
        int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
        r = r >= 0 ? sd_bus_message_append(m, "i", id) : r;
        r = r >= 0 ? appendProperties(m, id) : r;
        r = r >= 0 ? sd_bus_message_open_container(m, 'a', "v") : r;
        for (int child = 1; children && r >= 0 && known(child); ++child) {
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            r = r >= 0 ? appendLayout(m, child, false) : r;
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
        }
        r = r >= 0 ? sd_bus_message_close_container(m) : r;
        return r >= 0 ? sd_bus_message_close_container(m) : r;
    }

    static int getLayout(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(data);
        int parent = 0;
        int depth = 0;
        if (sd_bus_message_read(m, "ii", &parent, &depth) < 0 || !self->known(parent)) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        r = r >= 0 ? sd_bus_message_append(reply, "u", self->revision) : r;
        r = r >= 0 ? self->appendLayout(reply, parent, parent == 0 && depth != 0) : r;
        r = r >= 0 ? sd_bus_send(nullptr, reply, nullptr) : r;
        sd_bus_message_unref(reply);
        return r;
    }

    // The ids of an id array the call brings, each once, in order; an error for more than a
    // menu could have, so one call never costs more than a menu's worth of work.
    std::expected<std::vector<std::int32_t>, int> idsOf(sd_bus_message* m, sd_bus_error* error) {
        const void* ids = nullptr;
        std::size_t size = 0;
        if (const int r = sd_bus_message_read_array(m, 'i', &ids, &size); r < 0) {
            return std::unexpected(r);
        }
        const std::size_t count = size / sizeof(std::int32_t);
        if (count > kMaxIds) {
            return std::unexpected(sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                                     "at most %zu menu item ids in one call",
                                                     kMaxIds));
        }
        std::vector<bool> seen(rows.size() + 1);
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t id = 0;
            std::memcpy(&id, static_cast<const char*>(ids) + i * sizeof id, sizeof id);
            if (known(id) && !seen[static_cast<std::size_t>(id)]) {
                seen[static_cast<std::size_t>(id)] = true;
                out.push_back(id);
            }
        }
        return out;
    }

    static int getGroupProperties(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(data);
        const auto ids = self->idsOf(m, error);
        if (!ids) {
            return ids.error();
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        r = r >= 0 ? sd_bus_message_open_container(reply, 'a', "(ia{sv})") : r;
        for (const std::int32_t id : *ids) {
            r = r >= 0 ? sd_bus_message_open_container(reply, 'r', "ia{sv}") : r;
            r = r >= 0 ? sd_bus_message_append(reply, "i", id) : r;
            r = r >= 0 ? self->appendProperties(reply, id) : r;
            r = r >= 0 ? sd_bus_message_close_container(reply) : r;
        }
        r = r >= 0 ? sd_bus_message_close_container(reply) : r;
        r = r >= 0 ? sd_bus_send(nullptr, reply, nullptr) : r;
        sd_bus_message_unref(reply);
        return r;
    }

    static int getProperty(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "v", "s", "");
    }

    void clicked(int id, const char* event) {
        if (std::strcmp(event, "clicked") != 0 || id <= 0 || !known(id)) {
            return;
        }
        const auto row = static_cast<std::size_t>(id - 1);
        later([this, row] {
            if (handlers.chosen) {
                handlers.chosen(row);
            }
        });
    }

    static int event(sd_bus_message* m, void* data, sd_bus_error*) {
        int id = 0;
        const char* name = nullptr;
        if (sd_bus_message_read(m, "is", &id, &name) > 0) {
            static_cast<Impl*>(data)->clicked(id, name);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static int eventGroup(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(data);
        // Read whole before any acts: a call over the limit does nothing.
        std::vector<int> clicked;
        std::size_t count = 0;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r > 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            if (++count > kMaxIds) {
                return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                         "at most %zu menu events in one call", kMaxIds);
            }
            int id = 0;
            const char* name = nullptr;
            r = sd_bus_message_read(m, "is", &id, &name);
            if (r > 0 && std::strcmp(name, "clicked") == 0 &&
                std::find(clicked.begin(), clicked.end(), id) == clicked.end()) {
                clicked.push_back(id);
            }
            r = r >= 0 ? sd_bus_message_skip(m, "vu") : r;
            r = r >= 0 ? sd_bus_message_exit_container(m) : r;
        }
        if (r < 0) {
            return r;
        }
        for (const int id : clicked) {
            self->clicked(id, "clicked");
        }
        return sd_bus_reply_method_return(m, "ai", 0);
    }

    // Rows changed here are announced as any other change of the rows is.
    void opening() {
        if (handlers.menuOpening) {
            handlers.menuOpening();
        }
    }

    static int aboutToShow(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<Impl*>(data)->opening();
        return sd_bus_reply_method_return(m, "b", 0);
    }

    static int aboutToShowGroup(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(data);
        if (const auto ids = self->idsOf(m, error); !ids) {
            return ids.error();
        }
        self->opening();
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }

    static const sd_bus_vtable itemVTable[];
    static const sd_bus_vtable menuVTable[];
};

const sd_bus_vtable StatusNotifierItem::Impl::itemVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("XAyatanaLabel", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("XAyatanaLabelGuide", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("XAyatanaOrderingIndex", "u", itemProperty, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", StatusNotifierItem::Impl::onActivate,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", StatusNotifierItem::Impl::ignore,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", StatusNotifierItem::Impl::ignore,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("XAyatanaSecondaryActivate", "u", "", StatusNotifierItem::Impl::ignore,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", StatusNotifierItem::Impl::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", StatusNotifierItem::Impl::ignore,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("NewIconThemePath", "s", 0),
    SD_BUS_SIGNAL("NewMenu", "", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable StatusNotifierItem::Impl::menuVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, 0),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", StatusNotifierItem::Impl::getLayout,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                  StatusNotifierItem::Impl::getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", StatusNotifierItem::Impl::getProperty,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", StatusNotifierItem::Impl::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", StatusNotifierItem::Impl::eventGroup,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", StatusNotifierItem::Impl::aboutToShow,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", StatusNotifierItem::Impl::aboutToShowGroup,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::open(
    Runtime& runtime, const std::string& title, Handlers handlers) {
    auto impl = std::make_unique<Impl>(runtime);
    impl->title = title;
    impl->handlers = std::move(handlers);
    if (auto connected = impl->start(); !connected) {
        return std::unexpected(connected.error());
    }
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

const std::string& StatusNotifierItem::busName() const {
    return impl_->name;
}

StatusNotifierItem::Visibility StatusNotifierItem::visibility() const {
    return impl_->visibility;
}

bool StatusNotifierItem::watcherRuns() const {
    return impl_->bus() != nullptr && impl_->watcher && !impl_->watcher->owner().empty();
}

bool StatusNotifierItem::hostIsGnomeShell() const {
    return impl_->hostIsGnomeShell();
}

void StatusNotifierItem::setIcon(std::vector<TrayIconPixmap> pixmaps,
                                 const std::string& description, const ThemeIcon& themeIcon) {
    if (pixmaps == impl_->pixmaps && description == impl_->description &&
        themeIcon.name == impl_->themeIconName && themeIcon.path == impl_->themePath) {
        return;
    }
    impl_->pixmaps = std::move(pixmaps);
    impl_->description = description;
    impl_->themeIconName = themeIcon.name;
    impl_->themePath = themeIcon.path;
    impl_->themed = impl_->usesThemeIcon();
    impl_->announceIcon();
    if (sd_bus* bus = impl_->bus()) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
    }
}

void StatusNotifierItem::setMenu(std::vector<TrayMenuRow> rows) {
    if (rows == impl_->rows) {
        return;
    }
    auto before = std::exchange(impl_->rows, std::move(rows));
    if (sameShape(before, impl_->rows)) {
        impl_->announceProperties(before);
        return;
    }
    ++impl_->revision;
    if (sd_bus* bus = impl_->bus()) {
        sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", impl_->revision,
                           0);
    }
}

}  // namespace tesvano::platform

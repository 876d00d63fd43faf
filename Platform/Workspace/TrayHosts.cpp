#include "Platform/Workspace/TrayHosts.h"

#include "Platform/DBus/SessionBus.h"
#include "Platform/Workspace/X11Support.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesvano::platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

std::string traySelectionName(Display* display) {
    return "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
}

}  // namespace

std::optional<TrayColour> trayForegroundOf(const unsigned long* values, unsigned long count) {
    if (values == nullptr || count < 3) {
        return std::nullopt;
    }
    const auto eight = [](unsigned long value) {
        return static_cast<int>(std::min<unsigned long>(value, 0xFFFF) * 255 / 0xFFFF);
    };
    return TrayColour{eight(values[0]), eight(values[1]), eight(values[2])};
}

struct TrayHostWatcher::Impl {
    Runtime& runtime;
    std::function<void()> changed;
    dbus::Lifetime lifetime;

    std::optional<dbus::Connection> bus;
    // Made anew on each bus, as the owners there are new.
    std::optional<dbus::NameWatcher> watcher;
    std::optional<dbus::NameWatcher> shell;
    dbus::Slot registered;
    dbus::Slot unregistered;
    dbus::Slot askingHost;
    dbus::Slot askingNames;
    // The watcher's word that a host registered with it, and whether a host's name is on the
    // bus: KDE's kded5 watcher says yes with none there.
    std::optional<bool> hostRegistered;
    bool hostNamed = false;
    std::optional<dbus::BusLoop> busLoop;

    Display* display = nullptr;
    Atom selection = 0;
    Atom manager = 0;
    Atom colours = 0;
    Window tray = 0;
    Registration readable;

    Impl(Runtime& rt, std::function<void()> c) : runtime(rt), changed(std::move(c)) {}
    ~Impl() {
        readable = {};
        if (display != nullptr) {
            x11::closeDisplay(display);
        }
    }

    // After the bus's or the display's dispatch, where the listener may read the hosts again.
    void tell() {
        lifetime.later(runtime, [this] {
            if (changed) {
                changed();
            }
        });
    }

    static int onHostSignal(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<Impl*>(data)->readHosts();
        return 0;
    }

    // Asks the watcher whether a host registered, then the bus for the hosts' names (in that
    // order, so the answers tell of one moment), and tells once both are in.
    void readHosts() {
        askingHost.reset();
        askingNames.reset();
        if (!busLoop || !busLoop->ready() || !watcher || watcher->owner().empty()) {
            hostRegistered.reset();
            tell();
            return;
        }
        int r = bus->readBoolAsync(
            &askingHost, dbus::Object{kWatcher, "/StatusNotifierWatcher", kWatcher},
            "IsStatusNotifierHostRegistered", [this](std::expected<bool, dbus::CallError> value) {
                hostRegistered = value ? std::optional(*value) : std::nullopt;
            });
        r = r >= 0 ? bus->callAsync(&askingNames,
                                    dbus::Object{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus"},
                                    dbus::Method{"ListNames", "", "as"},
                                    [this](std::expected<sd_bus_message*, dbus::CallError> reply) {
                                        hostNamed = reply && anyHostName(*reply);
                                        tell();
                                    })
                   : r;
        if (r < 0) {
            hostRegistered.reset();
            tell();
        }
    }

    // Hosts take a bus name of this form by convention.
    static bool anyHostName(sd_bus_message* names) {
        if (sd_bus_message_enter_container(names, 'a', "s") <= 0) {
            return false;
        }
        const char* name = nullptr;
        while (sd_bus_message_read(names, "s", &name) > 0) {
            const std::string_view text(name);
            if (text.starts_with("org.kde.StatusNotifierHost") ||
                text.starts_with("org.freedesktop.StatusNotifierHost")) {
                return true;
            }
        }
        return false;
    }

    int attach() {
        watcher.emplace(kWatcher, [this](const std::string&) { readHosts(); });
        shell.emplace("org.gnome.Shell", [this](const std::string&) { tell(); });
        int r = watcher->start(*bus);
        r = r >= 0 ? shell->start(*bus) : r;
        for (auto [slot, member] : {std::pair{&registered, "StatusNotifierHostRegistered"},
                                    std::pair{&unregistered, "StatusNotifierHostUnregistered"}}) {
            r = r >= 0 ? bus->matchSignal(*slot, nullptr, "/StatusNotifierWatcher", kWatcher,
                                          member, onHostSignal, this)
                       : r;
        }
        return r;
    }

    bool watchBus() {
        auto connection = dbus::Connection::open();
        if (!connection) {
            return false;
        }
        bus.emplace(std::move(*connection));
        busLoop.emplace(
            runtime, *bus,
            [this](int result) {
                if (result < 0) {
                    // Nothing known of the trays on a bus that is gone.
                    watcher.reset();
                    shell.reset();
                    hostRegistered.reset();
                    tell();
                }
            },
            [this] { return attach(); });
        return true;
    }

    std::optional<bool> statusNotifierHost() const {
        if (!hostRegistered) {
            return std::nullopt;
        }
        // GNOME's AppIndicator extension is watcher and host at once, in the shell's own
        // process, and takes no host name.
        const bool inShell =
            watcher && shell && !watcher->owner().empty() && watcher->owner() == shell->owner();
        return *hostRegistered && (hostNamed || inShell);
    }

    // The tray's window, its end watched; 0 when no tray owns the selection.
    void followTray() {
        x11::clearRequestFailure();
        tray = XGetSelectionOwner(display, selection);
        if (tray != 0) {
            XSelectInput(display, tray, StructureNotifyMask | PropertyChangeMask);
        }
        if (x11::syncFailed(display)) {
            tray = 0;  // gone between the two requests; its successor announces itself
        }
    }

    bool watchDisplay() {
        auto opened = x11::openDisplay({});
        if (!opened) {
            return false;
        }
        display = *opened;
        const std::string name = traySelectionName(display);
        selection = XInternAtom(display, name.c_str(), False);
        manager = XInternAtom(display, "MANAGER", False);
        colours = XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False);
        // A new tray announces itself to the root window's clients.
        XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
        followTray();
        readable = runtime.watchReadable(ConnectionNumber(display), [this] { readDisplay(); });
        return true;
    }

    void readDisplay() {
        bool news = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const bool announced = event.type == ClientMessage &&
                                   event.xclient.message_type == manager &&
                                   static_cast<Atom>(event.xclient.data.l[1]) == selection;
            const bool gone =
                event.type == DestroyNotify && tray != 0 && event.xdestroywindow.window == tray;
            if (announced || gone) {
                followTray();
                news = true;
            }
            news = news || (event.type == PropertyNotify && event.xproperty.window == tray &&
                            event.xproperty.atom == colours);
        }
        if (news) {
            tell();
        }
    }
};

std::expected<std::unique_ptr<TrayHostWatcher>, std::string> TrayHostWatcher::open(
    Runtime& runtime, std::function<void()> changed) {
    auto impl = std::make_unique<Impl>(runtime, std::move(changed));
    const bool bus = impl->watchBus();
    const bool display = impl->watchDisplay();
    if (!bus && !display) {
        return std::unexpected("cannot follow the trays: no session bus and no display");
    }
    return std::unique_ptr<TrayHostWatcher>(new TrayHostWatcher(std::move(impl)));
}

TrayHostWatcher::TrayHostWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayHostWatcher::~TrayHostWatcher() = default;

TrayHosts TrayHostWatcher::hosts() const {
    TrayHosts hosts;
    hosts.statusNotifierHost = impl_->statusNotifierHost();
    // Asked now on the display connection held: the tray's own events may still be on the way.
    hosts.xembedTray =
        impl_->display != nullptr && XGetSelectionOwner(impl_->display, impl_->selection) != 0;
    return hosts;
}

std::optional<TrayColour> TrayHostWatcher::foreground() const {
    Display* display = impl_->display;
    if (display == nullptr) {
        return std::nullopt;
    }
    // Errors recorded, not fatal: the tray may go between the two requests.
    const Window tray = XGetSelectionOwner(display, impl_->selection);
    std::vector<unsigned long> values;
    if (tray != 0) {
        values = x11::property32(display, tray, impl_->colours, XA_CARDINAL);
    }
    return trayForegroundOf(values.data(), values.size());
}

}  // namespace tesvano::platform

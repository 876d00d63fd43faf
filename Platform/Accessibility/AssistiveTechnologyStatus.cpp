#include "Platform/Accessibility/AssistiveTechnologyStatus.h"

#include <cstring>
#include <memory>

#include "Platform/DBus/SessionBus.h"

namespace tesvano::platform {

namespace {

constexpr dbus::Object kStatus{"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status"};
constexpr const char* kProperty = "IsEnabled";

}  // namespace

struct SessionBusAssistiveTechnologyStatus::Held {
    dbus::Connection bus;
    std::optional<dbus::BusLoop> loop;
    explicit Held(dbus::Connection b) : bus(std::move(b)) {}
};

SessionBusAssistiveTechnologyStatus::SessionBusAssistiveTechnologyStatus(
    Runtime& runtime, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    // The bus starts the launcher in a session that has not run it yet: its switch is asked for.
    auto bus = dbus::Connection::open({}, dbus::CallOptions{timeout_, true});
    if (!bus) {
        lastError_ = bus.error();
        return;
    }
    held_ = std::make_unique<Held>(std::move(*bus));
    // Nothing to attach: the connection only carries calls, and is set up again when lost.
    held_->loop.emplace(runtime, held_->bus, std::function<void(int)>(), [] { return 0; });
}

SessionBusAssistiveTechnologyStatus::SessionBusAssistiveTechnologyStatus(
    std::chrono::milliseconds timeout)
    : timeout_(timeout) {}

SessionBusAssistiveTechnologyStatus::~SessionBusAssistiveTechnologyStatus() = default;

dbus::Connection* SessionBusAssistiveTechnologyStatus::connection(
    std::optional<dbus::Connection>& opened) {
    if (held_) {
        if (!held_->loop->ready()) {
            lastError_ = "the session bus has not answered yet";
            return nullptr;
        }
        return &held_->bus;
    }
    auto bus = dbus::Connection::open({}, dbus::CallOptions{timeout_, true});
    if (!bus) {
        lastError_ = bus.error();
        return nullptr;
    }
    return &opened.emplace(std::move(*bus));
}

std::optional<bool> SessionBusAssistiveTechnologyStatus::isEnabled() {
    std::optional<dbus::Connection> opened;
    dbus::Connection* bus = connection(opened);
    if (!bus) {
        return std::nullopt;
    }
    const auto value = bus->readBool(kStatus, kProperty);
    if (!value) {
        lastError_ = value.error().message;
        return std::nullopt;
    }
    lastError_.clear();
    return *value;
}

bool SessionBusAssistiveTechnologyStatus::setEnabled(bool enabled) {
    std::optional<dbus::Connection> opened;
    dbus::Connection* bus = connection(opened);
    if (!bus) {
        return false;
    }
    if (const auto done = bus->writeBool(kStatus, kProperty, enabled); !done) {
        lastError_ = done.error().message;
        return false;
    }
    lastError_.clear();
    return true;
}

namespace {

// The connection that follows the property, read whenever the loop finds it readable.
struct StatusWatch {
    Runtime& runtime;
    std::function<void(bool)> changed;
    dbus::Connection bus;
    dbus::Slot slot;
    dbus::Slot reading;
    std::optional<dbus::BusLoop> loop;
    // The value last told; none before the first reading.
    std::optional<bool> told;
    dbus::Lifetime lifetime;

    StatusWatch(Runtime& r, std::function<void(bool)> c, dbus::Connection b)
        : runtime(r), changed(std::move(c)), bus(std::move(b)) {}

    // Told from a turn of the loop of its own: the observer may end the watch.
    void tell(bool enabled) {
        told = enabled;
        lifetime.later(runtime, [this, enabled] { changed(enabled); });
    }

    int attach();
};

// org.freedesktop.DBus.Properties.PropertiesChanged (s interface, a{sv} changed, as ...).
int propertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<StatusWatch*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 ||
        std::strcmp(interface, kStatus.interface) != 0 ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
        return 0;
    }
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        int value = 0;
        if (sd_bus_message_read(message, "s", &name) < 0) {
            return 0;
        }
        if (std::strcmp(name, kProperty) == 0) {
            if (sd_bus_message_read(message, "v", "b", &value) >= 0) {
                watch->tell(value != 0);
            }
            return 0;
        }
        if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) {
            return 0;
        }
    }
    return 0;
}

// Any sender: the launcher answers under its own unique name. The switch is read after the
// match is in place, so no change between the two goes unheard: told at first, and after a
// connection opened again when it changed while the connection was gone.
int StatusWatch::attach() {
    const int r = bus.matchSignal(slot, nullptr, kStatus.path, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", propertiesChanged, this);
    return r < 0 ? r
                 : bus.readBoolAsync(&reading, kStatus, kProperty,
                                     [this](std::expected<bool, dbus::CallError> now) {
                                         if (now && told != *now) {
                                             tell(*now);
                                         }
                                     });
}

}  // namespace

std::expected<Registration, std::string> SessionBusAssistiveTechnologyStatus::observe(
    Runtime& runtime, std::function<void(bool)> changed) {
    // The launcher is not started for a watch: it announces itself once something starts it.
    auto bus = dbus::Connection::open({}, dbus::CallOptions{timeout_, false});
    if (!bus) {
        return std::unexpected(bus.error());
    }
    auto watch = std::make_shared<StatusWatch>(runtime, std::move(changed), std::move(*bus));
    StatusWatch* self = watch.get();
    watch->loop.emplace(runtime, watch->bus, std::function<void(int)>(),
                        [self] { return self->attach(); });
    auto state = std::make_shared<Registration::State>();
    state->onCancel = [watch]() mutable { watch.reset(); };
    return Registration(state);
}

}  // namespace tesvano::platform

/*
 * Keeps a session-bus connection of its own and decides, after each dispatch, whether the
 * extension answers. The two name watchers only raise `ownerChanged`. The loop's first callback
 * then reads both owners and keeps the extension's holder only when `knows()` holds and the
 * ownership says the shell holds the name. The second callback subscribes again on each new
 * connection and clears the owner. Signals reach `signal` only from that owner, and calls go to it
 * through `handle`, which logs failures.
 */
#include "Platform/GnomeShell/ShellExtensionClient.h"

#include <utility>

#include "Platform/Log/Log.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"

namespace tesvano::platform::gnome_shell {

namespace {

const Logger& logger() {
    static const Logger log("GnomeShell");
    return log;
}

}  // namespace

std::optional<ShellWindow> readWindow(sd_bus_message* message) {
    const char* type = nullptr;
    const char* applicationID = nullptr;
    const char* wmClass = nullptr;
    const char* instance = nullptr;
    std::uint32_t pid = 0;
    // A failed read, a message with no struct (result 0), or an empty type field all give none.
    if (sd_bus_message_read(message, "(ssssu)", &type, &applicationID, &wmClass, &instance, &pid) <=
            0 ||
        !*type) {
        return std::nullopt;
    }
    // The strings point into the message, so they are copied into the window's own strings here.
    return ShellWindow{type, applicationID, wmClass, instance, pid};
}

struct ShellExtensionClient::Impl {
    dbus::Connection bus;
    std::function<void(sd_bus_message*)> signal;
    std::function<void(bool)> settled;
    dbus::Slot signals;
    // Who holds the names is read once the bus is done with the dispatch that told it.
    bool ownerChanged = false;
    dbus::NameWatcher ownerWatch{busName, [this](const std::string&) { ownerChanged = true; }};
    // A shell that starts holds the extension's name before its own.
    dbus::NameWatcher shellWatch{"org.gnome.Shell",
                                 [this](const std::string&) { ownerChanged = true; }};
    std::optional<dbus::BusLoop> loop;
    // Empty while the extension does not answer, which also makes `onSignal` drop every signal.
    std::string owner;

    explicit Impl(dbus::Connection b) : bus(std::move(b)) {}

    // Follows the extension and the shell once the bus answered, without waiting: the match
    // first, then who holds the names, which the watchers tell when the bus has said it.
    int attach() {
        // Each step runs only if the one before succeeded, and the first negative result is
        // returned.
        int r = bus.matchSignal(signals, nullptr, objectPath, interfaceName, nullptr,
                                &Impl::onSignal, this);
        if (r >= 0) {
            r = ownerWatch.start(bus);
        }
        if (r >= 0) {
            r = shellWatch.start(bus);
        }
        return r;
    }

    bool knows() const { return loop && loop->ready() && ownerWatch.known() && shellWatch.known(); }

    void readOwner() {
        const ExtensionOwnership ownership{ownerWatch.owner(), shellWatch.owner()};
        // The owner is cleared unless `knows()` holds and the ownership says the shell holds the
        // name.
        owner = knows() && ownership.isShell() ? ownership.owner : std::string();
    }

    static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        // Signals from any other sender are dropped, as is every signal while the owner is empty
        // or no handler is set.
        if (!self->owner.empty() && sender && self->owner == sender && self->signal) {
            self->signal(message);
        }
        return 0;
    }
};

std::expected<std::unique_ptr<ShellExtensionClient>, std::string> ShellExtensionClient::open(
    Runtime& runtime, std::chrono::milliseconds timeout, const std::string& busAddress) {
    auto bus = dbus::Connection::open(busAddress, dbus::CallOptions{timeout});
    if (!bus) {
        return std::unexpected(bus.error());
    }
    auto impl = std::make_unique<Impl>(std::move(*bus));
    Impl* state = impl.get();
    // Built with `new` because the constructor is private. `state` stays valid for the loop's
    // callbacks because the client owns the Impl, and the loop lives inside it.
    std::unique_ptr<ShellExtensionClient> client(new ShellExtensionClient(std::move(impl)));
    state->loop.emplace(
        runtime, state->bus,
        [state](int result) {
            const std::string former = state->owner;
            if (result < 0) {
                state->owner.clear();
            } else if (std::exchange(state->ownerChanged, false)) {
                state->readOwner();
            }
            // Example: the owner was ":1.40" and a failed dispatch clears it, so `settled(true)`
            // runs. An unchanged owner still calls `settled(false)`.
            const bool changed = state->owner != former;
            if (changed) {
                logger().info("our extension %{public}s",
                              std::string(state->owner.empty() ? "does not answer" : "answers"));
            }
            if (state->settled) {
                state->settled(changed);
            }
        },
        [state] {
            const int r = state->attach();
            // Whatever the extension said before is read afresh from the new connection, once
            // the bus has said who holds the names.
            state->ownerChanged = r >= 0;
            state->owner.clear();
            return r;
        });
    return client;
}

ShellExtensionClient::ShellExtensionClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShellExtensionClient::~ShellExtensionClient() = default;

void ShellExtensionClient::onSignal(std::function<void(sd_bus_message*)> signal) {
    impl_->signal = std::move(signal);
}

void ShellExtensionClient::onSettled(std::function<void(bool)> settled) {
    impl_->settled = std::move(settled);
}

bool ShellExtensionClient::answers() const {
    return !impl_->owner.empty() && impl_->loop->ready();
}

bool ShellExtensionClient::knows() const {
    return impl_->knows();
}

const std::string& ShellExtensionClient::owner() const {
    return impl_->owner;
}

bool ShellExtensionClient::is(sd_bus_message* message, const dbus::Signal& signal) {
    return sd_bus_message_is_signal(message, interfaceName, signal.name) > 0 &&
           sd_bus_message_has_signature(message, signal.signature) > 0;
}

dbus::Connection& ShellExtensionClient::connection() {
    return impl_->bus;
}

dbus::Object ShellExtensionClient::extensionObject() const {
    // The destination is the holder's unique name, the one that passed the shell check in
    // `readOwner`.
    return dbus::Object{impl_->owner.c_str(), objectPath, interfaceName};
}

std::optional<dbus::Reply> ShellExtensionClient::handle(
    const dbus::Method& method, std::expected<dbus::Reply, dbus::CallError> reply) {
    // A failed call is logged with the method's name and becomes none.
    if (!reply) {
        logger().info("the extension's %{public}s failed: %{public}s", std::string(method.name),
                      reply.error().message);
        return std::nullopt;
    }
    return std::move(*reply);
}

}  // namespace tesvano::platform::gnome_shell

/*
 * Follows KDE's keyboard daemon on a session-bus connection of its own and forwards layout reads
 * and selections to it. `connect` opens the bus, builds the state and hands the runtime a loop
 * whose start step begins watching the daemon's name. Each call checks `present` first, so nothing
 * is sent until the loop is ready and the watcher has seen an owner.
 * `selectThroughKdeKeyboardWhenPresent` wires `setLayout` into the XKB backend as its group
 * selector.
 */
#include "Platform/TextInput/Kde/KdeKeyboardLayouts.h"

#include <cstdint>

#include "Platform/DBus/SessionBus.h"
#include "Platform/TextInput/Xkb/XkbTextInputSources.h"

namespace tesvano::platform {

namespace {

constexpr dbus::Object kLayouts{"org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts"};

}  // namespace

struct KdeKeyboardLayouts::Impl {
    dbus::Connection bus;
    // The callback does nothing, as `present` reads the watcher's current owner on each call.
    dbus::NameWatcher daemon{kLayouts.destination, [](const std::string&) {}};
    std::optional<dbus::BusLoop> loop;

    explicit Impl(dbus::Connection b) : bus(std::move(b)) {}

    bool present() const { return loop && loop->ready() && !daemon.owner().empty(); }

    // Calls a method and reads its single reply value of the given type; only once the bus
    // has said the daemon runs, so a desktop without it never waits for an answer.
    template <typename T>
    std::optional<T> call(const dbus::Method& method, char replyType, auto... arguments) {
        if (!present()) {
            return std::nullopt;
        }
        auto reply = bus.call(kLayouts, method, arguments...);
        T value{};
        // A 'b' reply is read into an int, so `setLayout` asks for `int`.
        if (!reply || sd_bus_message_read_basic(reply->get(), replyType, &value) <= 0) {
            return std::nullopt;
        }
        return value;
    }
};

std::unique_ptr<KdeKeyboardLayouts> KdeKeyboardLayouts::connect(Runtime& runtime) {
    auto bus = dbus::Connection::open();
    if (!bus) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(std::move(*bus));
    // The raw pointer stays valid after `impl` is moved into the object, because the Impl itself
    // stays where it was allocated.
    Impl* state = impl.get();
    state->loop.emplace(runtime, state->bus, std::function<void(int)>(),
                        [state] { return state->daemon.start(state->bus); });
    return std::unique_ptr<KdeKeyboardLayouts>(new KdeKeyboardLayouts(std::move(impl)));
}

bool KdeKeyboardLayouts::present() const {
    return impl_->present();
}

std::optional<unsigned> KdeKeyboardLayouts::layout() {
    return impl_->call<std::uint32_t>(dbus::Method{"getLayout"}, 'u');
}

bool KdeKeyboardLayouts::setLayout(unsigned index) {
    const auto done =
        impl_->call<int>(dbus::Method{"setLayout", "u"}, 'b', static_cast<std::uint32_t>(index));
    // No answer counts as a refusal.
    return done.value_or(0) != 0;
}

KdeKeyboardLayouts::KdeKeyboardLayouts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KdeKeyboardLayouts::~KdeKeyboardLayouts() = default;

bool selectThroughKdeKeyboardWhenPresent(Runtime& runtime, XkbTextInputSources& sources) {
    // Shared, so the selector's copy keeps the daemon connection alive as long as the backend
    // keeps the selector.
    std::shared_ptr<KdeKeyboardLayouts> kde = KdeKeyboardLayouts::connect(runtime);
    if (!kde) {
        return false;
    }
    sources.setGroupSelector([kde](unsigned group) { return kde->setLayout(group); });
    return true;
}

}  // namespace tesvano::platform

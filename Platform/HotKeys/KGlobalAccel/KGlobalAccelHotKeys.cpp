/*
 * Registers each key combination as an action of one component with KDE's global shortcut daemon
 * and passes on its press and release signals. `open` opens a bus connection and compiles an XKB
 * keymap; `keysym` turns a keycode into the keysym it types on the Latin layout, and
 * `qtKeyCombination` turns that plus modifiers into the Qt number the daemon matches. A `BusLoop`
 * on the runtime calls `attach` once the bus is ready and `settled` after each dispatch. The
 * signal callback and the name watcher only queue events or set a flag; `settled` registers every
 * action again when the daemon appeared and then hands the queued events to their handlers. `grab`
 * registers synchronously once the loop is ready, while `registerAll` re-registers asynchronously.
 */
#include "Platform/HotKeys/KGlobalAccel/KGlobalAccelHotKeys.h"

#include <systemd/sd-bus.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("KGlobalAccel");
    return log;
}

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr dbus::Object kDaemon{kService, "/kglobalaccel", "org.kde.KGlobalAccel"};
constexpr const char* kComponentPath = "/component/tesvano";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr const char* kComponentName = "Tesvano";
// setShortcut's flags: the program is there (its shortcut is matched against key presses),
// and the keys given count, not ones the daemon remembers.
constexpr std::uint32_t kSetPresent = 2;
constexpr std::uint32_t kNoAutoloading = 4;

// Qt's modifier bits (Qt::KeyboardModifier) and key numbers (Qt::Key).
constexpr int kQtShift = 0x02000000;
constexpr int kQtControl = 0x04000000;
constexpr int kQtAlt = 0x08000000;
constexpr int kQtMeta = 0x10000000;

// Pairs an XKB keysym with its Qt key number for keys that type no character.
struct NamedKey {
    std::uint32_t keysym;
    int qtKey;
};
// Searched linearly by `qtKeyCombination` for keysyms that are neither printable Latin-1 nor
// function keys.
constexpr std::array kNamedKeys{
    NamedKey{XKB_KEY_Escape, 0x01000000},       NamedKey{XKB_KEY_Tab, 0x01000001},
    NamedKey{XKB_KEY_ISO_Left_Tab, 0x01000002}, NamedKey{XKB_KEY_BackSpace, 0x01000003},
    NamedKey{XKB_KEY_Return, 0x01000004},       NamedKey{XKB_KEY_KP_Enter, 0x01000005},
    NamedKey{XKB_KEY_Insert, 0x01000006},       NamedKey{XKB_KEY_Delete, 0x01000007},
    NamedKey{XKB_KEY_Pause, 0x01000008},        NamedKey{XKB_KEY_Print, 0x01000009},
    NamedKey{XKB_KEY_Home, 0x01000010},         NamedKey{XKB_KEY_End, 0x01000011},
    NamedKey{XKB_KEY_Left, 0x01000012},         NamedKey{XKB_KEY_Up, 0x01000013},
    NamedKey{XKB_KEY_Right, 0x01000014},        NamedKey{XKB_KEY_Down, 0x01000015},
    NamedKey{XKB_KEY_Page_Up, 0x01000016},      NamedKey{XKB_KEY_Page_Down, 0x01000017},
};

// "de(nodeadkeys)" → "de", "nodeadkeys".
std::pair<std::string, std::string> splitLayout(const std::string& name) {
    // Without a '(' or a closing ')' the whole name is the layout and the variant is empty. For
    // "de(nodeadkeys)" (14 characters) open is 2, so the variant is substr(3, 10), "nodeadkeys".
    const auto open = name.find('(');
    if (open == std::string::npos || !name.ends_with(')')) {
        return {name, {}};
    }
    return {name.substr(0, open), name.substr(open + 1, name.size() - open - 2)};
}

// Comma-joins the parts, e.g. {"de", "us"} gives "de,us".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : ",") + part;
    }
    return out;
}

// The key that types "a" on a Latin layout (AC01: evdev 30, plus 8).
constexpr xkb_keycode_t kLetterAKey = 38;

}  // namespace

// Printable ASCII maps to itself, with lowercase letters raised to capitals, e.g. 'a' (0x61)
// becomes 0x41. Latin-1 small letters from 0xe0 are lowered by 0x20, except 0xf7 and 0xff, which
// keep their value.
std::optional<int> qtKeyCombination(std::uint32_t keysym, std::uint32_t xModifiers) {
    int key = 0;
    if (keysym >= 0x20 && keysym <= 0x7e) {
        key = static_cast<int>(keysym >= 'a' && keysym <= 'z' ? keysym - 'a' + 'A' : keysym);
    } else if (keysym >= 0xa0 && keysym <= 0xff) {
        // Latin-1: Qt numbers the capital letters.
        const bool small = keysym >= 0xe0 && keysym != 0xf7 && keysym != 0xff;
        key = static_cast<int>(small ? keysym - 0x20 : keysym);
    } else if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) {
        // Function keys are numbered consecutively from 0x01000030: F1 gives 0x01000030, F2 gives
        // 0x01000031, and so on up to F35.
        key = 0x01000030 + static_cast<int>(keysym - XKB_KEY_F1);
    } else {
        // There is no break, but each keysym appears once in the table, so at most one entry
        // matches.
        for (const auto& named : kNamedKeys) {
            if (named.keysym == keysym) {
                key = named.qtKey;
            }
        }
    }
    // A key still 0 has no Qt number, and no combination can be made for it.
    if (key == 0) {
        return std::nullopt;
    }
    // Modifiers are ORed into the high bits, e.g. Control+Alt with 'a' gives 0x41 | 0x04000000 |
    // 0x08000000 = 0x0C000041.
    if (xModifiers & KeyCombination::shiftMask) {
        key |= kQtShift;
    }
    if (xModifiers & KeyCombination::controlMask) {
        key |= kQtControl;
    }
    if (xModifiers & KeyCombination::mod1Mask) {
        key |= kQtAlt;
    }
    if (xModifiers & KeyCombination::mod4Mask) {
        key |= kQtMeta;
    }
    return key;
}

struct KGlobalAccelHotKeys::Core {
    struct Grab {
        int qtKey = 0;
        std::shared_ptr<Handler> handler;
    };

    Runtime& runtime;
    dbus::Connection bus;
    dbus::Slot signals;
    // Any non-empty owner sets the flag, and a departing daemon (empty owner) does not clear it;
    // only `settled` resets it.
    dbus::NameWatcher daemon{kService, [this](const std::string& owner) {
                                 daemonReturned = daemonReturned || !owner.empty();
                             }};
    // Emplaced in `open` only after the keymap loads, because its callbacks use this `Core`.
    std::optional<dbus::BusLoop> loop;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    // The layout that names keys, found by `loadKeymap`; 0 when no layout types 'a' on AC01.
    xkb_layout_index_t latinLayout = 0;
    // Our actions by name.
    std::map<std::string, Grab, std::less<>> grabs;
    // Registrations sent from the loop, by action: doRegister and setShortcut.
    std::map<std::string, std::pair<dbus::Slot, dbus::Slot>, std::less<>> registering;
    // What the daemon's signals of one dispatch said, told once the bus is done with them.
    std::vector<std::pair<std::string, HotKeyEvent>> events;
    bool daemonReturned = false;
    // `settled` watches this through a weak pointer to see whether a handler destroyed the `Core`.
    std::shared_ptr<int> token = std::make_shared<int>(0);

    Core(Runtime& r, dbus::Connection b) : runtime(r), bus(std::move(b)) {}
    // Each action still grabbed is unregistered synchronously (only if the bus is ready) before
    // the keymap is freed.
    ~Core() {
        for (const auto& [action, grab] : grabs) {
            unregisterAction(action);
        }
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }

    // Splits each layout into name and variant and compiles them as one multi-layout keymap, then
    // picks the first layout whose AC01 key types 'a' at level 0. Returns false if the context or
    // the keymap cannot be made.
    bool loadKeymap(const std::vector<std::string>& layouts) {
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) {
            return false;
        }
        std::vector<std::string> names;
        std::vector<std::string> variants;
        for (const auto& layout : layouts) {
            auto [name, variant] = splitLayout(layout);
            names.push_back(std::move(name));
            variants.push_back(std::move(variant));
        }
        const std::string layoutList = joined(names);
        const std::string variantList = joined(variants);
        // With no layouts the rule fields stay null, so XKB picks its defaults. `rules` points
        // into `layoutList` and `variantList`, which must outlive the compile call.
        xkb_rule_names rules{};
        if (!layouts.empty()) {
            rules.layout = layoutList.c_str();
            rules.variant = variantList.c_str();
        }
        keymap = xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) {
            return false;
        }
        for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kLetterAKey, layout, 0, &syms) > 0 &&
                syms[0] == XKB_KEY_a) {
                latinLayout = layout;
                break;
            }
        }
        return true;
    }

    std::optional<xkb_keysym_t> keysym(std::uint32_t keycode) const {
        // A key with no layouts has no keysym.
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
        if (layouts == 0) {
            return std::nullopt;
        }
        const xkb_keysym_t* syms = nullptr;
        // Level 0 of the Latin layout, wrapped for keys with fewer layouts, e.g. latinLayout 2 on
        // a key with 2 layouts reads layout 0.
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, latinLayout % layouts, 0, &syms) <=
            0) {
            return std::nullopt;
        }
        return syms[0];
    }

    // Built from the keycode and modifiers as given, e.g. keycode 46 with modifiers 12 gives
    // "combination-46-12".
    static std::string actionName(KeyCombination combination) {
        return "combination-" + std::to_string(combination.keycode) + "-" +
               std::to_string(combination.modifiers);
    }

    template <typename... Arguments>
    std::expected<dbus::Reply, dbus::CallError> callDaemon(const dbus::Method& method,
                                                           const std::string& action,
                                                           Arguments... arguments) {
        // The action id is 4 strings: component, action, our friendly component name, and the
        // action again as its friendly name.
        return bus.call(kDaemon, method, 4, component, action.c_str(), kComponentName,
                        action.c_str(), arguments...);
    }

    template <typename... Arguments>
    int callDaemonAsync(dbus::Slot* pending, const dbus::Method& method, const std::string& action,
                        dbus::ReplyHandler handler, Arguments... arguments) {
        return bus.callAsync(pending, kDaemon, method, std::move(handler), 4, component,
                             action.c_str(), kComponentName, action.c_str(), arguments...);
    }

    // Registers the action with the combination's keys; false when the daemon refused them
    // (another component holds them) or did not answer.
    bool registerAction(const std::string& action, int qtKey) {
        if (!callDaemon(dbus::Method{"doRegister", "as"}, action)) {
            return false;
        }
        const auto reply = callDaemon(dbus::Method{"setShortcut", "asaiu", "ai"}, action, 1, qtKey,
                                      kSetPresent | kNoAutoloading);
        const void* keys = nullptr;
        std::size_t size = 0;
        // Granted only when the reply holds exactly one key equal to the one asked for; the daemon
        // signals a refusal with no keys. A refused action is unregistered, so the daemon keeps no
        // keyless action.
        const bool granted = reply &&
                             sd_bus_message_read_array(reply->get(), 'i', &keys, &size) >= 0 &&
                             size == sizeof(int) && *static_cast<const int*>(keys) == qtKey;
        if (!granted) {
            unregisterAction(action);
        }
        return granted;
    }

    void unregisterAction(const std::string& action) {
        // Drops the slots of any pending re-registration for this action; nothing is sent while
        // the bus is not ready.
        registering.erase(action);
        if (bus.isReady()) {
            (void)callDaemon(dbus::Method{"unRegister", "as"}, action);
        }
    }

    // Registers every action again without waiting, the keys right after the action (the
    // daemon answers in order); an action whose keys it refuses is given back.
    void registerAll() {
        // Clearing first drops the slots of an earlier round, so the daemon is asked only once
        // more per action.
        registering.clear();
        for (const auto& [action, grab] : grabs) {
            // The slots live in `registering`, keeping the calls pending until their replies come.
            auto& [registered, keys] = registering[action];
            const int qtKey = grab.qtKey;
            int r = callDaemonAsync(&registered, dbus::Method{"doRegister", "as"}, action,
                                    [](std::expected<sd_bus_message*, dbus::CallError>) {});
            if (r >= 0) {
                r = callDaemonAsync(
                    &keys, dbus::Method{"setShortcut", "asaiu", "ai"}, action,
                    [this, action, qtKey](std::expected<sd_bus_message*, dbus::CallError> reply) {
                        const void* given = nullptr;
                        std::size_t size = 0;
                        if (reply && sd_bus_message_read_array(*reply, 'i', &given, &size) >= 0 &&
                            size == sizeof(int) && *static_cast<const int*>(given) == qtKey) {
                            return;
                        }
                        // A refused action is unregistered without waiting for a reply but stays
                        // in `grabs`, so the next `registerAll` tries it again.
                        logger().error("the shortcut daemon no longer grants %{public}s", action);
                        (void)callDaemonAsync(
                            nullptr, dbus::Method{"unRegister", "as"}, action,
                            [](std::expected<sd_bus_message*, dbus::CallError>) {});
                    },
                    1, qtKey, kSetPresent | kNoAutoloading);
            }
            // r is negative when either call could not be sent.
            if (r < 0) {
                logger().error("cannot register %{public}s again: %{public}s", action,
                               std::string(std::strerror(-r)));
            }
        }
    }

    // Accepts only signals from the daemon's current owner with signature ssx and our component
    // name; returns 0 every time, leaving the message for other handlers.
    static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Core*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender || self->daemon.owner() != sender ||
            sd_bus_message_has_signature(message, "ssx") <= 0) {
            return 0;
        }
        const char* componentName = nullptr;
        const char* action = nullptr;
        std::int64_t timestamp = 0;
        if (sd_bus_message_read(message, "ssx", &componentName, &action, &timestamp) < 0 ||
            std::strcmp(componentName, component) != 0) {
            return 0;
        }
        const bool pressed =
            sd_bus_message_is_signal(message, kComponentInterface, "globalShortcutPressed") > 0;
        const bool released =
            sd_bus_message_is_signal(message, kComponentInterface, "globalShortcutReleased") > 0;
        // Bounded: a daemon that floods us loses presses, not memory.
        if ((pressed || released) && self->events.size() < 256) {
            self->events.emplace_back(action,
                                      pressed ? HotKeyEvent::pressed : HotKeyEvent::released);
        }
        return 0;
    }

    // Follows the daemon once the bus answered, without waiting: the actions are registered
    // when the bus has said that it runs.
    int attach() {
        // The match takes any sender, which `onSignal` filters, and the name watcher starts only
        // after it is in place.
        int r = bus.matchSignal(signals, nullptr, kComponentPath, kComponentInterface, nullptr,
                                &Core::onSignal, this);
        if (r >= 0) {
            r = daemon.start(bus);
        }
        return r;
    }

    void settled() {
        // Re-registration comes before the queued events are handed out.
        if (std::exchange(daemonReturned, false)) {
            registerAll();
        }
        const std::weak_ptr<int> alive = token;
        for (auto& [action, event] : std::exchange(events, {})) {
            // A handler may destroy the `Core`; the loop stops before touching it again.
            if (alive.expired()) {
                return;
            }
            const auto grab = grabs.find(action);
            if (grab == grabs.end()) {
                continue;
            }
            // The handler may release the grab, or end us.
            const auto handler = grab->second.handler;
            (*handler)(event);
        }
    }
};

// Opens the bus, builds `Core` and its keymap, and only then starts the loop whose callbacks use
// it.
std::expected<std::unique_ptr<KGlobalAccelHotKeys>, std::string> KGlobalAccelHotKeys::open(
    Runtime& runtime, std::vector<std::string> layouts, const std::string& busAddress) {
    auto bus = dbus::Connection::open(busAddress);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    auto core = std::make_shared<Core>(runtime, std::move(*bus));
    if (!core->loadKeymap(layouts)) {
        return std::unexpected(std::string("cannot make a keymap of the layouts ") +
                               joined(layouts));
    }
    Core* state = core.get();
    core->loop.emplace(
        runtime, core->bus, [state](int) { state->settled(); },
        [state] { return state->attach(); });
    return std::unique_ptr<KGlobalAccelHotKeys>(new KGlobalAccelHotKeys(std::move(core)));
}

KGlobalAccelHotKeys::KGlobalAccelHotKeys(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The `Core` unregisters its actions when its last shared pointer goes.
KGlobalAccelHotKeys::~KGlobalAccelHotKeys() = default;

std::optional<int> KGlobalAccelHotKeys::qtKey(KeyCombination combination) {
    // The keysym comes from the keycode alone; only the modifiers are masked to
    // `shortcutModifiers`.
    const auto keysym = core_->keysym(combination.keycode);
    if (!keysym) {
        return std::nullopt;
    }
    return qtKeyCombination(*keysym, combination.modifiers & KeyCombination::shortcutModifiers);
}

HotKeyGrab KGlobalAccelHotKeys::grab(KeyCombination combination, Handler handler) {
    const auto key = qtKey(combination);
    const std::string action = Core::actionName(combination);
    // Until the connection is ready, the action waits and is registered once the bus has said
    // that the daemon runs.
    const bool waits = !core_->loop->ready();
    // The daemon counts as absent only when the watcher knows it has no owner; an unknown owner
    // still lets the grab be tried.
    const bool absent = core_->daemon.known() && core_->daemon.owner().empty();
    // Refused when there is no Qt number, the same action is already grabbed, or, once the loop is
    // ready, the daemon is absent or refuses the keys. While waiting, the grab is stored and
    // `registerAll` registers it when the daemon appears.
    if (!key || core_->grabs.contains(action) ||
        (!waits && (absent || !core_->registerAction(action, *key)))) {
        return HotKeyGrab();
    }
    core_->grabs.emplace(action, Core::Grab{*key, std::make_shared<Handler>(std::move(handler))});
    return HotKeyGrab([weak = std::weak_ptr<Core>(core_), action] {
        if (auto core = weak.lock()) {
            // Unregisters only when the action was still grabbed, so a second release sends
            // nothing.
            if (core->grabs.erase(action) > 0) {
                core->unregisterAction(action);
            }
        }
    });
}

// False when the combination has no Qt number, the loop is not ready, or the call fails; otherwise
// true if any shortcut on that key belongs to another component.
bool KGlobalAccelHotKeys::heldElsewhere(KeyCombination combination) {
    const auto key = qtKey(combination);
    if (!key || !core_->loop->ready()) {
        return false;
    }
    const auto reply = core_->bus.call(
        kDaemon, dbus::Method{"getGlobalShortcutsByKey", "i", "a(ssssssaiai)"}, *key);
    if (!reply) {
        return false;
    }
    sd_bus_message* message = reply->get();
    bool elsewhere = false;
    if (sd_bus_message_enter_container(message, 'a', "(ssssssaiai)") > 0) {
        while (!elsewhere && sd_bus_message_enter_container(message, 'r', "ssssssaiai") > 0) {
            const char* unique = nullptr;
            const char* friendly = nullptr;
            const char* componentName = nullptr;
            if (sd_bus_message_read(message, "sss", &unique, &friendly, &componentName) < 0) {
                break;
            }
            // The third string of each record is the component name.
            elsewhere = std::strcmp(componentName, component) != 0;
            sd_bus_message_skip(message, "sssaiai");
            sd_bus_message_exit_container(message);
        }
    }
    return elsewhere;
}

std::optional<std::string> KGlobalAccelHotKeys::keyText(std::uint32_t keycode) {
    const auto keysym = core_->keysym(keycode);
    if (!keysym) {
        return std::nullopt;
    }
    std::array<char, 16> buffer{};
    // The count written includes the terminating NUL, so a count of 1 or less means the keysym
    // types no text and gives an empty string; otherwise written - 1 is the text's length.
    const int written = xkb_keysym_to_utf8(*keysym, buffer.data(), buffer.size());
    if (written <= 1) {
        return std::string();
    }
    return std::string(buffer.data(), static_cast<std::size_t>(written - 1));
}

}  // namespace tesvano::platform

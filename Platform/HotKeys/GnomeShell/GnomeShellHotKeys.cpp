/*
 * Provides global hot keys through a GNOME Shell extension reached over the session bus. `open`
 * connects to the extension and hooks the client's signal and settle callbacks to a shared `Core`.
 * `grab` asks the shell for an accelerator and records it under a local id, mapping the shell's
 * action number back to that id. Activation signals only queue action numbers; `settled`, run once
 * a bus dispatch is over, claims grabs again if the shell's availability changed and then calls
 * each queued action's handler with a press and an immediate release. Each returned `HotKeyGrab`
 * keeps only a weak pointer to `Core`, so releasing it after the object is gone does nothing.
 */
#include "Platform/HotKeys/GnomeShell/GnomeShellHotKeys.h"

#include <cstdio>
#include <map>
#include <utility>

#include "Platform/GnomeShell/ShellExtensionClient.h"
#include "Platform/Log/Log.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("hotkeys");
    return log;
}

namespace members = gnome_shell::window_members;

}  // namespace

// Modifiers are written in the fixed order Shift, Control, Alt, Super, and any other modifier bit
// is dropped; the keycode follows in hex with at least two digits, e.g. controlMask|mod1Mask with
// keycode 46 gives "<Control><Alt>0x2e".
std::string gnomeAccelerator(KeyCombination combination) {
    std::string out;
    for (const auto& [mask, name] : {std::pair{KeyCombination::shiftMask, "<Shift>"},
                                     std::pair{KeyCombination::controlMask, "<Control>"},
                                     std::pair{KeyCombination::mod1Mask, "<Alt>"},
                                     std::pair{KeyCombination::mod4Mask, "<Super>"}}) {
        if ((combination.modifiers & mask) != 0) {
            out += name;
        }
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%02x", combination.keycode);
    return out + code;
}

struct GnomeShellHotKeys::Core {
    struct Held {
        KeyCombination combination;
        std::shared_ptr<Handler> handler;
    };

    std::unique_ptr<gnome_shell::ShellExtensionClient> client;
    // Each grab by the shell's action for it (0 while the shell does not hold it).
    std::map<int, Held> grabs;
    // Ids start at 1 and only grow, so a released id is not handed out again.
    int nextGrab = 1;
    // Shell action number to local grab id, for grabs the shell holds now; a grab that waits or
    // was lost is in `grabs` but not here.
    std::map<std::uint32_t, int> actions;
    // Presses told once the bus is done with the dispatch that told them.
    std::vector<std::uint32_t> pressed;

    // Returns 0 when the call fails, its reply cannot be read, or the shell refuses; every caller
    // treats 0 as "not held".
    std::uint32_t grabInShell(KeyCombination combination) {
        const auto accelerator = gnomeAccelerator(combination);
        auto reply = client->call(members::grabAccelerator, accelerator.c_str());
        std::uint32_t action = 0;
        if (reply) {
            sd_bus_message_read(reply->get(), "u", &action);
        }
        if (action == 0) {
            logger().info("GNOME Shell refused %{public}s", accelerator);
        }
        return action;
    }

    void ungrabInShell(std::uint32_t action) {
        if (action != 0) {
            client->call(members::ungrabAccelerator, action);
        }
    }

    // Unknown ids (released before, or cleared by the destructor) are ignored; the linear search
    // finds the shell action for this id, if there is one, and gives it back.
    void release(int id) {
        const auto it = grabs.find(id);
        if (it == grabs.end()) {
            return;
        }
        for (auto a = actions.begin(); a != actions.end(); ++a) {
            if (a->second == id) {
                ungrabInShell(a->first);
                actions.erase(a);
                break;
            }
        }
        grabs.erase(it);
    }

    // The shell lost our grabs (it restarted, or our connection was opened again): they are
    // claimed afresh.
    void regrab() {
        // Cleared before the availability check: the old action numbers belong to grabs the shell
        // dropped, so new signals must not match them even while the shell is away.
        actions.clear();
        if (!client->answers()) {
            return;
        }
        for (const auto& [id, held] : grabs) {
            if (const auto action = grabInShell(held.combination); action != 0) {
                actions[action] = id;
            }
        }
    }

    // Called by the client after each dispatch, with whether the shell's answering changed.
    void settled(bool answersChanged) {
        if (answersChanged) {
            regrab();
        }
        // A handler may release grabs, or end the program's use of them altogether.
        for (const auto action : std::exchange(pressed, {})) {
            // An action released by an earlier handler in the same batch is no longer mapped and
            // is skipped.
            const auto it = actions.find(action);
            if (it == actions.end()) {
                continue;
            }
            // The handler is copied out, so it stays alive while it runs even if it releases its
            // own grab.
            const auto handler = grabs.at(it->second).handler;
            (*handler)(HotKeyEvent::pressed);
            (*handler)(HotKeyEvent::released);
        }
    }
};

std::expected<std::unique_ptr<GnomeShellHotKeys>, std::string> GnomeShellHotKeys::open(
    Runtime& runtime, const std::string& busAddress) {
    auto client = gnome_shell::ShellExtensionClient::open(runtime, std::chrono::milliseconds(2000),
                                                          busAddress);
    if (!client) {
        return std::unexpected(client.error());
    }
    auto core = std::make_shared<Core>();
    core->client = std::move(*client);
    Core* state = core.get();
    core->client->onSignal([state](sd_bus_message* message) {
        std::uint32_t action = 0;
        // Only acceleratorActivated signals with a readable action number are queued, at most 64
        // per dispatch; the rest are dropped.
        if (gnome_shell::ShellExtensionClient::is(message, members::acceleratorActivated) &&
            sd_bus_message_read(message, "u", &action) > 0 && state->pressed.size() < 64) {
            state->pressed.push_back(action);
        }
    });
    core->client->onSettled([state](bool answersChanged) { state->settled(answersChanged); });
    return std::unique_ptr<GnomeShellHotKeys>(new GnomeShellHotKeys(std::move(core)));
}

GnomeShellHotKeys::GnomeShellHotKeys(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Each action the shell holds is given back; clearing the maps also frees the handlers.
GnomeShellHotKeys::~GnomeShellHotKeys() {
    for (const auto& [action, id] : core_->actions) {
        core_->ungrabInShell(action);
    }
    core_->actions.clear();
    core_->grabs.clear();
}

HotKeyGrab GnomeShellHotKeys::grab(KeyCombination combination, Handler handler) {
    // Masked before both the accelerator and the stored combination are made, so `heldElsewhere`
    // compares the same bits.
    combination.modifiers &= KeyCombination::shortcutModifiers;
    // Until the bus has said whether the shell runs the extension, the grab waits for it and
    // is claimed once it answers.
    const bool waits = !core_->client->knows();
    const auto action = waits ? 0 : core_->grabInShell(combination);
    // Once the client knows the shell's state, a refusal records nothing and returns an empty
    // grab; while it waits, the grab is stored without an action and `regrab` claims it when the
    // answer arrives.
    if (action == 0 && !waits) {
        return {};
    }
    const int id = core_->nextGrab++;
    core_->grabs[id] = {combination, std::make_shared<Handler>(std::move(handler))};
    if (action != 0) {
        core_->actions[action] = id;
    }
    return HotKeyGrab([weak = std::weak_ptr<Core>(core_), id] {
        if (auto core = weak.lock()) {
            core->release(id);
        }
    });
}

// False for a combination we already hold, or while the shell does not answer; otherwise a test
// grab is made and undone at once, and a refusal means someone else holds it. `ungrabInShell(0)`
// sends nothing.
bool GnomeShellHotKeys::heldElsewhere(KeyCombination combination) {
    combination.modifiers &= KeyCombination::shortcutModifiers;
    for (const auto& [id, held] : core_->grabs) {
        if (held.combination == combination) {
            return false;
        }
    }
    if (!core_->client->answers()) {
        return false;
    }
    const auto action = core_->grabInShell(combination);
    core_->ungrabInShell(action);
    return action == 0;
}

}  // namespace tesvano::platform

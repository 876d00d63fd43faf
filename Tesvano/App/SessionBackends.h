#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/HotKeys/HotKeys.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Session/SessionKind.h"
#include "Platform/TextInput/TextInputSources.h"
#include "Platform/Workspace/DesktopEntryIndex.h"
#include "Platform/Workspace/WindowList.h"
#include "Platform/Workspace/Workspace.h"
#include "TesvanoKit/Languages/TextKey.h"

namespace tesvano {

// What a Wayland compositor without a door of ours does not give (text keys for
// SessionBackends::limits): the active window, the layouts, global shortcuts.
namespace limits {
inline constexpr const char* noActiveWindow =
    N_("This Wayland session does not tell other programs which window is active, so rules for "
       "applications and websites cannot apply here. The default input source, the lock and "
       "the input methods of IBus and Fcitx 5 still work.");
inline constexpr const char* noLayouts =
    N_("This Wayland session keeps its keyboard layouts to itself, so Tesvano cannot list or "
       "switch them here; only the input methods of IBus and Fcitx 5 are offered.");
inline constexpr const char* noShortcuts =
    N_("This Wayland session gives global shortcuts to no program that asks, so Tesvano's "
       "shortcuts do not work here.");
}  // namespace limits

// The backends the program talks to the desktop through, as the session's kind calls for: the
// one place that picks them. A kind of session whose compositor offers a door for a part gets
// that part's backend here; where it offers none, the part stays off and `limits` says so.
struct SessionBackends {
    std::unique_ptr<platform::TextInputSources> textInput;
    std::unique_ptr<platform::Workspace> workspace;
    // Hands the workspace the desktop entries read again (applications installed or removed).
    std::function<void(const platform::DesktopEntryIndex&)> setDesktopEntries;
    // The permission guide's view of the settings program's window.
    std::unique_ptr<platform::WindowList> windowList;
    std::shared_ptr<platform::HotKeys> hotKeys;
    std::shared_ptr<platform::KeyTranslator> keyTranslator;
    // What cannot work in this session and why, as interface text keys: said at the start
    // and shown in Settings.
    std::vector<std::string> limits;
};

// A Wayland session without a door: the input-method frameworks alone, no window watched, no
// key grabbed, and the limits that say so. Xwayland's view would half-work (it sees X windows
// only, and its layouts reach only them). A session with some doors starts from this and
// replaces the parts it has, with their limits.
SessionBackends openWithoutDoors(platform::Runtime& runtime);

// Fails (with words for the terminal) when a backend the session must have cannot be opened.
std::expected<SessionBackends, std::string> openSessionBackends(
    platform::SessionKind kind, platform::Runtime& runtime,
    const platform::DesktopEntryIndex& entries);

}  // namespace tesvano

#include "Tesvano/App/SessionBackends.h"

#include "Platform/GnomeShell/GnomeShellExtension.h"
#include "Platform/HotKeys/GnomeShell/GnomeShellHotKeys.h"
#include "Platform/HotKeys/KGlobalAccel/KGlobalAccelHotKeys.h"
#include "Platform/HotKeys/NoHotKeys.h"
#include "Platform/HotKeys/X11HotKeys.h"
#include "Platform/TextInput/Kde/KdeKeyboardTextInputSources.h"
#include "Platform/TextInput/SessionTextInputSources.h"
#include "Platform/Workspace/GnomeShell/GnomeShellWorkspace.h"
#include "Platform/Workspace/KWin/KWinWorkspace.h"
#include "Platform/Workspace/NoWorkspace.h"
#include "Platform/Workspace/X11WindowList.h"
#include "Platform/Workspace/X11Workspace.h"

namespace tesvano {

namespace {

using platform::SessionKind;

std::expected<SessionBackends, std::string> openX11(platform::Runtime& runtime,
                                                    const platform::DesktopEntryIndex& entries) {
    SessionBackends out;
    // On GNOME through the shell (our extension), elsewhere the X server's layout groups.
    auto textInput = platform::openSessionTextInputSources(runtime);
    if (!textInput) {
        return std::unexpected("cannot read the keyboard layouts: " + textInput.error());
    }
    out.textInput = std::move(*textInput);
    auto workspace = platform::X11Workspace::open(runtime, entries);
    if (!workspace) {
        return std::unexpected("cannot watch the desktop's windows: " + workspace.error());
    }
    out.setDesktopEntries = [w = workspace->get()](const platform::DesktopEntryIndex& index) {
        w->setDesktopEntries(index);
    };
    out.workspace = std::move(*workspace);
    // The permission guide follows the settings program's window on a connection of its own.
    auto windowList = platform::X11WindowList::open(runtime);
    if (!windowList) {
        return std::unexpected("cannot follow the desktop's windows: " + windowList.error());
    }
    out.windowList = std::move(*windowList);
    auto hotKeys = platform::X11HotKeys::open(runtime);
    if (!hotKeys) {
        return std::unexpected("cannot register global shortcuts: " + hotKeys.error());
    }
    std::shared_ptr<platform::X11HotKeys> shared = std::move(*hotKeys);
    out.keyTranslator = shared;
    out.hotKeys = std::move(shared);
    return out;
}

// GNOME Shell's Wayland session: windows, shortcuts and the shell's sources through our
// extension. Until the shell runs it (installed from the Permissions tab, loaded at the next
// login) none of the three works, and the start says so.
std::expected<SessionBackends, std::string> openGnomeWayland(
    platform::Runtime& runtime, const platform::DesktopEntryIndex& entries) {
    SessionBackends out;
    auto textInput = platform::openGnomeShellTextInputSources(runtime);
    if (!textInput) {
        return std::unexpected("cannot follow GNOME Shell's input sources: " + textInput.error());
    }
    out.textInput = std::move(*textInput);
    auto workspace = platform::GnomeShellWorkspace::open(runtime, entries);
    if (!workspace) {
        return std::unexpected("cannot watch GNOME Shell's windows: " + workspace.error());
    }
    // Not running, or too old a copy to report windows (one installed for X11 sessions).
    const auto extension = platform::SessionGnomeShellExtension().facts();
    if (platform::classify(extension) != platform::GnomeShellExtensionState::active) {
        out.limits.push_back(
            N_("Tesvano's GNOME Shell extension does not run in this session, so Tesvano cannot "
               "see which window is active, switch layouts or hold its shortcuts here. Install "
               "it from the Permissions tab; it runs after you log out and back in."));
    }
    out.setDesktopEntries = [w = workspace->get()](const platform::DesktopEntryIndex& index) {
        w->setDesktopEntries(index);
    };
    out.workspace = std::move(*workspace);
    out.windowList = std::make_unique<platform::NoWindowList>();
    auto hotKeys = platform::GnomeShellHotKeys::open(runtime);
    if (!hotKeys) {
        return std::unexpected("cannot register global shortcuts: " + hotKeys.error());
    }
    out.hotKeys = std::move(*hotKeys);
    // Keys are named through the session's default layout, as where no door grabs them.
    out.keyTranslator = std::make_shared<platform::NoHotKeys>();
    return out;
}

// KDE Plasma on Wayland: KWin tells the active window to a script of ours, serves the layouts
// (org.kde.keyboard) and the global shortcuts (org.kde.kglobalaccel). No window of another
// program can be followed there: the permission guide stands alone.
std::expected<SessionBackends, std::string> openKdeWayland(
    platform::Runtime& runtime, const platform::DesktopEntryIndex& entries) {
    SessionBackends out;
    auto textInput = platform::openKdeWaylandTextInputSources(runtime);
    if (!textInput) {
        return std::unexpected("cannot read KDE's keyboard layouts: " + textInput.error());
    }
    out.textInput = std::move(*textInput);
    auto workspace =
        platform::KWinWorkspace::open(runtime, entries, platform::xwaylandProcessLookup());
    if (!workspace) {
        return std::unexpected("cannot follow KWin's windows: " + workspace.error());
    }
    out.setDesktopEntries = [w = workspace->get()](const platform::DesktopEntryIndex& index) {
        w->setDesktopEntries(index);
    };
    out.workspace = std::move(*workspace);
    out.windowList = std::make_unique<platform::NoWindowList>();
    auto hotKeys = platform::KGlobalAccelHotKeys::open(runtime, platform::kdeConfiguredLayouts());
    if (!hotKeys) {
        return std::unexpected("cannot register global shortcuts: " + hotKeys.error());
    }
    std::shared_ptr<platform::KGlobalAccelHotKeys> shared = std::move(*hotKeys);
    out.keyTranslator = shared;
    out.hotKeys = std::move(shared);
    return out;
}

}  // namespace

SessionBackends openWithoutDoors(platform::Runtime& runtime) {
    SessionBackends out;
    out.textInput = platform::openFrameworkTextInputSources(runtime);
    out.workspace = std::make_unique<platform::NoWorkspace>();
    out.setDesktopEntries = [](const platform::DesktopEntryIndex&) {};
    out.windowList = std::make_unique<platform::NoWindowList>();
    auto hotKeys = std::make_shared<platform::NoHotKeys>();
    out.keyTranslator = hotKeys;
    out.hotKeys = std::move(hotKeys);
    out.limits = {limits::noActiveWindow, limits::noLayouts, limits::noShortcuts};
    return out;
}

std::expected<SessionBackends, std::string> openSessionBackends(
    SessionKind kind, platform::Runtime& runtime, const platform::DesktopEntryIndex& entries) {
    switch (kind) {
        case SessionKind::x11:
            return openX11(runtime, entries);
        case SessionKind::gnomeWayland:
            return openGnomeWayland(runtime, entries);
        case SessionKind::kdeWayland:
            return openKdeWayland(runtime, entries);
        case SessionKind::otherWayland:
        case SessionKind::none:
            break;
    }
    return openWithoutDoors(runtime);
}

}  // namespace tesvano

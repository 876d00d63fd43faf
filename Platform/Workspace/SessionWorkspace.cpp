/*
 * Picks this session's workspace backend: GNOME Shell's on its Wayland session, otherwise the X11
 * one. Either is wrapped with a setter for newly installed desktop entries.
 */
#include "Platform/Workspace/SessionWorkspace.h"

#include <cstdlib>
#include <string_view>

#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "Platform/Workspace/GnomeShell/GnomeShellWorkspace.h"
#include "Platform/Workspace/X11Workspace.h"

namespace tesvano::platform {

bool isGnomeShellWaylandSession() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Either variable unset counts as not GNOME Wayland, so such a session goes to the X11
    // backend.
    return desktop && gnome_shell::isGnomeDesktop(desktop) && type &&
           std::string_view(type) == "wayland";
}

namespace {

template <typename Backend>
SessionWorkspace wrap(std::unique_ptr<Backend> backend) {
    // The raw pointer is taken before the move; it stays valid because the same object ends up
    // owned by `workspace`, so the setter may only be called while that member holds it.
    Backend* raw = backend.get();
    return {std::move(backend),
            [raw](DesktopEntryIndex entries) { raw->setDesktopEntries(std::move(entries)); }};
}

}  // namespace

std::expected<SessionWorkspace, std::string> openSessionWorkspace(Runtime& runtime,
                                                                  const DesktopEntryIndex& entries,
                                                                  const std::string& displayName) {
    // A failure here is returned as is; there is no fallback to X11.
    if (isGnomeShellWaylandSession()) {
        auto shell = GnomeShellWorkspace::open(runtime, entries);
        if (!shell) {
            return std::unexpected(shell.error());
        }
        return wrap(std::move(*shell));
    }
    auto x11 = X11Workspace::open(runtime, entries, displayName);
    if (!x11) {
        return std::unexpected(x11.error());
    }
    return wrap(std::move(*x11));
}

}  // namespace tesvano::platform

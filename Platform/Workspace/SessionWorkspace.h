#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Runtime/Runtime.h"
#include "Platform/Workspace/DesktopEntryIndex.h"
#include "Platform/Workspace/Workspace.h"

namespace tesvano::platform {

// Whether this is GNOME Shell's Wayland session (XDG_CURRENT_DESKTOP names GNOME,
// XDG_SESSION_TYPE is "wayland"): there the windows, the global shortcuts and the input sources
// are the shell's, reached through our extension; Xwayland sees its own windows only.
bool isGnomeShellWaylandSession();

// This session's windows, and how to tell it of the applications installed meanwhile.
struct SessionWorkspace {
    std::unique_ptr<Workspace> workspace;
    std::function<void(DesktopEntryIndex)> setDesktopEntries;
};

// On GNOME Shell's Wayland session the shell's windows through our extension; elsewhere the
// windows of the X display `displayName` (empty: $DISPLAY).
std::expected<SessionWorkspace, std::string> openSessionWorkspace(
    Runtime& runtime, const DesktopEntryIndex& entries, const std::string& displayName = {});

}  // namespace tesvano::platform

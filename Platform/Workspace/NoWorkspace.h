#pragma once

#include <span>

#include "Platform/Workspace/WindowList.h"
#include "Platform/Workspace/Workspace.h"

namespace tesvano::platform {

// The workspace of a session whose compositor tells nobody which window is active (weston,
// sway and other Wayland compositors without a door of ours): no active application, no
// windows, never an activation. Rules for applications wait instead of guessing from the few
// windows Xwayland sees.
class NoWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> activeApplication() override { return std::nullopt; }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    Registration addObserver(WorkspaceNotification, Observer) override { return {}; }
};

// The window list of such a session: no window is listed, followed or raised, so the
// permission guide shows itself without following the settings program's window.
class NoWindowList final : public WindowList {
public:
    std::vector<ListedWindow> windows(std::span<const std::int32_t>) override { return {}; }
    std::expected<Registration, std::string> observe(unsigned long,
                                                     std::function<void()>) override {
        return std::unexpected(std::string("windows cannot be followed in this session"));
    }
    bool activate(unsigned long) override { return false; }
};

}  // namespace tesvano::platform

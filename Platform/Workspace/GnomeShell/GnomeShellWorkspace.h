#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Platform/GnomeShell/ShellExtensionClient.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Workspace/ApplicationIdentity.h"
#include "Platform/Workspace/DesktopEntryIndex.h"
#include "Platform/Workspace/Workspace.h"

namespace tesvano::platform {

// What a window the shell describes tells about its application, as an X11 window's
// properties would: a Wayland window's app id stands where an X11 window's
// _GTK_APPLICATION_ID does (it names the desktop entry) and also as its WM_CLASS, so that the
// same application has the same identity on both kinds of session.
WindowIdentityHints identityHints(const gnome_shell::ShellWindow& window,
                                  std::optional<std::string> executablePath);

// The workspace of a GNOME Shell session (Wayland or X11), as our shell extension reports it:
// the window in focus and the windows there are, for native Wayland windows and Xwayland's
// alike. Focus reports become activation notifications; changes of the windows become launch
// and termination notifications. While the extension does not answer, no application is
// active and none runs.
class GnomeShellWorkspace final : public Workspace {
public:
    static std::expected<std::unique_ptr<GnomeShellWorkspace>, std::string> open(
        Runtime& runtime, DesktopEntryIndex entries, const std::string& busAddress = {});
    ~GnomeShellWorkspace() override;
    GnomeShellWorkspace(const GnomeShellWorkspace&) = delete;
    GnomeShellWorkspace& operator=(const GnomeShellWorkspace&) = delete;

    // Whether the extension answers now.
    bool extensionAnswers() const;

    std::optional<RunningApplication> activeApplication() override;
    // The shell moves the focus and reports it in one step.
    std::optional<RunningApplication> focusedApplication() override { return activeApplication(); }
    std::vector<RunningApplication> runningApplications() override;
    using Workspace::runningApplications;
    Registration addObserver(WorkspaceNotification notification, Observer observer) override;
    std::optional<Seconds> activationArrivedAt() const override;
    // Identifies windows by these entries from now on: the applications installed meanwhile.
    void setDesktopEntries(DesktopEntryIndex entries);

    struct Impl;

private:
    explicit GnomeShellWorkspace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesvano::platform

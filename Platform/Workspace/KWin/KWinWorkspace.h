#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Runtime.h"
#include "Platform/Workspace/ApplicationIdentity.h"
#include "Platform/Workspace/DesktopEntryIndex.h"
#include "Platform/Workspace/Workspace.h"

namespace tesvano::platform {

// One window as KWin's scripting interface describes it.
struct KWinWindow {
    // KWin's own id of the window (a UUID), stable while the window lives.
    std::string internalId;
    // The Wayland app id of a Wayland window; WM_CLASS's class of an X11 window.
    std::string resourceClass;
    // WM_CLASS's instance of an X11 window; the program's name for a Wayland window.
    std::string resourceName;
    // The desktop file KWin gives the window: the app id of a Wayland window, the one an X11
    // window names (_KDE_NET_WM_DESKTOP_FILE, _GTK_APPLICATION_ID).
    std::string desktopFileName;
    // 0 when KWin does not know it (an X11 window without _NET_WM_PID).
    std::int32_t pid = 0;
    // The X window of an Xwayland window; 0 for a Wayland window.
    std::uint32_t x11Window = 0;

    friend bool operator==(const KWinWindow&, const KWinWindow&) = default;
};

// What a window tells about its application, read as the X11 backend reads an X window: a
// Wayland app id counts as an application id (an installed entry of that name), the desktop
// file an X11 window names as it does on X11.
WindowIdentityHints identityHints(const KWinWindow& window,
                                  std::optional<std::string> executablePath);

// The workspace of a KDE Plasma session on Wayland. KWin tells no other client which window is
// active, so a script of ours, loaded into KWin through org.kde.kwin.Scripting, reports each
// activation and each window that comes or goes to an object this backend serves on its own
// session-bus connection; only calls from KWin's connection are heard. The script is loaded
// again whenever KWin or the bus comes back, and unloaded when the backend goes.
//
// An X11 window whose process KWin does not know is asked of Xwayland (`x11Process`, through
// the X-Resource extension), as the X11 backend asks.
class KWinWorkspace final : public Workspace {
public:
    // The process that made an Xwayland window; -1 when unknown.
    using X11ProcessLookup = std::function<std::int32_t(std::uint32_t window)>;
    // The name under which the script is loaded.
    static constexpr const char* scriptName = "tesvano-windows";
    // How long KWin may report no active window before that counts: each activation is
    // reported as none first, then the new window.
    static constexpr Seconds noWindowSettle{0.1};

    // Fails with a readable reason when there is no session bus. KWin that is not (yet) on
    // the bus, or does not take the script yet, is followed until it does.
    static std::expected<std::unique_ptr<KWinWorkspace>, std::string> open(
        Runtime& runtime, DesktopEntryIndex entries, X11ProcessLookup x11Process = {},
        const std::string& busAddress = {});
    ~KWinWorkspace() override;
    KWinWorkspace(const KWinWorkspace&) = delete;
    KWinWorkspace& operator=(const KWinWorkspace&) = delete;

    std::optional<RunningApplication> activeApplication() override;
    // KWin's active window is the one with the keyboard focus.
    std::optional<RunningApplication> focusedApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    using Workspace::runningApplications;
    Registration addObserver(WorkspaceNotification notification, Observer observer) override;
    std::optional<Seconds> activationArrivedAt() const override;
    void setDesktopEntries(DesktopEntryIndex entries);

    // The script's text for a program whose connection has `uniqueName` on the bus.
    static std::string scriptText(const std::string& uniqueName);

    struct Impl;

private:
    explicit KWinWorkspace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The X-Resource lookup on the display Xwayland serves ($DISPLAY); -1 when there is none.
KWinWorkspace::X11ProcessLookup xwaylandProcessLookup();

}  // namespace tesvano::platform

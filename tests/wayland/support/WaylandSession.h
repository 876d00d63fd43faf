#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tesvano::test {

enum class Compositor {
    // GNOME Shell 43 as a headless Wayland compositor (mutter's native backend, no GPU).
    gnomeShell,
    // kwin_wayland 5.27 on its virtual backend, QPainter compositing.
    kwin,
    // weston 10 on its headless backend: no door for focus or layouts.
    weston,
};

struct WaylandOptions {
    Compositor compositor = Compositor::gnomeShell;
    // The keyboard layouts of the session: GNOME's input sources as ('xkb', layout), KWin's
    // LayoutList in kxkbrc. weston keeps the layout it starts with.
    std::vector<std::string> layouts = {"us", "de", "ru"};
    // GNOME: folders named after an extension's uuid, copied into the session's home and
    // enabled before the shell starts (GNOME Shell 43 reads extension folders only then).
    std::vector<std::filesystem::path> extensionFolders{};
    // GNOME: uuids of extensions installed on the system to enable too (the AppIndicator host).
    std::vector<std::string> systemExtensions{};
    // Added for every program of the session ("NAME=value").
    std::vector<std::string> environment{};
    // Until the compositor serves its socket and its bus interface, and Xwayland answers.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// A headless Wayland session in a box of its own, as a login would set it up: a private mount
// and network namespace with a private /tmp (the compositor's Xwayland picks its display number
// itself, and X servers also listen on abstract sockets, which belong to the network namespace,
// so it collides with no other X server on the machine), private HOME, XDG and runtime folders,
// a session bus and a stand-in system bus (GNOME Shell stops at start without one). Needs root
// or the right to make namespaces. The session's folders keep their paths inside and outside
// the box, so the session bus and the Wayland socket answer from outside too; X clients run
// inside (see inBox). Everything in the box ends with the object.
class WaylandSession {
public:
    // What a session of this compositor needs here; why it cannot start otherwise.
    static std::expected<void, std::string> available(Compositor compositor);
    static std::expected<std::unique_ptr<WaylandSession>, std::string> start(
        const WaylandOptions& options);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    Compositor compositor() const { return compositor_; }
    // The socket's name in the runtime folder ($WAYLAND_DISPLAY).
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // Xwayland's display (":0") and its authority file; empty where the compositor has none
    // (or, as weston's, starts it on the first X client: then the display only).
    const std::string& display() const { return display_; }
    const std::string& xauthority() const { return xauthority_; }
    const std::string& sessionBusAddress() const { return sessionBusAddress_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
    std::filesystem::path configHome() const { return home_ / ".config"; }
    std::filesystem::path dataHome() const { return home_ / ".local/share"; }
    // The compositor's start: until its socket is there, and until it is ready as a whole.
    std::chrono::milliseconds socketAfter() const { return socketAfter_; }
    std::chrono::milliseconds readyAfter() const { return readyAfter_; }

    // The session's environment entries, `extra` added (replacing same-named ones). What the
    // caller's desktop sets (DISPLAY, the Qt platform) is emptied unless the session sets it.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    // `argv` run inside the box (its namespaces); give it environment() as well.
    std::vector<std::string> inBox(const std::vector<std::string>& argv) const;

    // Runs a program inside the box to its end; true when it exited with 0.
    bool run(const std::vector<std::string>& argv,
             std::chrono::milliseconds timeout = std::chrono::seconds(10),
             const std::vector<std::string>& extra = {}) const;
    // Runs a program inside the box to its end; its exit code and standard error (or output).
    ProgramResult runProgram(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                             const std::vector<std::string>& extra = {},
                             ReadStream read = ReadStream::standardError) const;
    // Its standard output without the line breaks at its end; none when it did not exit with 0.
    std::optional<std::string> output(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                      const std::vector<std::string>& extra = {}) const;
    // Starts a long-running program inside the box; it ends with the session at the latest.
    // Its standard output goes to `outputFd` when given.
    std::expected<ProcessGroup*, std::string> launch(const std::vector<std::string>& argv,
                                                     int outputFd = -1,
                                                     const std::vector<std::string>& extra = {});
    // Waits at most `timeout` for `name` to have an owner on the session bus.
    bool waitForBusName(const std::string& name,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The compositor's own output so far (its log file).
    std::string compositorLog() const;

private:
    WaylandSession() = default;
    std::expected<void, std::string> makeBox();
    std::expected<void, std::string> startBuses();
    std::expected<void, std::string> startCompositor(const WaylandOptions& options);
    std::expected<void, std::string> findXwayland(std::chrono::steady_clock::time_point deadline);
    // Ends every process in the box's network namespace, then the box.
    void endBox();

    Compositor compositor_ = Compositor::gnomeShell;
    TempDir folder_;
    std::filesystem::path home_;
    std::filesystem::path runtimeDir_;
    std::unique_ptr<ProcessGroup> holder_;
    std::string netNamespace_;
    std::vector<std::unique_ptr<ProcessGroup>> programs_;
    std::vector<std::string> environment_;
    std::string waylandDisplay_;
    std::string display_;
    std::string xauthority_;
    std::string sessionBusAddress_;
    std::chrono::milliseconds socketAfter_{0};
    std::chrono::milliseconds readyAfter_{0};
};

}  // namespace tesvano::test

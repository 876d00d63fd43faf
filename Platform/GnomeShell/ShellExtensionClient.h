#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/DBus/Interface.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform::gnome_shell {

// What our extension says of windows and global shortcuts (its input sources are
// GnomeShellTextInputSources's), with the signatures the client's calls and reads use.
namespace window_members {
inline constexpr dbus::Method getFocus{"GetFocus", "", "(ssssu)"};
inline constexpr dbus::Method getWindows{"GetWindows", "", "a(ssssu)"};
inline constexpr dbus::Method grabAccelerator{"GrabAccelerator", "s", "u"};
inline constexpr dbus::Method ungrabAccelerator{"UngrabAccelerator", "u", "b"};
inline constexpr dbus::Signal focusChanged{"FocusChanged", "(ssssu)"};
inline constexpr dbus::Signal windowsChanged{"WindowsChanged", ""};
inline constexpr dbus::Signal acceleratorActivated{"AcceleratorActivated", "u"};
inline constexpr std::array calls{getFocus, getWindows, grabAccelerator, ungrabAccelerator};
inline constexpr std::array followed{focusChanged, windowsChanged, acceleratorActivated};
}  // namespace window_members

// A window as the shell describes it.
struct ShellWindow {
    // "wayland" or "x11".
    std::string clientType;
    // The application id the window declares: its GTK application id or its sandbox's.
    std::string applicationID;
    // WM_CLASS's class; a Wayland window's app id.
    std::string wmClass;
    // WM_CLASS's instance (X11 windows only).
    std::string wmClassInstance;
    // 0 when the shell does not know it.
    std::uint32_t pid = 0;

    bool operator==(const ShellWindow&) const = default;
};

// Reads one window, a (ssssu), from `message`; none for the empty description that stands for
// no window, or a message that holds none.
std::optional<ShellWindow> readWindow(sd_bus_message* message);

// A session-bus connection of its own to our GNOME Shell extension, watched on the runtime's
// loop: it follows who holds the extension's name (the extension answers only while GNOME
// Shell itself holds it) and hands on the extension's signals from that holder. A connection
// the bus drops is opened again and followed as before.
class ShellExtensionClient {
public:
    // Fails with a readable reason only when there is no session bus; never waits for it: the
    // connection is set up, and the extension followed, while the runtime's loop runs.
    // `timeout` bounds each call: the shell answers from the loop that also draws the screen.
    static std::expected<std::unique_ptr<ShellExtensionClient>, std::string> open(
        Runtime& runtime, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
        const std::string& busAddress = {});
    ~ShellExtensionClient();
    ShellExtensionClient(const ShellExtensionClient&) = delete;
    ShellExtensionClient& operator=(const ShellExtensionClient&) = delete;

    // Each signal of the extension, while the connection dispatches; it must neither call on
    // the bus nor destroy the client.
    void onSignal(std::function<void(sd_bus_message*)> signal);
    // After each dispatch, with whether the extension began or stopped answering or the
    // connection was opened again (what it said is to be read afresh). It may call on the bus
    // and destroy the client.
    void onSettled(std::function<void(bool answersChanged)> settled);

    bool answers() const;
    // Whether the bus has said who holds the extension's name and the shell's since the
    // connection was last made ready: until then, not answering is not news.
    bool knows() const;
    // The extension's unique name on the bus; empty while it does not answer.
    const std::string& owner() const;

    // Calls a method of the extension; the reply, or none (logged) when it does not answer or
    // the call fails.
    template <typename... Arguments>
    std::optional<dbus::Reply> call(const dbus::Method& method, Arguments... arguments) {
        if (!answers()) {
            return std::nullopt;
        }
        return handle(method, connection().call(extensionObject(), method, arguments...));
    }

    static bool is(sd_bus_message* message, const dbus::Signal& signal);

private:
    struct Impl;
    explicit ShellExtensionClient(std::unique_ptr<Impl> impl);
    dbus::Connection& connection();
    dbus::Object extensionObject() const;
    std::optional<dbus::Reply> handle(const dbus::Method& method,
                                      std::expected<dbus::Reply, dbus::CallError> reply);

    std::unique_ptr<Impl> impl_;
};

}  // namespace tesvano::platform::gnome_shell

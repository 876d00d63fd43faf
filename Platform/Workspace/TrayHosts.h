#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform {

// What shows tray icons on this session.
struct TrayHosts {
    // A status-notifier watcher on the session bus: whether a host that shows its items has
    // registered with it and holds a host's bus name. None when there is no watcher.
    std::optional<bool> statusNotifierHost;
    // An XEmbed system tray owns its selection on the display's screen.
    bool xembedTray = false;
};

// An 8-bit colour.
struct TrayColour {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const TrayColour&) const = default;
};

// The foreground from a property's twelve 16-bit values (foreground, error, warning, success; red,
// green and blue each), as the tray writes them; none for fewer than three.
std::optional<TrayColour> trayForegroundOf(const unsigned long* values, unsigned long count);

// Follows what shows tray icons on one connection to the session bus and one to the display,
// both held for its life, and tells whenever it may have changed: a status-notifier watcher that
// comes or goes, a host that registers with it or leaves, an XEmbed tray that takes its
// selection or whose window goes, or one that changes the colours it asks for. `changed` runs on
// the runtime's loop. The bus connection is set up without waiting, and made again after the bus
// went away.
class TrayHostWatcher {
public:
    // Fails with a readable reason when neither the session bus nor the display can be watched.
    static std::expected<std::unique_ptr<TrayHostWatcher>, std::string> open(
        Runtime& runtime, std::function<void()> changed);
    ~TrayHostWatcher();
    TrayHostWatcher(const TrayHostWatcher&) = delete;
    TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

    // What shows tray icons now: the watcher's host as last read from the bus (none while
    // there is no watcher or it has not answered yet), the XEmbed tray as the display says.
    TrayHosts hosts() const;
    // The foreground an XEmbed tray asks its icons to draw in (the first colour of its
    // _NET_SYSTEM_TRAY_COLORS, which Xfce's and Cinnamon's trays set from their panel's style);
    // none without such a tray or where it says nothing.
    std::optional<TrayColour> foreground() const;

private:
    struct Impl;
    explicit TrayHostWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesvano::platform

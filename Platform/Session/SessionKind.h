#pragma once

#include <string>
#include <string_view>

namespace tesvano::platform {

// The kind of graphical session the program runs in, which decides the backends it uses.
enum class SessionKind {
    // Neither a Wayland nor an X display is named.
    none,
    x11,
    // Wayland sessions: GNOME Shell, KDE Plasma's KWin, and any other compositor (weston,
    // sway, ...), which offers none of the doors the program needs for windows and layouts.
    gnomeWayland,
    kdeWayland,
    otherWayland,
};

// What a session tells its programs about itself (empty when unset).
struct SessionVariables {
    std::string sessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP, colon-separated
    std::string display;         // DISPLAY

    // Read from the environment.
    static SessionVariables current();
};

// A session that names a Wayland display is a Wayland session, unless it says it is an X11
// one and names an X display too (a nested compositor's socket leaked into an X session); an
// X display alone (Xwayland's included, when WAYLAND_DISPLAY is unset) makes an X11 session.
SessionKind sessionKindOf(const SessionVariables& session);

bool isWayland(SessionKind kind);

// Why Qt cannot start with the platform list `qtPlatform` (QT_QPA_PLATFORM, ';'-separated)
// in this session: a platform that needs a display the session does not name. Empty when one
// of the listed platforms can start (or none is listed, and the session has a display).
std::string qtPlatformProblem(std::string_view qtPlatform, const SessionVariables& session);

// The platform list for Qt in this kind of session, when the user set none: Wayland natively
// where Qt's Wayland plugin loads, else Xwayland; X11 on X11.
std::string defaultQtPlatform(SessionKind kind);

}  // namespace tesvano::platform

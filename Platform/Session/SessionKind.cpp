/*
 * Reads the session's display variables from the environment and classifies the session as none,
 * X11 or a Wayland flavour by XDG_CURRENT_DESKTOP. It also checks whether a QT_QPA_PLATFORM list
 * can start given which displays are named, and picks a default list.
 */
#include "Platform/Session/SessionKind.h"

#include <cstdlib>
#include <ranges>

namespace tesvano::platform {

namespace {

// Unset and empty variables both come back as "".
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whole parts are compared: "ubuntu:GNOME" names GNOME, "GNOME-Classic" does not.
bool desktopNamed(std::string_view currentDesktop, std::string_view name) {
    for (auto part : std::views::split(currentDesktop, ':')) {
        if (std::string_view(part.begin(), part.end()) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

SessionVariables SessionVariables::current() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"),
            variable("XDG_CURRENT_DESKTOP"), variable("DISPLAY")};
}

SessionKind sessionKindOf(const SessionVariables& session) {
    // For example, type "x11" with WAYLAND_DISPLAY "wayland-1" and DISPLAY ":0" is treated as X11.
    const bool wayland = !session.waylandDisplay.empty() &&
                         !(session.sessionType == "x11" && !session.display.empty());
    if (!wayland) {
        return session.display.empty() ? SessionKind::none : SessionKind::x11;
    }
    if (desktopNamed(session.currentDesktop, "GNOME")) {
        return SessionKind::gnomeWayland;
    }
    if (desktopNamed(session.currentDesktop, "KDE")) {
        return SessionKind::kdeWayland;
    }
    return SessionKind::otherWayland;
}

bool isWayland(SessionKind kind) {
    return kind == SessionKind::gnomeWayland || kind == SessionKind::kdeWayland ||
           kind == SessionKind::otherWayland;
}

std::string qtPlatformProblem(std::string_view qtPlatform, const SessionVariables& session) {
    std::string missing;
    bool listed = false;
    // The first platform that can start ends the search with no problem. For "wayland;xcb" with
    // neither variable set, missing stays "WAYLAND_DISPLAY" because xcb only fills an empty one.
    for (auto part : std::views::split(qtPlatform, ';')) {
        const std::string_view name(part.begin(), part.end());
        // Parts left empty by ";;" or a trailing ';' are skipped.
        if (name.empty()) {
            continue;
        }
        listed = true;
        // "wayland", "wayland-egl", "wayland-brcm": the compositor's socket.
        if (name.starts_with("wayland")) {
            if (!session.waylandDisplay.empty()) {
                return {};
            }
            missing = "WAYLAND_DISPLAY";
        } else if (name == "xcb") {
            if (!session.display.empty()) {
                return {};
            }
            missing = missing.empty() ? "DISPLAY" : missing;
        } else {
            // offscreen, minimal, vnc, eglfs, ...: no display of the session needed.
            return {};
        }
    }
    // An empty list, or one of only separators, leaves the choice to Qt, which needs some display.
    if (!listed) {
        return session.display.empty() && session.waylandDisplay.empty()
                   ? "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"
                   : "";
    }
    return "QT_QPA_PLATFORM=" + std::string(qtPlatform) + " needs a display that this session " +
           "does not name: " + missing + " is not set";
}

std::string defaultQtPlatform(SessionKind kind) {
    return isWayland(kind) ? "wayland;xcb" : "xcb";
}

}  // namespace tesvano::platform

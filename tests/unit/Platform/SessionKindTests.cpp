/*
 * Table tests for two functions of the session variables: sessionKindOf, which picks a
 * SessionKind, and qtPlatformProblem, which must return an empty string when the Qt platform named
 * can find its display and otherwise a message containing the missing variable's name. Each row
 * carries a name, which the lambda passed last to INSTANTIATE_TEST_SUITE_P turns into the test's
 * name, so a failing row is named in the report.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Session/SessionKind.h"

namespace tesvano::platform {
namespace {

struct SessionRow {
    const char* name;
    SessionVariables variables;
    SessionKind kind;
};

class SessionKindTest : public testing::TestWithParam<SessionRow> {};

TEST_P(SessionKindTest, FollowsTheSessionsVariables) {
    EXPECT_EQ(sessionKindOf(GetParam().variables), GetParam().kind);
}

// The rows show that a named Wayland display settles the kind when the session type is empty, that
// an "x11" type wins over a Wayland socket also present, and that a "wayland" type with neither
// display yields none.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionKindTest,
    testing::Values(
        SessionRow{"X11", {"x11", "", "XFCE", ":0"}, SessionKind::x11},
        SessionRow{"GnomeWayland",
                   {"wayland", "wayland-0", "ubuntu:GNOME", ":0"},
                   SessionKind::gnomeWayland},
        SessionRow{"KdeWayland", {"wayland", "wayland-0", "KDE", ":1"}, SessionKind::kdeWayland},
        SessionRow{"Sway", {"wayland", "wayland-1", "sway", ""}, SessionKind::otherWayland},
        // A terminal that forgot its session type still names its Wayland display.
        SessionRow{"WaylandWithoutType", {"", "wayland-0", "GNOME", ""}, SessionKind::gnomeWayland},
        // A nested compositor's socket leaked into an X11 session.
        SessionRow{"NestedInX11", {"x11", "wayland-1", "GNOME", ":0"}, SessionKind::x11},
        SessionRow{"NoDisplay", {"wayland", "", "GNOME", ""}, SessionKind::none}),
    [](const auto& row) { return std::string(row.param.name); });

struct QtPlatformRow {
    const char* name;
    const char* qtPlatform;
    SessionVariables variables;
    // A word the problem names; empty: no problem.
    const char* named;
};

class QtPlatformProblemTest : public testing::TestWithParam<QtPlatformRow> {};

TEST_P(QtPlatformProblemTest, NamesTheMissingDisplay) {
    const auto problem = qtPlatformProblem(GetParam().qtPlatform, GetParam().variables);
    // An empty `named` demands no problem at all; otherwise the message need only contain the
    // word, so its wording can change freely.
    if (std::string(GetParam().named).empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().named), std::string::npos) << problem;
    }
}

// A list such as "wayland;xcb" passes when any of its platforms has a display, "offscreen" needs
// none, and an empty platform without any display names DISPLAY.
INSTANTIATE_TEST_SUITE_P(
    Platforms, QtPlatformProblemTest,
    testing::Values(
        QtPlatformRow{"WaylandWithoutAnyDisplay", "wayland", {}, "WAYLAND_DISPLAY"},
        QtPlatformRow{"WaylandOnX11", "wayland", {"x11", "", "", ":0"}, "WAYLAND_DISPLAY"},
        QtPlatformRow{"XcbOnWaylandAlone", "xcb", {"wayland", "wayland-0", "", ""}, "DISPLAY"},
        QtPlatformRow{"FallbackListFindsXwayland", "wayland;xcb", {"x11", "", "", ":0"}, ""},
        QtPlatformRow{"WaylandEgl", "wayland-egl", {"wayland", "wayland-0", "", ""}, ""},
        QtPlatformRow{"Offscreen", "offscreen", {}, ""},
        QtPlatformRow{"UnsetWithoutDisplay", "", {}, "DISPLAY"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tesvano::platform

/*
 * Runs the desktop that each PanelTray row describes in a private session, skipping rows whose
 * programs are missing. It waits for a StatusNotifierWatcher on the bus and for the panel strip to
 * hold still, then launches the program and reads only what changed against that still image. The
 * icon must be at least 10 px tall, fit the panel, reach 3:1 contrast and be lighter than the
 * panel exactly when the row is dark.
 */
#include "tests/desktop/support/PanelTrayTest.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "tests/desktop/support/PanelInk.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace tesvano::test {
namespace {

// The program itself is part of the Qt build only.
#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;

TEST_P(PanelTrayTest, TheIconIsDrawnAndStandsOutOnThePanel) {
    const PanelTray& panel = GetParam();
    if (auto missing = programsInstalled(panel.programs); !missing) {
        GTEST_SKIP() << missing.error();
    }
    auto started = PrivateSession::start({.environment = panel.environment});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& session = **started;
    auto desktop = panel.start(session);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    const auto watcher = [&session] {
        return session
            .output({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"})
            .value_or("");
    };
    // The panel cannot show the item until the watcher owns its name on the session bus.
    ASSERT_TRUE(waitUntil(
        every(200ms), [&] { return watcher().find("true") != std::string::npos; }, 60s));
    // The panel as it is before the icon comes, drawn and still; then what changed.
    std::optional<PanelInk> empty;
    ASSERT_TRUE(waitUntil(
        every(500ms),
        [&] {
            auto now =
                panelInk(session.display(), panel.left, panel.top, panel.width, panel.height);
            // Still means two reads 500 ms apart are identical; the first read never passes,
            // because empty is unset.
            const bool still = now && empty && now->pixels == empty->pixels;
            empty = std::move(now);
            // A nonzero background luminance keeps an all-black, undrawn strip from being taken as
            // the panel.
            return still && empty->backgroundLuminance > 0;
        },
        60s))
        << "no panel";
    ASSERT_TRUE(session.launch({"env", "QT_QPA_PLATFORM=xcb", TESVANO_PROGRAM}).has_value());
    std::optional<PanelInk> shown;
    EXPECT_TRUE(waitUntil(
        every(200ms),
        [&] {
            // Passing the still image makes panelInk report only pixels that differ from it.
            shown = panelInk(session.display(), panel.left, panel.top, panel.width, panel.height,
                             &*empty);
            return shown && shown->inked >= 30 && shown->inkHeight >= 10;
        },
        30s))
        << "no icon on the panel";
    ASSERT_TRUE(shown.has_value());
    std::printf("%s panel %s: icon %s over %d px (%dx%d), contrast %.1f:1\n", panel.name.c_str(),
                shown->background.c_str(), shown->ink.c_str(), shown->inked, shown->inkWidth,
                shown->inkHeight, shown->contrast());
    EXPECT_LE(shown->inkHeight, panel.height) << "an icon within the panel";
    EXPECT_GE(shown->contrast(), 3.0) << shown->ink << " on " << shown->background;
    // Ink lighter than the background must match the row's dark flag, in both directions.
    EXPECT_EQ(shown->inkLuminance > shown->backgroundLuminance, panel.dark)
        << shown->ink << " on " << shown->background;
    session.stopPrograms();
}

#endif

}  // namespace
}  // namespace tesvano::test

// The tray icon on the panels of Xfce 4.18 (light and dark), Cinnamon 5.6 and Plasma 5.27, each
// shown by the panel's StatusNotifier host: the program itself runs, and the panel's pixels are
// read where the icon comes. What changed there is the icon, and it stands out against the
// panel. (A padlock in the palette's black vanished on dark panels; one offered to Cinnamon's
// XApp applet by a symbolic name was not drawn at all.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/desktop/support/PanelInk.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace tesvano {
namespace {

#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;
using Started = std::expected<void, std::string>;

struct PanelTray {
    std::string name;
    std::vector<std::string> programs;
    std::vector<std::string> environment;
    // Starts the window manager, the panel and its host.
    std::function<Started(test::PrivateSession&)> start;
    // The panel's strip on the 1280×800 screen, where nothing but the icon changes (a clock left
    // out), and whether the panel is dark.
    int top = 0;
    int height = 0;
    int width = 1280;
    bool dark = false;
};

void PrintTo(const PanelTray& panel, std::ostream* out) {
    *out << panel.name;
}

// Programs of the session, started in order.
Started launchAll(test::PrivateSession& session, const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        if (auto started = session.launch({program}); !started) {
            return std::unexpected(started.error());
        }
    }
    return {};
}

PanelTray xfce(bool dark) {
    return {dark ? "XfceDark" : "XfceLight",
            {"xfce4-panel", "xfwm4", "dbus-daemon", "Xvfb"},
            {"XDG_CURRENT_DESKTOP=XFCE"},
            [dark](test::PrivateSession& s) -> Started {
                test::writeFile(s.configHome() / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                                std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value=")") +
                                    (dark ? "true" : "false") + R"("/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
                if (!s.startWindowManager({"xfwm4", "--compositor=off"}, 20s)) {
                    return std::unexpected("xfwm4 did not start");
                }
                return launchAll(s, {"xfce4-panel"});
            },
            0,
            26,
            1280,
            dark};
}

// The panel holds its XEmbed tray and the XApp status applet alone; xapp-sn-watcher is started
// as the session starts it.
PanelTray cinnamon() {
    constexpr const char* watcher = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher";
    return {"Cinnamon",
            {"cinnamon", "gsettings", "dbus-daemon", "Xvfb", watcher},
            {"XDG_CURRENT_DESKTOP=X-Cinnamon"},
            [watcher](test::PrivateSession& s) -> Started {
                const auto set = [&s](const char* key, const char* value) {
                    return s.run({"gsettings", "set", "org.cinnamon", key, value});
                };
                if (!set("panels-enabled", "['1:0:bottom']") || !set("panels-height", "['1:40']") ||
                    !set("enabled-applets",
                         "['panel1:right:0:systray@cinnamon.org:1', "
                         "'panel1:right:1:xapp-status@cinnamon.org:2']")) {
                    return std::unexpected("gsettings failed");
                }
                // The shell renders in software: on a loaded machine it is slow to start.
                if (!s.startWindowManager({"cinnamon", "--replace"}, 60s)) {
                    return std::unexpected("cinnamon did not start");
                }
                return launchAll(s, {watcher});
            },
            800 - 40,
            40,
            1280,
            true};
}

// Plasma's shell stops at its start without the activity manager; kded5 runs the watcher.
PanelTray plasma() {
    constexpr const char* activities = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";
    return {"Plasma",
            {"kwin_x11", "kded5", "plasmashell", "dbus-daemon", "Xvfb", activities},
            {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5", "KDE_FULL_SESSION=true",
             "QT_QUICK_BACKEND=software", "QT_QPA_PLATFORM=xcb"},
            [activities](test::PrivateSession& s) -> Started {
                if (!s.startWindowManager({"kwin_x11"}, 30s)) {
                    return std::unexpected("kwin_x11 did not start");
                }
                return launchAll(s, {activities, "kded5", "plasmashell"});
            },
            800 - 44,
            44,
            1120,
            false};
}

class PanelTrayTest : public ::testing::TestWithParam<PanelTray> {};

TEST_P(PanelTrayTest, TheIconIsDrawnAndStandsOutOnThePanel) {
    const PanelTray& panel = GetParam();
    if (auto missing = test::programsInstalled(panel.programs); !missing) {
        GTEST_SKIP() << missing.error();
    }
    auto started = test::PrivateSession::start({.environment = panel.environment});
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
    ASSERT_TRUE(test::waitUntil(
        test::every(200ms), [&] { return watcher().find("true") != std::string::npos; }, 60s));
    const auto strip = [&](const test::PanelInk* before) {
        return test::panelInk(session.display(), 0, panel.top, panel.width, panel.height, before);
    };
    // The panel as it is before the icon comes, drawn and still; then what changed.
    std::optional<test::PanelInk> empty;
    ASSERT_TRUE(test::waitUntil(
        test::every(500ms),
        [&] {
            auto now = strip(nullptr);
            const bool still = now && empty && now->pixels == empty->pixels;
            empty = std::move(now);
            return still && empty->backgroundLuminance > 0;
        },
        60s))
        << "no panel";
    ASSERT_TRUE(session.launch({"env", "QT_QPA_PLATFORM=xcb", TESVANO_PROGRAM}).has_value());
    std::optional<test::PanelInk> shown;
    EXPECT_TRUE(test::waitUntil(
        test::every(200ms),
        [&] {
            shown = strip(&*empty);
            return shown && shown->inked >= 30;
        },
        30s))
        << "no icon on the panel";
    ASSERT_TRUE(shown.has_value());
    std::printf("%s panel %s: icon %s over %d px, contrast %.1f:1\n", panel.name.c_str(),
                shown->background.c_str(), shown->ink.c_str(), shown->inked, shown->contrast());
    EXPECT_GE(shown->contrast(), 3.0) << shown->ink << " on " << shown->background;
    EXPECT_EQ(shown->inkLuminance > shown->backgroundLuminance, panel.dark)
        << shown->ink << " on " << shown->background;
    session.stopPrograms();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PanelTrayTest,
                         testing::Values(xfce(true), xfce(false), cinnamon(), plasma()),
                         [](const auto& row) { return row.param.name; });

#endif

}  // namespace
}  // namespace tesvano

// The tray icon on Xfce 4.18's panel, light and in dark mode: the item shown by the panel's
// notification-area plugin (the StatusNotifier host, whose XEmbed tray says its foreground in
// _NET_SYSTEM_TRAY_COLORS).
#include <chrono>
#include <string>

#include "tests/desktop/support/PanelTrayTest.h"
#include "tests/support/TempDir.h"

namespace tesvano {
namespace {

#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;
using test::PanelTrayTest;

// Matches the size written into the panel channel, so the strip read covers the whole panel.
constexpr int kPanelHeight = 26;

// Builds an xfconf channel for one 26 px panel holding only the systray plugin, with dark-mode set
// from the argument.
std::string panelChannel(bool dark) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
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
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
}

// The strip starts at the top of the screen; left and width keep their defaults, the full 1280 px.
test::PanelTray xfcePanel(bool dark) {
    return {
        .name = dark ? "XfceDark" : "XfceLight",
        .programs = {"xfce4-panel", "xfwm4", "dbus-daemon", "Xvfb"},
        .environment = {"XDG_CURRENT_DESKTOP=XFCE"},
        .start = [dark](test::PrivateSession& session) -> std::expected<void, std::string> {
            // The channel goes into the session's config home before xfce4-panel is launched.
            test::writeFile(
                session.configHome() / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                panelChannel(dark));
            // Either failure gives the same error, so the message names both programs.
            if (!session.startWindowManager({"xfwm4", "--compositor=off"}, 20s) ||
                !session.launch({"xfce4-panel"})) {
                return std::unexpected("xfwm4 or the panel did not start");
            }
            return {};
        },
        .top = 0,
        .height = kPanelHeight,
        .dark = dark,
    };
}

// One row for each mode, named XfceDark and XfceLight through panelTrayName.
INSTANTIATE_TEST_SUITE_P(Xfce, PanelTrayTest, testing::Values(xfcePanel(true), xfcePanel(false)),
                         test::panelTrayName);

#endif

}  // namespace
}  // namespace tesvano

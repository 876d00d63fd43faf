// The tray icon on Cinnamon 5.6's dark panel: the item shown by the XApp status applet through
// xapp-sn-watcher (the session starts it at login), beside the panel's XEmbed tray. The panel
// holds these two applets alone, so that nothing else on it changes while the icon comes.
#include <chrono>
#include <string>

#include "tests/desktop/support/PanelTrayTest.h"

namespace tesvano {
namespace {

#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;
using test::PanelTrayTest;

constexpr int kPanelHeight = 40;

test::PanelTray cinnamonPanel() {
    return {
        .name = "Cinnamon",
        .programs = {"cinnamon", "gsettings", "dbus-daemon", "Xvfb",
                     "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"},
        .environment = {"XDG_CURRENT_DESKTOP=X-Cinnamon"},
        .start = [](test::PrivateSession& s) -> std::expected<void, std::string> {
            auto set = [&s](const char* key, const char* value) {
                return s.run({"gsettings", "set", "org.cinnamon", key, value});
            };
            if (!set("panels-enabled", "['1:0:bottom']") || !set("panels-height", "['1:40']") ||
                !set("enabled-applets",
                     "['panel1:right:0:systray@cinnamon.org:1', "
                     "'panel1:right:1:xapp-status@cinnamon.org:2']")) {
                return std::unexpected("gsettings failed");
            }
            // The shell renders in software: on a loaded machine it is slow to start.
            if (!s.startWindowManager({"cinnamon", "--replace"}, 60s) ||
                !s.launch({"/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"})) {
                return std::unexpected("cinnamon or xapp-sn-watcher did not start");
            }
            return {};
        },
        .top = 800 - kPanelHeight,
        .height = kPanelHeight,
        .dark = true,
    };
}

INSTANTIATE_TEST_SUITE_P(Cinnamon, PanelTrayTest, testing::Values(cinnamonPanel()),
                         test::panelTrayName);

#endif

}  // namespace
}  // namespace tesvano

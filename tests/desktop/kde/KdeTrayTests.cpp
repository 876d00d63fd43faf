// The tray icon on Plasma 5.27's light panel: the item shown by the panel's system tray, with
// kded5's StatusNotifierWatcher, under KWin. The strip read ends before the panel's clock.
#include <chrono>
#include <string>

#include "tests/desktop/support/PanelTrayTest.h"

namespace tesvano {
namespace {

#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;
using test::PanelTrayTest;

constexpr int kPanelHeight = 44;

test::PanelTray plasmaPanel() {
    return {
        .name = "Plasma",
        .programs = {"kwin_x11", "kded5", "plasmashell", "dbus-daemon", "Xvfb",
                     "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"},
        .environment = {"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5", "KDE_FULL_SESSION=true",
                        "QT_QUICK_BACKEND=software", "QT_QPA_PLATFORM=xcb"},
        .start = [](test::PrivateSession& s) -> std::expected<void, std::string> {
            if (!s.startWindowManager({"kwin_x11"}, 30s)) {
                return std::unexpected("kwin_x11 did not start");
            }
            // The shell stops at its start without the activity manager.
            for (const char* program :
                 {"/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd", "kded5", "plasmashell"}) {
                if (auto started = s.launch({program}); !started) {
                    return std::unexpected(started.error());
                }
            }
            return {};
        },
        .top = 800 - kPanelHeight,
        .height = kPanelHeight,
        .left = 0,
        .width = 1120,
        .dark = false,
    };
}

INSTANTIATE_TEST_SUITE_P(Kde, PanelTrayTest, testing::Values(plasmaPanel()), test::panelTrayName);

#endif

}  // namespace
}  // namespace tesvano

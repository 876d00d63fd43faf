#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/PrivateSession.h"

namespace tesvano::test {

// A desktop whose panel shows the program's tray icon through its StatusNotifier host.
struct PanelTray {
    // The row's name.
    std::string name;
    // The programs the desktop needs; the row is skipped without them.
    std::vector<std::string> programs;
    // Added to the session's environment.
    std::vector<std::string> environment;
    // Starts the window manager and the panel, set up as the row says.
    std::function<std::expected<void, std::string>(PrivateSession&)> start;
    // The panel's strip on the 1280×800 screen, where nothing but the icon changes (a clock
    // left out).
    int top = 0;
    int height = 0;
    int left = 0;
    int width = 1280;
    // Whether the panel is dark, its icons light.
    bool dark = false;
};

// The program itself runs on the desktop, and the panel's pixels are read where it comes: what
// changed there is the icon, drawn at an icon's size and standing out against the panel. (A
// padlock in the palette's black vanished on dark panels; one offered to Cinnamon by a symbolic
// name was not drawn at all.)
class PanelTrayTest : public ::testing::TestWithParam<PanelTray> {};

inline void PrintTo(const PanelTray& panel, std::ostream* out) {
    *out << panel.name;
}

inline std::string panelTrayName(const ::testing::TestParamInfo<PanelTray>& info) {
    return info.param.name;
}

}  // namespace tesvano::test

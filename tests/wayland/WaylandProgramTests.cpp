// The program on headless Wayland sessions, each in a box of its own (see WaylandSession).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/wayland/support/WaylandSession.h"

namespace tesvano {
namespace {

using namespace std::chrono_literals;
using test::Compositor;

class WaylandSessionTest : public testing::TestWithParam<Compositor> {};

TEST_P(WaylandSessionTest, StartsWithXwaylandAndItsBus) {
    if (auto available = test::WaylandSession::available(GetParam()); !available) {
        GTEST_SKIP() << available.error();
    }
    auto session = test::WaylandSession::start({.compositor = GetParam()});
    ASSERT_TRUE(session) << session.error();
    std::cout << "socket after " << (*session)->socketAfter().count() << " ms, ready after "
              << (*session)->readyAfter().count() << " ms\n";
    EXPECT_TRUE((*session)->run({"xdpyinfo"}));
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandSessionTest,
                         testing::Values(Compositor::gnomeShell, Compositor::kwin,
                                         Compositor::weston),
                         [](const auto& row) {
                             return std::string(row.param == Compositor::gnomeShell ? "GnomeShell"
                                                : row.param == Compositor::kwin     ? "KWin"
                                                                                    : "Weston");
                         });

}  // namespace
}  // namespace tesvano

// The program itself on headless Wayland sessions, each in a box of its own (see
// WaylandSession): what it says where the compositor offers no door, its tray icon, its window
// script on KWin, and its
// words when Qt is told to use a Wayland display that is not there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/wayland/support/WaylandSession.h"

namespace tesvano {
namespace {

// The program is part of the Qt build only.
#ifdef TESVANO_PROGRAM

using namespace std::chrono_literals;
using test::Compositor;

// The program running in a session, its standard error read as it comes.
class RunningProgram {
public:
    RunningProgram(test::WaylandSession& session, const std::vector<std::string>& extra) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        auto started =
            session.launch({"sh", "-c", "exec \"$@\" 2>&1", "sh", TESVANO_PROGRAM}, fds[1], extra);
        ::close(fds[1]);
        fd_ = fds[0];
        if (!started) {
            said_ = started.error();
        } else {
            // nsenter and sh each hand their process on to the next program.
            pid_ = (*started)->pid();
        }
    }
    ~RunningProgram() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Waits at most `timeout` until it has said `words`; everything it said so far.
    bool waitToSay(const std::string& words, std::chrono::milliseconds timeout) {
        return test::waitUntil(
            [this] {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    char buffer[4096];
                    const auto n = ::read(fd_, buffer, sizeof buffer);
                    if (n > 0) {
                        said_.append(buffer, static_cast<std::size_t>(n));
                    }
                }
            },
            [&] { return said_.find(words) != std::string::npos; }, timeout);
    }
    const std::string& said() const { return said_; }
    pid_t pid() const { return pid_; }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string said_;
};

const std::vector<std::string> kProgramEnvironment = {"TESVANO_LOG=stderr"};

// Skips the test where such a session cannot be had (no root, a compositor not installed).
#define SKIP_WITHOUT(compositor)                                                    \
    if (auto available = test::WaylandSession::available(compositor); !available) { \
        GTEST_SKIP() << available.error();                                          \
    }

std::unique_ptr<test::WaylandSession> startSession(const test::WaylandOptions& options) {
    auto session = test::WaylandSession::start(options);
    if (!session) {
        ADD_FAILURE() << session.error();
        return nullptr;
    }
    return std::move(*session);
}

// weston tells nobody which window is active and keeps its layouts: the program says so at the
// start, once for each part, and runs on with the input methods.
TEST(WaylandProgram, SaysWhatCannotWorkOnACompositorWithoutDoors) {
    SKIP_WITHOUT(Compositor::weston);
    auto session = startSession({.compositor = Compositor::weston});
    ASSERT_TRUE(session);
    RunningProgram program(*session, kProgramEnvironment);
    ASSERT_TRUE(program.waitToSay("is running", 30s)) << program.said();
    for (const char* part : {"which window is active", "keyboard layouts to itself",
                             "global shortcuts", "no StatusNotifierItem watcher"}) {
        EXPECT_NE(program.said().find(part), std::string::npos) << part << "\n" << program.said();
    }
    // Nothing of X11 half-works: no X window is watched, no key grabbed.
    EXPECT_EQ(program.said().find("X11"), std::string::npos) << program.said();
}

// GNOME's AppIndicator extension hosts StatusNotifierItems on Wayland as on X11: the program's
// item is registered with its watcher.
TEST(WaylandProgram, RegistersItsTrayItemWithTheSessionsWatcher) {
    SKIP_WITHOUT(Compositor::gnomeShell);
    if (!std::filesystem::exists(
            "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")) {
        GTEST_SKIP() << "GNOME Shell's AppIndicator extension is not installed";
    }
    auto session = startSession({.compositor = Compositor::gnomeShell,
                                 .systemExtensions = {"ubuntu-appindicators@ubuntu.com"}});
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitForBusName("org.kde.StatusNotifierWatcher", 30s))
        << session->compositorLog();
    RunningProgram program(*session, kProgramEnvironment);
    ASSERT_TRUE(program.waitToSay("is running", 30s)) << program.said();
    std::string items;
    const bool registered = test::waitUntil(
        test::every(100ms),
        [&] {
            items = session
                        ->output({"gdbus", "call", "--session", "--dest",
                                  "org.kde.StatusNotifierWatcher", "--object-path",
                                  "/StatusNotifierWatcher", "--method",
                                  "org.freedesktop.DBus.Properties.Get",
                                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
                        .value_or("");
            // The bus name the item holds: org.kde.StatusNotifierItem-PID-N.
            return items.find("StatusNotifierItem-" + std::to_string(program.pid()) + "-") !=
                   std::string::npos;
        },
        20s);
    EXPECT_TRUE(registered) << items << "\n" << program.said();
}

// KWin offers every door: the program follows its windows through a script of ours, says
// nothing of a part that cannot work, and takes the script away when it quits.
TEST(WaylandProgram, FollowsKWinsWindowsAndTakesItsScriptAwayWhenItQuits) {
    SKIP_WITHOUT(Compositor::kwin);
    auto session = startSession({.compositor = Compositor::kwin});
    ASSERT_TRUE(session);
    RunningProgram program(*session, kProgramEnvironment);
    ASSERT_TRUE(program.waitToSay("is running", 30s)) << program.said();
    // Loaded once the bus has answered, which the start does not wait for.
    EXPECT_TRUE(program.waitToSay("KWin runs our window script", 10s)) << program.said();
    for (const char* part :
         {"which window is active", "keyboard layouts to itself", "global shortcuts"}) {
        EXPECT_EQ(program.said().find(part), std::string::npos) << part << "\n" << program.said();
    }
    const auto scriptLoaded = [&] {
        return session->output({"gdbus", "call", "--session", "--dest", "org.kde.KWin",
                                "--object-path", "/Scripting", "--method",
                                "org.kde.kwin.Scripting.isScriptLoaded", "tesvano-windows"});
    };
    EXPECT_EQ(scriptLoaded(), "(true,)");
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_TRUE(test::waitUntil(
        test::every(50ms), [&] { return scriptLoaded() == "(false,)"; }, 10s))
        << program.said();
}

// Qt told to use Wayland where no Wayland display is named: the program names what is missing
// instead of failing later over the keyboard layouts.
TEST(WaylandProgram, NamesTheMissingWaylandDisplay) {
    for (const char* display : {"", ":0"}) {
        const test::TempDir runtime;
        const auto result = test::runProgram(
            {TESVANO_PROGRAM}, 20s,
            {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=", std::string("DISPLAY=") + display,
             "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + runtime.path().string()});
        EXPECT_EQ(result.exitCode, 1) << display;
        EXPECT_NE(result.standardError.find("WAYLAND_DISPLAY"), std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardError.find("keyboard layouts"), std::string::npos)
            << result.standardError;
    }
}

#endif

}  // namespace
}  // namespace tesvano

// GNOME Shell 43's Wayland session with our extension: the lock engine's per-application rules
// for a native Wayland window (GTK's zenity) and an Xwayland one (xmessage), another program's
// switch put back and the lock's back-off, and the program's shortcut pressed with real keys (a
// RemoteDesktop session's virtual keyboard).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>

#include "Platform/DBus/SessionBus.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "TesvanoKit/Rules/LockConfiguration.h"
#include "TesvanoKit/Rules/RuleStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/wayland/support/WaylandSession.h"

namespace tesvano {
namespace {

using namespace std::chrono_literals;
using test::field;
using test::summary;
namespace shell = platform::gnome_shell;

// The shell renders in software: a loaded machine slows it down a lot.
constexpr auto kPatience = 15s;
constexpr int kRounds = 5;

struct StandIn {
    const char* wmClass;  // as the shell reports it, to bring the window to the front
    const char* appID;    // the desktop entry the window is known by
    const char* source;
};
// The Wayland window is known by its app id (the entry's id), the X11 one by its WM_CLASS
// (the entry's StartupWMClass): neither entry starts the program it stands for.
constexpr StandIn kWayland{"zenity", "zenity", "xkb:de"};
constexpr StandIn kXwayland{"Xmessage", "org.example.Messages", "xkb:ru"};

class GnomeShellWaylandTest : public testing::Test {
protected:
    void SetUp() override {
        if (auto missing = test::WaylandSession::available(test::Compositor::gnomeShell);
            !missing) {
            GTEST_SKIP() << missing.error();
        }
        // Our extension as this build carries it, and a helper that opens the shell's Eval (to
        // bring windows to the front as a user's click would).
        const std::filesystem::path ours = TESVANO_GNOME_EXTENSION_DIR;
        const std::filesystem::path eval = TESVANO_GNOME_EVAL_HELPER_DIR;
        auto started = test::WaylandSession::start(
            {.compositor = test::Compositor::gnomeShell, .extensionFolders = {ours, eval}});
        ASSERT_TRUE(started.has_value()) << started.error();
        session = std::move(*started);
        ASSERT_TRUE(session->waitForBusName(shell::busName, kPatience));
        ASSERT_TRUE(shellEval("imports.ui.main.overview.hide()"));
        const auto applications = session->dataHome() / "applications";
        test::writeFile(applications / "zenity.desktop",
                        "[Desktop Entry]\nType=Application\nName=Dialog\nExec=tesvano-none\n");
        test::writeFile(applications / "org.example.Messages.desktop",
                        "[Desktop Entry]\nType=Application\nName=Messages\nExec=tesvano-none\n"
                        "StartupWMClass=Xmessage\n");
        ASSERT_TRUE(session->launch({"zenity", "--info", "--text", "Wayland"}, -1,
                                    {"GDK_BACKEND=wayland"}));
        ASSERT_TRUE(session->launch({"xmessage", "Xwayland"}));
        ASSERT_TRUE(test::waitUntil(
            test::every(200ms),
            [&] {
                const auto windows = extension("GetWindows").value_or("");
                return windows.find("'wayland', '', 'zenity'") != std::string::npos &&
                       windows.find("'x11', '', 'Xmessage'") != std::string::npos;
            },
            kPatience))
            << extension("GetWindows").value_or("no answer");
    }

    std::optional<std::string> extension(const std::string& method,
                                         const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{
            "gdbus",           "call",         "--session",
            "--dest",          shell::busName, "--object-path",
            shell::objectPath, "--method",     std::string(shell::interfaceName) + "." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return session->output(argv);
    }
    bool shellEval(const std::string& script) {
        const auto out = session->output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                                          "--object-path", "/org/gnome/Shell", "--method",
                                          "org.gnome.Shell.Eval", script});
        return out && out->starts_with("(true,");
    }
    // Brings the stand-in's window to the front, as the shell itself does on a click.
    bool bringToFront(const StandIn& app) {
        return shellEval(std::string("global.get_window_actors().map(a => a.meta_window)"
                                     ".find(w => w.get_wm_class() === '") +
                         app.wmClass + "').activate(global.get_current_time())");
    }
    // The shell's current source in our ids, as the extension reports it.
    std::optional<std::string> current() {
        const auto out = extension("GetCurrent").value_or("");
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"re(\('(\w+)', '([^']+)'\))re"))) {
            return std::nullopt;
        }
        return shell::sourceID({m[1], m[2]});
    }
    bool waitForCurrent(const std::string& id) {
        return test::waitUntil(
            test::every(50ms), [&] { return current() == id; }, kPatience);
    }

    void startEngine() {
        LockConfiguration rules;
        rules.isEnabled = true;
        rules.defaultSourceID = InputSourceID("xkb:us");
        rules.defaultAction = RuleAction::lock;
        for (const auto* app : {&kWayland, &kXwayland}) {
            rules.appRules.push_back(
                AppRule{app->appID, AppRuleMode::locked, InputSourceID(app->source)});
        }
        ASSERT_TRUE(bringToFront(kWayland));
        const auto path = session->home() / "rules.json";
        test::writeFile(path, encodeConfiguration(rules));
        // Outside the box: it needs the session bus alone, which answers there too.
        auto started = test::JSONLineProcess::start(
            {TESVANO_ENGINE_PATH, path.string()},
            session->environment({"XDG_DATA_DIRS=" + (session->home() / "none").string()}));
        ASSERT_TRUE(started.has_value()) << started.error();
        engine = std::move(*started);
        // The start does not wait for the bus: the window in front has its rule applied at the
        // start, or as its activation once the extension answers.
        const auto first = summary(engine->nextLine(kPatience));
        ASSERT_TRUE(first == "xkb:de startupApplied zenity appRule" ||
                    first == "xkb:de appActivated zenity appRule")
            << first;
        ASSERT_TRUE(waitForCurrent(kWayland.source));
    }

    std::unique_ptr<test::WaylandSession> session;
    std::unique_ptr<test::JSONLineProcess> engine;
};

TEST_F(GnomeShellWaylandTest, RulesFollowWaylandAndXwaylandWindowsAndTheLockRevertsThenBacksOff) {
    startEngine();
    if (HasFatalFailure()) {
        return;
    }
    int held = 0;
    for (int round = 1; round <= kRounds; ++round) {
        for (const auto* app : {&kXwayland, &kWayland}) {
            SCOPED_TRACE(std::string(app->appID) + " round " + std::to_string(round));
            ASSERT_TRUE(bringToFront(*app));
            const auto event = engine->nextLine(kPatience);
            const std::string expected =
                std::string(app->source) + " appActivated " + app->appID + " appRule";
            EXPECT_EQ(summary(event), expected);
            const bool reached = waitForCurrent(app->source);
            EXPECT_TRUE(reached) << current().value_or("none");
            held += summary(event) == expected && reached;
        }
    }
    std::cout << "[ GNOME WL ] rule in force " << held << " of " << 2 * kRounds << "\n";

    // Another program switches the shell while Dialog's German is locked, and goes on each
    // time it is put back: the lock backs off (a handful of reverts within seconds) and leaves
    // the other program's source alone from then on.
    auto bus = platform::dbus::Connection::open(session->sessionBusAddress());
    ASSERT_TRUE(bus.has_value()) << bus.error();
    const platform::dbus::Object object{shell::busName, shell::objectPath, shell::interfaceName};
    std::string reasons;
    bool paused = false;
    for (int i = 0; i < 8 && !paused; ++i) {
        ASSERT_TRUE(bus->call(object, shell::members::activate, "xkb", "ru"));
        const auto event = engine->nextLine(kPatience);
        ASSERT_TRUE(event.has_value()) << "no answer after " << reasons;
        EXPECT_EQ(field(*event, "inputSource"), "xkb:de") << summary(event);
        const auto reason = field(*event, "reason");
        reasons += reason + " ";
        paused = reason == "conflictPaused";
        EXPECT_TRUE(paused || reason == "revertedSwitch") << summary(event);
        EXPECT_TRUE(paused || waitForCurrent("xkb:de")) << reasons;
    }
    std::cout << "[ GNOME WL ] fought: " << reasons << "\n";
    EXPECT_TRUE(paused) << reasons;
    EXPECT_TRUE(reasons.starts_with("revertedSwitch ")) << reasons;
    ASSERT_TRUE(bus->call(object, shell::members::activate, "xkb", "ru"));
    EXPECT_TRUE(engine->linesWithin(1s).empty());
    EXPECT_EQ(current(), "xkb:ru");
    EXPECT_EQ(engine->stop(), 0);
}

#ifdef TESVANO_PROGRAM
// The program's toggle-lock shortcut, Ctrl+Alt+L, held through the extension: pressed on the
// shell's virtual keyboard, it turns the lock on, and the shell switches to the locked source.
TEST_F(GnomeShellWaylandTest, ShortcutPressedWithRealKeysTurnsTheLockOn) {
    {
        platform::FileDefaults settings(session->configHome() / "tesvano/settings.json");
        LockConfiguration rules;
        rules.isEnabled = false;
        rules.defaultSourceID = InputSourceID("xkb:de");
        rules.defaultAction = RuleAction::lock;
        RuleStore(settings, RuleStore::standardKey).save(rules);
        settings.set("KeyboardShortcuts_toggleLock",
                     std::string(R"({"carbonKeyCode":37,"carbonModifiers":6144})"));
        settings.flush();
    }
    ASSERT_EQ(current(), "xkb:us");
    const auto log = session->home() / "program.log";
    ASSERT_TRUE(session->launch({"sh", "-c", "exec \"$0\" 2>\"$1\"", TESVANO_PROGRAM, log.string()},
                                -1, {"TESVANO_LOG=stderr"}));
    // Its shortcuts are claimed before it says it runs.
    ASSERT_TRUE(test::waitUntil(
        test::every(200ms),
        [&] { return test::readFile(log).find(" is running") != std::string::npos; },
        4 * kPatience))
        << test::readFile(log);
    ASSERT_TRUE(session->run({"/usr/bin/python3", TESVANO_GNOME_KEYS, "ctrl+alt+l"}, kPatience));
    EXPECT_TRUE(waitForCurrent("xkb:de")) << current().value_or("none") << "\n"
                                          << test::readFile(log);
}

// Without our extension nothing of windows, layouts or shortcuts can work: the program says so
// at the start, naming where to install it, and runs on.
TEST(GnomeShellWaylandWithoutExtension, SaysWhatWaitsForTheExtension) {
    if (auto missing = test::WaylandSession::available(test::Compositor::gnomeShell); !missing) {
        GTEST_SKIP() << missing.error();
    }
    auto session = test::WaylandSession::start({.compositor = test::Compositor::gnomeShell});
    ASSERT_TRUE(session.has_value()) << session.error();
    const auto log = (*session)->home() / "program.log";
    ASSERT_TRUE(
        (*session)->launch({"sh", "-c", "exec \"$0\" 2>\"$1\"", TESVANO_PROGRAM, log.string()}, -1,
                           {"TESVANO_LOG=stderr"}));
    EXPECT_TRUE(test::waitUntil(
        test::every(200ms),
        [&] { return test::readFile(log).find(" is running") != std::string::npos; },
        4 * kPatience))
        << test::readFile(log);
    EXPECT_NE(test::readFile(log).find("GNOME Shell extension does not run in this session"),
              std::string::npos)
        << test::readFile(log);
}
#endif

}  // namespace
}  // namespace tesvano

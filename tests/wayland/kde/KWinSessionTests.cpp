// The lock on KDE Plasma's Wayland session: headless KWin 5.27 with Xwayland, the engine tool
// following KWin's windows through its script and selecting through org.kde.keyboard. The
// windows: weston-terminal (Wayland), a Qt window on Xwayland (with _NET_WM_PID) and xmessage
// (Xwayland, without _NET_WM_PID: its process is asked of Xwayland).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HotKeys/KGlobalAccel/KGlobalAccelHotKeys.h"
#include "Platform/Runtime/GLibRunLoop.h"
#include "TesvanoKit/Rules/LockConfiguration.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/wayland/support/WaylandSession.h"

namespace tesvano {
namespace {

using namespace std::chrono_literals;
using test::Compositor;
using JSON = test::JSONLineProcess::JSON;

constexpr unsigned kUS = 0;
constexpr unsigned kDE = 1;
constexpr unsigned kRU = 2;

// One window of the session: how to start it, how KWin names it, and its rule.
struct TestWindow {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    // KWin's resourceClass or resourceName of the window.
    std::string kwinName;
    std::string appId;
    std::string source;
    unsigned layout;
};

std::vector<TestWindow> testWindows() {
    return {
        {{"xmessage", "-geometry", "300x100", "xmessage without a pid"},
         {},
         "xmessage",
         "process:xmessage",
         "xkb:de",
         kDE},
        {{"weston-terminal"},
         {},
         "org.freedesktop.weston.wayland-terminal",
         "process:weston-terminal",
         "xkb:ru",
         kRU},
#ifdef TESVANO_IM_WINDOW_PATH  // a Qt window: not in a build without Qt
        {{TESVANO_IM_WINDOW_PATH},
         {"QT_QPA_PLATFORM=xcb"},
         "tesvano-im-window",
         "process:tesvano-im-window",
         "xkb:us",
         kUS},
#endif
    };
}

class KWinSessionTest : public testing::Test {
protected:
    void SetUp() override {
        if (auto ok = test::WaylandSession::available(Compositor::kwin); !ok) {
            GTEST_SKIP() << ok.error();
        }
        if (auto missing = test::programsInstalled({"xmessage", "weston-terminal", "gdbus"});
            !missing) {
            GTEST_SKIP() << missing.error();
        }
        auto started = test::WaylandSession::start(
            {.compositor = Compositor::kwin, .layouts = {"us", "de", "ru"}});
        ASSERT_TRUE(started) << started.error();
        session = std::move(*started);
    }

    void startEngine() {
        LockConfiguration configuration;
        configuration.isEnabled = true;
        for (const auto& window : testWindows()) {
            configuration.appRules.push_back(
                AppRule{window.appId, AppRuleMode::locked, InputSourceID(window.source)});
        }
        const auto path = session->home() / "rules.json";
        test::writeFile(path, encodeConfiguration(configuration));
        // Started by path: the process starter searches no PATH.
        auto argv = session->inBox({TESVANO_ENGINE_PATH, "--sources", path.string()});
        argv.front() = "/usr/bin/" + argv.front();
        auto started = test::JSONLineProcess::start(argv, session->environment());
        ASSERT_TRUE(started) << started.error();
        engine = std::move(*started);
        // The sources come first, and the engine's start right after them.
        ASSERT_TRUE(engine->awaitLine([](const JSON& l) { return l.contains("sources"); }, 10s))
            << "the engine did not start";
    }

    // Calls a method of KWin's layouts with gdbus (not through the code under test).
    std::optional<std::string> layouts(const std::string& method,
                                       const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv = {"gdbus",
                                         "call",
                                         "--session",
                                         "--dest",
                                         "org.kde.keyboard",
                                         "--object-path",
                                         "/Layouts",
                                         "--method",
                                         "org.kde.KeyboardLayouts." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return session->output(argv);
    }
    std::optional<unsigned> kwinLayout() {
        const auto reply = layouts("getLayout");  // "(uint32 1,)"
        const auto at = reply ? reply->find("uint32 ") : std::string::npos;
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return static_cast<unsigned>(std::stoul(reply->substr(at + 7)));
    }
    bool waitForLayout(unsigned layout, std::chrono::milliseconds timeout = 3s) {
        return test::waitUntil(
            test::every(20ms), [&] { return kwinLayout() == layout; }, timeout);
    }

    // Activates the window the way a task switcher does: a KWin script of the test's own.
    bool activate(const std::string& kwinName) {
        const std::string name = "test-activate-" + std::to_string(++scripts_);
        const auto file = session->home() / (name + ".js");
        test::writeFile(file,
                        "var cs = workspace.clientList();\n"
                        "for (var i = 0; i < cs.length; ++i) {\n"
                        "    if (cs[i].resourceClass == '" +
                            kwinName + "' || cs[i].resourceName == '" + kwinName +
                            "') { workspace.activeClient = cs[i]; }\n"
                            "}\n");
        const std::vector<std::string> scripting = {"gdbus",  "call",         "--session",
                                                    "--dest", "org.kde.KWin", "--object-path"};
        auto load = scripting;
        load.insert(load.end(), {"/Scripting", "--method", "org.kde.kwin.Scripting.loadScript",
                                 file.string(), name});
        const auto loaded = session->output(load);
        // "(3,)": gdbus prints the script's number without its type.
        if (!loaded || !loaded->starts_with("(") || loaded->find_first_of("0123456789") != 1) {
            return false;
        }
        auto run = scripting;
        run.insert(run.end(), {"/" + std::to_string(std::stoi(loaded->substr(1))), "--method",
                               "org.kde.kwin.Script.run"});
        auto unload = scripting;
        unload.insert(unload.end(),
                      {"/Scripting", "--method", "org.kde.kwin.Scripting.unloadScript", name});
        return session->run(run) && session->run(unload);
    }

    // The engine's next activation line, as "source reason application".
    std::string nextActivation(std::chrono::milliseconds timeout = 5s) {
        const auto line =
            engine->awaitLine([](const JSON& l) { return l.contains("reason"); }, timeout);
        return line ? test::field(*line, "inputSource") + " " + test::field(*line, "reason") + " " +
                          test::field(*line, "triggeringBundleID")
                    : "none";
    }

    std::unique_ptr<test::WaylandSession> session;
    std::unique_ptr<test::JSONLineProcess> engine;

private:
    int scripts_ = 0;
};

TEST_F(KWinSessionTest, RulesHoldForWaylandAndXwaylandWindowsAndForeignSwitchesAreReverted) {
    startEngine();
    if (HasFatalFailure()) {
        return;
    }
    const auto windows = testWindows();
    // Each new window is activated as KWin maps it.
    for (const auto& window : windows) {
        ASSERT_TRUE(session->launch(window.argv, -1, window.environment)) << window.argv.front();
        EXPECT_EQ(nextActivation(10s), window.source + " appActivated " + window.appId);
        EXPECT_TRUE(waitForLayout(window.layout)) << window.appId;
    }
    int right = 0;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& window : windows) {
            ASSERT_TRUE(activate(window.kwinName)) << window.kwinName;
            const auto said = nextActivation();
            const bool switched = waitForLayout(window.layout);
            EXPECT_EQ(said, window.source + " appActivated " + window.appId) << "round " << round;
            EXPECT_TRUE(switched) << window.appId << ", round " << round;
            right += said == window.source + " appActivated " + window.appId && switched;
        }
    }
    std::cout << right << " of " << kRounds * windows.size() << " activations right\n";

    // A switch behind the lock's back (KWin's own switcher, another program) is undone.
    const auto& last = windows.back();
    ASSERT_TRUE(layouts("setLayout", {"2"}));
    EXPECT_EQ(nextActivation(), last.source + " revertedSwitch " + last.appId);
    EXPECT_TRUE(waitForLayout(last.layout));
    EXPECT_EQ(engine->stop(), 0);
    // The script leaves with the program.
    EXPECT_EQ(session->output({"gdbus", "call", "--session", "--dest", "org.kde.KWin",
                               "--object-path", "/Scripting", "--method",
                               "org.kde.kwin.Scripting.isScriptLoaded", "tesvano-windows"}),
              "(false,)");
}

TEST_F(KWinSessionTest, BacksOffFromAProgramThatKeepsSelectingItsOwnLayout) {
    startEngine();
    if (HasFatalFailure()) {
        return;
    }
    const auto xmessage = testWindows().front();
    ASSERT_TRUE(session->launch(xmessage.argv));
    ASSERT_EQ(nextActivation(10s), "xkb:de appActivated process:xmessage");
    ASSERT_TRUE(waitForLayout(kDE));

    // The fighter selects Russian whenever the layout is another, for a bounded time; a lock
    // that fought on would switch every third of a second.
    constexpr auto kWatch = 5s;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::duration, std::string>> switches;
    while (std::chrono::steady_clock::now() - start < kWatch) {
        if (kwinLayout() != kRU) {
            layouts("setLayout", {"2"});
        }
        for (const auto& line : engine->takeLines()) {
            if (line.contains("reason")) {
                switches.emplace_back(
                    std::chrono::steady_clock::now() - start,
                    test::field(line, "inputSource") + " " + test::field(line, "reason"));
            }
        }
    }
    int reverted = 0;
    for (const auto& [when, said] : switches) {
        reverted += said == "xkb:de revertedSwitch" ? 1 : 0;
        EXPECT_TRUE(said == "xkb:de revertedSwitch" || said == "xkb:de conflictPaused") << said;
        EXPECT_LT(when, kWatch - 2s) << "still switching late: " << said;
    }
    EXPECT_GE(reverted, 1) << "the lock holds at first";
    EXPECT_LE(reverted, 4);
    EXPECT_EQ(kwinLayout(), kRU) << "the fighter is left its layout";
}

// KDE's keyboard settings changed while the program runs (new layouts, variants): KWin reloads
// them when told, and the sources follow, named by layout and variant.
TEST_F(KWinSessionTest, SourcesFollowANewLayoutListWithItsVariants) {
    startEngine();
    if (HasFatalFailure()) {
        return;
    }
    test::writeFile(session->configHome() / "kxkbrc",
                    "[Layout]\nUse=true\nLayoutList=us,de,fr\nVariantList=,nodeadkeys,bepo\n"
                    "SwitchMode=Global\n");
    ASSERT_TRUE(session->run(
        {"dbus-send", "--session", "--type=signal", "/Layouts", "org.kde.keyboard.reloadConfig"}));
    const auto sources = engine->awaitLine(
        [](const JSON& l) {
            return l.contains("sources") && l["sources"].size() == 3 && l["sources"][2] != "xkb:ru";
        },
        5s);
    ASSERT_TRUE(sources) << "no new sources";
    EXPECT_EQ((*sources)["sources"], JSON::array({"xkb:us", "xkb:de(nodeadkeys)", "xkb:fr(bepo)"}));
}

// Shortcuts through KDE's daemon, pressed on a real (fake-input) keyboard. The daemon matches
// key presses only against actions registered as present; invoking one works either way, so
// only real presses show the difference.
TEST_F(KWinSessionTest, ShortcutsFireOnRealKeyPressesUntilTheirGrabGoes) {
#ifndef TESVANO_FAKE_KEYS_PATH
    GTEST_SKIP() << "no fake-input tool (wayland-scanner, plasma-wayland-protocols)";
#else
    // KWin offers fake input to a program a desktop entry names for it.
    test::writeFile(session->dataHome() / "applications/tesvano-fake-keys.desktop",
                    "[Desktop Entry]\nType=Application\nName=Fake keys\nNoDisplay=true\n"
                    "Exec=" TESVANO_FAKE_KEYS_PATH
                    "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    ASSERT_TRUE(session->run({"kbuildsycoca5"}, 30s));
    platform::GLibRunLoop loop;
    auto opened =
        platform::KGlobalAccelHotKeys::open(loop, {"us", "de", "ru"}, session->sessionBusAddress());
    ASSERT_TRUE(opened) << opened.error();
    auto& hotKeys = **opened;
    using platform::KeyCombination;
    // KWin's own layout switch (Meta+Alt+K) is another component's; it shows once the daemon
    // answers on our connection, which is set up while the loop runs.
    const KeyCombination taken{45, KeyCombination::mod4Mask | KeyCombination::mod1Mask};
    ASSERT_TRUE(test::waitUntil(
        [&loop] {
            auto turn = loop.after(platform::Seconds(0.02), [&loop] { loop.quit(); });
            loop.run();
        },
        [&] { return hotKeys.heldElsewhere(taken); }, 10s));
    struct Row {
        const char* name;
        KeyCombination combination;
        std::string evdevKeys;
    };
    const Row rows[] = {
        {"Ctrl+Alt+L", {46, KeyCombination::controlMask | KeyCombination::mod1Mask}, "29+56+38"},
        {"Shift+Super+F5", {71, KeyCombination::shiftMask | KeyCombination::mod4Mask}, "42+125+63"},
    };
    constexpr int kPresses = 3;
    for (const auto& row : rows) {
        int pressed = 0;
        int released = 0;
        EXPECT_FALSE(hotKeys.heldElsewhere(row.combination)) << row.name;
        auto grab = hotKeys.grab(row.combination, [&](platform::HotKeyEvent event) {
            (event == platform::HotKeyEvent::pressed ? pressed : released) += 1;
            if (released == kPresses) {
                loop.quit();
            }
        });
        ASSERT_TRUE(grab.active()) << row.name;
        const std::vector<std::string> press(kPresses, row.evdevKeys);
        auto argv = std::vector<std::string>{TESVANO_FAKE_KEYS_PATH};
        argv.insert(argv.end(), press.begin(), press.end());
        ASSERT_TRUE(session->run(argv)) << row.name;
        auto timeout = loop.after(platform::Seconds(5), [&loop] { loop.quit(); });
        loop.run();
        EXPECT_EQ(pressed, kPresses) << row.name;
        EXPECT_EQ(released, kPresses) << row.name;

        // Given back: the keys reach nobody of ours.
        grab.reset();
        ASSERT_TRUE(session->run({TESVANO_FAKE_KEYS_PATH, row.evdevKeys})) << row.name;
        auto pause = loop.after(platform::Seconds(0.5), [&loop] { loop.quit(); });
        loop.run();
        EXPECT_EQ(pressed, kPresses) << row.name << " after its grab went";
    }
    // Held by another component: refused.
    EXPECT_FALSE(hotKeys.grab(taken, [](platform::HotKeyEvent) {}).active());
#endif
}

}  // namespace
}  // namespace tesvano

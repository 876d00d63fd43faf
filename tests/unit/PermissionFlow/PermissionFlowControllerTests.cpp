/*
 * Tests PermissionFlowController, which opens a desktop's settings program at a permission pane,
 * waits for its window, and keeps a floating panel beside that window until the flow ends. The
 * fixture builds each controller from a ManualRunLoop, FakeWorkspace and FakeWindowList, a
 * launcher lambda that records argv and returns a pid or an error, and a panel factory that yields
 * a RecordingPanel. Each panel call is logged as a short string, so tests compare panelLog with
 * expected sequences. Time moves only when a test calls loop.advance, so polling and timeouts fire
 * exactly where a test places them.
 */
#include <gtest/gtest.h>

#include "PermissionFlow/PermissionFlowController.h"
#include "Platform/Accessibility/FakeAssistiveTechnologyStatus.h"
#include "Platform/Runtime/ManualRunLoop.h"
#include "Platform/Workspace/FakeWindowList.h"
#include "Platform/Workspace/FakeWorkspace.h"

namespace PermissionFlow {
namespace {

using namespace tesvano::platform;

// Records what the controller asks of its panel.
class RecordingPanel final : public FloatingPanel {
public:
    explicit RecordingPanel(std::vector<std::string>& log) : log_(log) {}
    void refreshContent() override { log_.push_back("refresh"); }
    // The log says only whether a source rectangle was given, not where it was.
    void launchWhileAwaiting(const std::optional<Rect>& source) override {
        log_.push_back(source ? "await from button" : "await centred");
    }
    // Only the x coordinates are logged, truncated to int, e.g. "launch 5 to 100".
    void launch(const Rect& source, const Rect& s) override {
        log_.push_back("launch " + std::to_string(int(source.x)) + " to " +
                       std::to_string(int(s.x)));
    }
    void place(const Rect& s) override { log_.push_back("place " + std::to_string(int(s.x))); }
    void setLocaleIdentifier(const std::optional<std::string>& id) override {
        log_.push_back("locale " + id.value_or("none"));
    }
    void orderFrontRegardless() override { log_.push_back("front"); }
    void close() override { log_.push_back("close"); }

private:
    // Refers to the fixture's panelLog, which outlives every panel made in a test.
    std::vector<std::string>& log_;
};

class PermissionFlowControllerTest : public ::testing::Test {
protected:
    // At start the editor is running, active and owns window 3, the only window listed.
    PermissionFlowControllerTest() {
        workspace.addRunning(editor);
        workspace.setActive(editor.processIdentifier);
        windows.list = {{3, editor.processIdentifier, {0, 0, 500, 500}, true}};
    }

    std::unique_ptr<PermissionFlowController> make(
        SystemSettings::Desktop desktop = SystemSettings::Desktop::gnome) {
        PermissionFlowEnvironment env{loop, workspace, windows, SystemSettings::Catalogue(desktop)};
        // Records each argv, then returns launchedPid, or an error when launchSucceeds is false.
        env.launcher =
            [this](
                const std::vector<std::string>& argv) -> std::expected<std::int32_t, std::string> {
            launched.push_back(argv);
            if (!launchSucceeds) {
                return std::unexpected("not installed");
            }
            return launchedPid;
        };
        env.assistiveTechnologies = bus;
        env.mainApplicationEntry = "/usr/share/applications/tesvano.desktop";
        // False stands for a session where no settings window can be followed.
        env.followsWindows = followsWindows;
        auto flow = std::make_unique<PermissionFlowController>(
            env, PermissionFlowConfiguration{}, [this](PermissionFlowController&) {
                return std::make_unique<RecordingPanel>(panelLog);
            });
        // The settings program's processes are taken to be the launched pid plus children, so a
        // child can own the window.
        flow->tracker().processTree = [this](std::int32_t pid) {
            auto tree = std::vector<std::int32_t>{pid};
            tree.insert(tree.end(), children.begin(), children.end());
            return tree;
        };
        return flow;
    }
    // The settings window is inserted first as window 8 and activated; 0.05 s then passes so the
    // controller's polling sees it.
    void settingsAppears(Rect frame = {100, 100, 900, 600}) {
        workspace.launch(settings);
        windows.list.insert(windows.list.begin(), {8, settings.processIdentifier, frame, true});
        workspace.activate(settings.processIdentifier);
        loop.advance(Seconds(0.05));
    }

    ManualRunLoop loop;
    FakeWorkspace workspace;
    FakeWindowList windows;
    std::shared_ptr<FakeAssistiveTechnologyStatus> bus =
        std::make_shared<FakeAssistiveTechnologyStatus>();
    RunningApplication editor{40, "org.gnome.TextEditor", "/usr/bin/gnome-text-editor"};
    RunningApplication settings{50, "org.gnome.Settings", "/usr/bin/gnome-control-center"};
    std::vector<std::vector<std::string>> launched;
    bool launchSucceeds = true;
    bool followsWindows = true;
    std::int32_t launchedPid = 90;
    std::vector<std::int32_t> children;
    std::vector<std::string> panelLog;
};

// The camera pane has no application list, so only settings is launched: no panel, no polling and
// no current flow, though the previous application is still remembered.
TEST_F(PermissionFlowControllerTest, APaneWithoutAListOpensSettingsOnly) {
    auto flow = make();
    flow->open(PermissionFlowPane::camera, {});
    EXPECT_EQ(launched,
              (std::vector<std::vector<std::string>>{{"gnome-control-center", "camera"}}));
    EXPECT_EQ(flow->currentPane(), PermissionFlowPane::camera);
    EXPECT_EQ(flow->previousActiveApplicationPID(), 40);
    EXPECT_FALSE(flow->tracker().isPolling());
    EXPECT_EQ(flow->panel(), nullptr);
    EXPECT_EQ(PermissionFlowController::current(), nullptr);
}

// The panel first waits at the button; once window 8 is found it launches from the button's x of 5
// to the window's 100, then follows the window when it moves to 400.
TEST_F(PermissionFlowControllerTest, LaunchesFromTheButtonOnceTheWindowIsFoundThenFollows) {
    auto flow = make();
    flow->open(PermissionFlowPane::accessibility, {}, Rect{5, 5, 32, 32});
    EXPECT_EQ(launched.front(),
              (std::vector<std::string>{"gnome-control-center", "universal-access"}));
    EXPECT_TRUE(flow->isAwaitingSettingsWindow());
    EXPECT_EQ(panelLog, (std::vector<std::string>{"refresh", "await from button"}));
    settingsAppears();
    EXPECT_FALSE(flow->isAwaitingSettingsWindow());
    EXPECT_TRUE(flow->isSettingsActive());
    windows.list[0].frame.x = 400;
    windows.notify(8);
    loop.advance(Seconds(0.01));
    EXPECT_EQ(panelLog, (std::vector<std::string>{"refresh", "await from button", "refresh",
                                                  "launch 5 to 100", "place 400"}));
}

// Once the program is gone and its window removed, the flow closes its panel within a second.
TEST_F(PermissionFlowControllerTest, EndsWhenTheSettingsProgramHasGone) {
    auto flow = make();
    flow->open(PermissionFlowPane::accessibility, {});
    settingsAppears();
    workspace.terminate(settings.processIdentifier);
    windows.list.erase(windows.list.begin());
    loop.advance(Seconds(1));
    EXPECT_EQ(panelLog.back(), "close");
    EXPECT_EQ(flow->panel(), nullptr);
    EXPECT_EQ(PermissionFlowController::current(), nullptr);
    EXPECT_TRUE(windows.activated.empty()) << "the previous application is not brought back";
}

TEST_F(PermissionFlowControllerTest, StopBringsBackTheApplicationFromBeforeTheFlow) {
    auto flow = make();
    flow->open(PermissionFlowPane::accessibility, {});
    settingsAppears();
    // Opening again while the settings program is in front keeps the first one remembered.
    flow->open(PermissionFlowPane::accessibility, {});
    EXPECT_EQ(flow->previousActiveApplicationPID(), 40);
    // Opening again raises settings window 8.
    EXPECT_EQ(windows.activated, (std::vector<unsigned long>{8})) << "the settings raised";
    flow->stop(true);
    // stop(true) activates window 3 of the remembered editor, then forgets its pid.
    EXPECT_EQ(windows.activated, (std::vector<unsigned long>{8, 3}));
    EXPECT_FALSE(flow->previousActiveApplicationPID().has_value());
}

// A second flow's open closes the first one's panel and becomes current without activating any
// window.
TEST_F(PermissionFlowControllerTest, AnotherFlowClosesTheFirstWithoutRestoring) {
    auto first = make();
    auto second = make();
    first->open(PermissionFlowPane::accessibility, {});
    ASSERT_NE(first->panel(), nullptr);
    second->open(PermissionFlowPane::screenRecording, {});
    EXPECT_EQ(first->panel(), nullptr);
    EXPECT_EQ(PermissionFlowController::current(), second.get());
    EXPECT_TRUE(windows.activated.empty());
}

TEST_F(PermissionFlowControllerTest, WithoutASettingsProgramThePanelStandsAloneCentred) {
    // An unknown desktop; a known one whose program is not installed; one whose program opens
    // in a session where no window can be followed (Wayland).
    for (int row = 0; row < 3; ++row) {
        panelLog.clear();
        launched.clear();
        const bool knownDesktop = row > 0;
        launchSucceeds = row != 1;
        followsWindows = row != 2;
        auto flow =
            make(knownDesktop ? SystemSettings::Desktop::gnome : SystemSettings::Desktop::unknown);
        flow->open(PermissionFlowPane::accessibility, {}, Rect{5, 5, 32, 32});
        // Only a known desktop tries to launch, including the row where launching fails.
        EXPECT_EQ(launched.size(), knownDesktop ? 1U : 0U) << row;
        EXPECT_FALSE(flow->hasSettingsWindow());
        EXPECT_FALSE(flow->isAwaitingSettingsWindow());
        EXPECT_FALSE(flow->tracker().isPolling());
        // Though a button rectangle was given, the panel waits centred, because no window will be
        // followed.
        EXPECT_EQ(panelLog, (std::vector<std::string>{"refresh", "await centred"}));
        EXPECT_TRUE(flow->offersAssistiveTechnologySwitch());
    }
}

TEST_F(PermissionFlowControllerTest, FollowsASettingsProgramRunByAnInterpreterUntilItsWindowGoes) {
    // A python program: its process is the interpreter's, named after no settings program.
    launchedPid = 70;
    // Launched pid 70 has child 71, which owns the settings window.
    children = {71};
    auto flow = make(SystemSettings::Desktop::cinnamon);
    flow->open(PermissionFlowPane::accessibility, {});
    EXPECT_EQ(launched.front(),
              (std::vector<std::string>{"cinnamon-settings", "universal-access"}));
    // The interpreter has no bundle identifier and its path names no settings program.
    const RunningApplication python{71, std::nullopt, "/usr/bin/python3.11"};
    workspace.launch(python);
    windows.list.insert(windows.list.begin(), {8, 71, {100, 100, 900, 600}, true});
    workspace.activate(71);
    loop.advance(Seconds(0.05));
    EXPECT_FALSE(flow->isAwaitingSettingsWindow());
    EXPECT_TRUE(flow->isSettingsActive());
    // No button rectangle was given, so the panel waits centred and is then placed at x 100 rather
    // than launched.
    EXPECT_EQ(panelLog,
              (std::vector<std::string>{"refresh", "await centred", "refresh", "place 100"}));
    EXPECT_TRUE(flow->activateSettings());
    EXPECT_EQ(windows.activated.back(), 8UL);

    // The window is closed; the interpreter lingers a while.
    windows.list.erase(windows.list.begin());
    // The window's loss alone ends the flow, while process 71 is still listed as running.
    loop.advance(Seconds(1));
    EXPECT_EQ(panelLog.back(), "close");
    EXPECT_EQ(flow->panel(), nullptr);
}

TEST_F(PermissionFlowControllerTest, WithoutASettingsWindowInTimeThePanelGoesOnAlone) {
    auto flow = make(SystemSettings::Desktop::cinnamon);
    flow->open(PermissionFlowPane::accessibility, {});
    // Half a second before windowTimeout the window is still awaited.
    loop.advance(flow->tracker().windowTimeout - Seconds(0.5));
    EXPECT_TRUE(flow->isAwaitingSettingsWindow());
    EXPECT_TRUE(flow->hasSettingsWindow());
    // Past the timeout the flow stops waiting and polling, and the panel stays open, centred,
    // without a window.
    loop.advance(Seconds(1));
    EXPECT_FALSE(flow->isAwaitingSettingsWindow());
    EXPECT_FALSE(flow->hasSettingsWindow());
    EXPECT_FALSE(flow->tracker().isPolling());
    EXPECT_EQ(panelLog,
              (std::vector<std::string>{"refresh", "await centred", "refresh", "await centred"}));
    EXPECT_TRUE(flow->offersAssistiveTechnologySwitch());
    EXPECT_NE(flow->panel(), nullptr);
}

// Each application entry is offered once, and only .desktop entries count.
TEST_F(PermissionFlowControllerTest, OffersEachApplicationEntryOnce) {
    auto flow = make();
    std::vector<std::filesystem::path> dropped;
    flow->onDrop = [&](const std::filesystem::path& p) { dropped.push_back(p); };
    EXPECT_EQ(flow->primaryAppURL(), "/usr/share/applications/tesvano.desktop");
    flow->open(PermissionFlowPane::accessibility,
               {"/apps/a.desktop", "/apps/a.desktop", "/apps/B.DESKTOP", "/usr/bin/tesvano"});
    flow->addDroppedApp("/apps/a.desktop");
    // A repeat of a.desktop and a non-entry file add nothing.
    flow->addDroppedApp("/apps/plugin.so");
    EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{"/apps/a.desktop", "/apps/B.DESKTOP"}));
    // The first offered entry replaces the main application's entry.
    EXPECT_EQ(flow->primaryAppURL(), "/apps/a.desktop");
    flow->resetDroppedApps();
    EXPECT_TRUE(flow->droppedApps().empty());
}

// Observers hear only real locale changes, and the new locale is passed to the open panel.
TEST_F(PermissionFlowControllerTest, AnnouncesLocaleChangesOnlyAndPassesThemToThePanel) {
    auto flow = make();
    int announcements = 0;
    auto observer = flow->addObserver([&] { ++announcements; });
    // Setting none while none is set announces nothing.
    flow->setLocaleIdentifier(std::nullopt);
    EXPECT_EQ(announcements, 0);
    flow->open(PermissionFlowPane::accessibility, {});
    // Announcements caused by open are not counted.
    announcements = 0;
    flow->setLocaleIdentifier("de");
    // The same locale again makes no second announcement.
    flow->setLocaleIdentifier("de");
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(panelLog.back(), "locale de");
}

// The switch is turned on through the bus, and a refusal comes back as an error string.
TEST_F(PermissionFlowControllerTest, TurnsAssistiveTechnologiesOnOrSaysWhyNot) {
    auto flow = make();
    EXPECT_TRUE(flow->turnOnAssistiveTechnologies().has_value());
    EXPECT_EQ(bus->value, true);
    // With failSet the fake refuses, and its reason "refused" is passed through unchanged.
    bus->failSet = true;
    auto refused = flow->turnOnAssistiveTechnologies();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "refused");
}

}  // namespace
}  // namespace PermissionFlow

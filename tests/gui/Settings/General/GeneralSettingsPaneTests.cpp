/*
 * Tests the General settings pane against the app state the fixture builds: each test makes a
 * state, builds a pane or a whole Settings window on it, drives checkboxes, pickers and buttons
 * found by object name, and checks the state, the stored defaults, the engine, the fake system's
 * current layout and the activation log. Login-at-start cases use the fixture's fake login item
 * service or a real autostart entry in a temporary folder. The fixture's destructor clears
 * LANGUAGE and reapplies English so a language chosen in one test does not carry into the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "Tesvano/Menu/StatusMenu.h"
#include "Tesvano/Settings/General/GeneralSettingsPane.h"
#include "Tesvano/Settings/SettingsWindow.h"
#include "TesvanoKit/Automation/URLCommandError.h"
#include "TesvanoKit/Languages/Localization.h"
#include "tests/gui/AppFixture.h"
#include "tests/gui/GuiApplication.h"
#include "tests/support/TempDir.h"

namespace tesvano {
namespace {

using platform::Seconds;
using R = ActivationReason;

class GeneralSettingsPaneTest : public test::AppFixture {
protected:
    // LANGUAGE is set by the language test; unsetting it here keeps later tests on the default
    // environment.
    ~GeneralSettingsPaneTest() override {
        ::unsetenv("LANGUAGE");
        LanguageOverride::apply(SupportedLanguage::english);
    }

    // A missing child records a failure yet still returns nullptr, so callers that dereference it
    // crash after the message.
    template <typename T>
    static T* child(QWidget* pane, const char* name) {
        auto* found = pane->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads at most one log entry from the last 60 seconds of loop time; nullopt when nothing was
    // logged in that window.
    std::optional<R> newestReason() {
        const auto logged = state->logStore().recentEntries(loop.now(), 1, Seconds(60));
        return logged.empty() ? std::nullopt : logged.front().reason();
    }

    // Initialized with the fixture, so the shared GUI application exists before any widget in a
    // test body is built.
    QApplication& application = guitest::guiApplication();
};

TEST_F(GeneralSettingsPaneTest, StatusAndPasswordFieldSwitchesCommitWithTheirReasons) {
    defaults.set("activationCount", std::int64_t{1234});
    auto& s = makeState();
    // Built before start(), so there is no engine and the current layout reads as an em dash.
    GeneralSettingsPane early(s);
    EXPECT_EQ(early.currentSourceLabel()->text(), QStringLiteral("\u2014")) << "no engine yet";
    s.start();
    s.lockToSource(InputSourceID("xkb:de"));
    GeneralSettingsPane pane(s);
    EXPECT_EQ(pane.currentSourceLabel()->text(), QStringLiteral("German"));
    // The stored 1234 plus one activation recorded by start and lockToSource reads 1,235 with an
    // English group separator.
    EXPECT_EQ(pane.activationsLabel()->text(), QStringLiteral("1,235"));
    EXPECT_EQ(early.currentSourceLabel()->text(), QStringLiteral("German")) << "follows";
    // A name is words, never markup.
    EXPECT_EQ(pane.currentSourceLabel()->textFormat(), Qt::PlainText);

    auto* enable = child<QCheckBox>(&pane, "enableTesvano");
    ASSERT_TRUE(enable->isChecked());
    // Turning Tesvano off must reach the live config, the stored configuration and the engine
    // alike.
    enable->click();
    EXPECT_FALSE(s.config().isEnabled);
    EXPECT_FALSE(RuleStore(defaults, "lockConfiguration").load().isEnabled);
    EXPECT_FALSE(s.engine()->configuration().isEnabled);
    // Without this, the re-enable below could fall inside the settling period of the last switch
    // and not switch back.
    loop.advance(Seconds(1));     // past the settling of the last switch
    system.currentID = "xkb:us";  // drifts while unlocked
    enable->click();
    // Re-enabling snaps the drifted layout back to the locked one and logs it as lockEngaged.
    EXPECT_EQ(system.currentID, "xkb:de");
    EXPECT_EQ(newestReason(), R::lockEngaged);
    EXPECT_TRUE(RuleStore(defaults, "lockConfiguration").load().isEnabled);

    auto* passwords = child<QCheckBox>(&pane, "enforceInPasswordFields");
    EXPECT_FALSE(passwords->isChecked());
    loop.advance(Seconds(1));
    system.currentID = "xkb:us";
    passwords->click();
    EXPECT_TRUE(s.config().revertsInSecureInput);
    EXPECT_TRUE(RuleStore(defaults, "lockConfiguration").load().revertsInSecureInput);
    // Changing a setting while enabled re-applies the lock with configChanged as the logged
    // reason.
    EXPECT_EQ(newestReason(), R::configChanged);

    // A change made outside the pane must still move its checkbox.
    s.toggleLock();  // from the tray or a shortcut
    EXPECT_FALSE(enable->isChecked());
    auto* hide = child<QCheckBox>(&pane, "hideTrayIcon");
    hide->click();
    EXPECT_EQ(defaults.boolean("menuBarIconHidden"), true);
}

// A panel that starts after Settings opened (or quits) changes the tray section at once, as the
// tray icon follows it; the icon once hidden can always be shown again.
TEST_F(GeneralSettingsPaneTest, TheTraySectionFollowsATrayThatComesAndGoes) {
    bool tray = false;
    AppServices withTray = services();
    // The lambda reads tray by reference, so setting tray and calling trayHostsChanged simulates a
    // panel appearing or quitting.
    withTray.isTrayAvailable = [&tray] { return tray; };
    state = std::make_unique<AppState>(std::move(withTray));
    auto& s = *state;
    GeneralSettingsPane pane(s);
    auto* hide = child<QCheckBox>(&pane, "hideTrayIcon");
    // True when the hide switch's enabled state and which of the two footers shows both match.
    const auto says = [&](bool hideable, bool trayShown) {
        return hide->isEnabled() == hideable &&
               child<QLabel>(&pane, "trayFooter")->isVisibleTo(&pane) == trayShown &&
               child<QLabel>(&pane, "noTrayFooter")->isVisibleTo(&pane) == !trayShown;
    };
    EXPECT_TRUE(says(false, false));
    int told = 0;
    QObject::connect(&s, &AppState::trayAvailableChanged, [&] { ++told; });

    tray = true;
    s.trayHostsChanged();
    EXPECT_TRUE(says(true, true));
    // Asked again with the same answer, the state emits nothing, so told stays at 1.
    s.trayHostsChanged();
    EXPECT_EQ(told, 1) << "told only when the answer changes";

    hide->click();
    tray = false;
    s.trayHostsChanged();
    // With the icon hidden, the switch stays enabled even without a tray, so it can be turned
    // back.
    EXPECT_TRUE(says(true, false)) << "a hidden icon can still be shown for a later tray";
    hide->click();
    EXPECT_TRUE(says(false, false));
    // told counts the tray appearing and then going, not the clicks.
    EXPECT_EQ(told, 2);
}

TEST_F(GeneralSettingsPaneTest, LaunchAtLoginWritesTheAutostartEntryAndShowsWhatIsReadBack) {
    test::TempDir dir;
    // A real autostart entry written into a temporary folder, so the file's presence can be
    // checked.
    platform::XdgAutostartLoginItem autostart(dir.path(), "tesvano", "/usr/bin/tesvano");
    AppServices s(loop, defaults, system, workspace, accessibility, entries, autostart);
    s.logInMemory = true;
    AppState appState(std::move(s));
    appState.start();
    GeneralSettingsPane pane(appState);
    auto* launch = child<QCheckBox>(&pane, "launchAtLogin");
    EXPECT_FALSE(launch->isChecked());
    launch->click();
    EXPECT_TRUE(std::filesystem::exists(autostart.entryPath()));
    EXPECT_TRUE(launch->isChecked());
    EXPECT_EQ(appState.loginItemState(), LoginItemState::enabled);

    // Removed behind the program's back: seen when the pane is shown again.
    std::filesystem::remove(autostart.entryPath());
    // Showing the pane re-reads the entry, so the checkbox follows the file's removal.
    pane.show();
    EXPECT_FALSE(launch->isChecked());
    // On then off: the second click must delete the entry it just wrote.
    launch->click();
    launch->click();
    EXPECT_FALSE(std::filesystem::exists(autostart.entryPath()));
    EXPECT_FALSE(launch->isChecked());
}

TEST_F(GeneralSettingsPaneTest, AFailedChangeShowsTheStateAndApprovalOffersTheDesktopsSettings) {
    auto& s = makeState();
    s.start();
    GeneralSettingsPane pane(s);
    pane.show();
    QStringList ran;
    // Captured instead of run, so the test can see which command the button would start.
    pane.runCommand = [&](const QStringList& command) { ran = command; };
    auto* launch = child<QCheckBox>(&pane, "launchAtLogin");
    auto* open = child<QPushButton>(&pane, "openAutostartSettings");

    // Registration fails; the checkbox shows what is read back instead of showing an error
    // message.
    loginItems.failure = "read-only folder";
    launch->click();
    EXPECT_FALSE(launch->isChecked()) << "the state read back, no message";
    EXPECT_EQ(loginItems.registerCalls, 1);

    struct Case {
        int status;
        std::optional<QStringList> command;
        bool checked, button, footer;
    };
    const QStringList kde{QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")};
    // Each case sets a raw service status and an optional desktop command, then expects the
    // checkbox state, whether the button shows and whether an Approval footer shows; the button
    // needs both the approval status and a known command.
    const Case cases[] = {
        {platform::LoginItemService::requiresApproval, kde, false, true, true},
        {platform::LoginItemService::requiresApproval, std::nullopt, false, false, true},
        {platform::LoginItemService::enabled, kde, true, false, false},
        {platform::LoginItemService::notRegistered, kde, false, false, false},
        {platform::LoginItemService::notFound, kde, false, false, false},
        {7, kde, false, false, false},
    };
    for (const auto& c : cases) {
        loginItems.rawStatus = c.status;
        pane.setAutostartSettingsCommand(c.command);
        // Hiding and showing again makes the pane re-read the login item status.
        pane.hide();
        pane.show();
        EXPECT_EQ(launch->isChecked(), c.checked) << c.status;
        EXPECT_EQ(open->isVisible(), c.button) << c.status;
        const auto footers = pane.findChildren<QLabel*>(QStringLiteral("sectionFooter"));
        const bool footer = std::any_of(footers.begin(), footers.end(), [](QLabel* label) {
            return label->isVisible() && label->text().startsWith(QStringLiteral("Approval"));
        });
        EXPECT_EQ(footer, c.footer) << c.status;
    }
    loginItems.rawStatus = platform::LoginItemService::requiresApproval;
    pane.setAutostartSettingsCommand(kde);
    open->click();
    EXPECT_EQ(ran, kde);
}

TEST_F(GeneralSettingsPaneTest, TheLanguageChoiceIsStoredAndThePaneFollowsIt) {
    defaults.set("activationCount", std::int64_t{1234});
    auto& s = makeState();
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    s.start();
    SettingsWindow window(s);
    auto pane = [&] { return window.pane(SettingsTab::general); };
    auto count = [&] { return child<QLabel>(pane(), "activations")->text(); };
    EXPECT_EQ(count(), QStringLiteral("1,234"));
    auto* picker = child<QComboBox>(pane(), "language");
    // Index 0 is Follow System, 2 English, 3 Simplified Chinese, 5 Japanese, 7 German.
    ASSERT_EQ(picker->count(), 11);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Follow System"));
    EXPECT_EQ(picker->itemText(3), QStringLiteral("简体中文"));
    EXPECT_EQ(picker->itemText(5), QStringLiteral("日本語"));
    EXPECT_EQ(picker->currentIndex(), 2) << "English";

    // setCurrentIndex does not emit activated, which only user interaction does, so the signal is
    // emitted by hand.
    picker->setCurrentIndex(7);
    emit picker->activated(7);
    processEvents();
    EXPECT_EQ(defaults.string("appLanguage"), "de");
    // German groups digits with a period, so 1234 becomes 1.234.
    EXPECT_EQ(count(), QStringLiteral("1.234"));

    ::setenv("LANGUAGE", "fr_CA:de", 1);
    // Fetched again because the pane after the language change is a new one.
    picker = child<QComboBox>(pane(), "language");
    EXPECT_EQ(picker->currentIndex(), 7) << "the new pane shows the choice";
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    processEvents();
    EXPECT_EQ(defaults.string("appLanguage"), "system");
    EXPECT_EQ(s.effectiveLanguage(), SupportedLanguage::french);
    // French groups digits with a narrow no-break space.
    EXPECT_EQ(count(), QStringLiteral("1\u202F234"));
    EXPECT_EQ(child<QComboBox>(pane(), "language")->currentIndex(), 0);
}

TEST_F(GeneralSettingsPaneTest, AutomationSwitchItsDocumentationAndThePathTheErrorNames) {
    auto& s = makeState();
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    SettingsWindow window(s);
    auto* pane = dynamic_cast<GeneralSettingsPane*>(window.pane(SettingsTab::general));
    ASSERT_NE(pane, nullptr);
    std::vector<QUrl> opened;
    // URLs are recorded instead of opened.
    pane->openURL = [&](const QUrl& url) { opened.push_back(url); };

    auto* section = child<QGroupBox>(pane, "automationSection");
    auto* api = child<QCheckBox>(section, "urlSchemeAPI");
    api->click();
    EXPECT_TRUE(s.apiEnabled());
    EXPECT_EQ(defaults.boolean("apiEnabled"), true);

    child<QPushButton>(section, "apiDocumentation")->click();
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::russian));
    // Clicked again after switching to Russian; both files must exist locally, falling back to
    // English where no translation exists.
    child<QPushButton>(section, "apiDocumentation")->click();
    ASSERT_EQ(opened.size(), 2u);
    for (const QUrl& url : opened) {
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_TRUE(std::filesystem::is_regular_file(url.toLocalFile().toStdString()))
            << url.toString().toStdString() << ": no dead link, English where missing";
    }

    // The error a disabled interface answers with sends the user along existing steps.
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    processEvents();
    const QString path = QString::fromStdString(URLCommandError::apiSwitchPath());
    StatusMenu menu(s, [] {});
    QString settingsItem;
    // The settings action is the one named settings whose text ends with an ellipsis.
    for (QAction* action : menu.menu()->actions()) {
        if (action->text().endsWith(QStringLiteral("\u2026")) &&
            action->objectName() == QStringLiteral("settings")) {
            settingsItem = action->text();
        }
    }
    ASSERT_FALSE(settingsItem.isEmpty()) << "the tray menu opens Settings";
    // The path the error names is the tray item, the tab and the section title, joined by arrows,
    // so it always matches what the user sees.
    const QString expected =
        settingsItem + QStringLiteral(" \u2192 ") + window.tabButton(SettingsTab::general)->text() +
        QStringLiteral(" \u2192 ") +
        child<QGroupBox>(window.pane(SettingsTab::general), "automationSection")->title();
    EXPECT_EQ(path, expected);
    EXPECT_EQ(URLCommandError::apiDisabled().message(),
              "The URL scheme API is disabled. Turn it on from the tray menu: Settings\u2026 "
              "\u2192 General \u2192 Automation.");
}

}  // namespace
}  // namespace tesvano

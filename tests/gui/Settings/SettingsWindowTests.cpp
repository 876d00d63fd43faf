/*
 * Drives the settings window and several of its panes through a fixture that supplies an AppState,
 * checking tab order and binding to that state, building and releasing panes on demand, the note
 * on settings that could not be saved, fitting to small screens and scrolling, the quit key's
 * refusal box, closing by keyboard, and what the permissions pane offers. Each test gets its state
 * from makeState() or builds one from a copy of the fixture's services. It then acts through the
 * window's tab buttons or by setting the state directly, and reads results back by object names
 * with findChild. Where geometry is measured, events are processed first so the layout has
 * settled. Tests that switch language set English again at their end.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tesvano/Settings/AppRules/AppRulesSettingsPane.h"
#include "Tesvano/Settings/Backup/BackupSettingsPane.h"
#include "Tesvano/Settings/Components/AccessibilityRequiredNote.h"
#include "Tesvano/Settings/Components/AppRowLabel.h"
#include "Tesvano/Settings/Components/EmptyPane.h"
#include "Tesvano/Settings/Components/GrantAccessibilityButton.h"
#include "Tesvano/Settings/Components/OverlayScrollerSweep.h"
#include "Tesvano/Settings/Components/ScreenFit.h"
#include "Tesvano/Settings/General/GeneralSettingsPane.h"
#include "Tesvano/Settings/Log/ActivationLogPane.h"
#include "Tesvano/Settings/Permissions/PermissionsSettingsPane.h"
#include "Tesvano/Settings/SettingsWindow.h"
#include "Tesvano/Settings/URLRules/URLRulesPane.h"
#include "Tesvano/Settings/Updates/UpdatesSettingsPane.h"
#include "tests/gui/AppFixture.h"

namespace tesvano {
namespace {

using platform::Seconds;

class SettingsWindowTest : public test::AppFixture {};

// Titles must follow settingsTabs order, and settingsTabChanged must fire once per real change:
// clicking the already checked Log button again and setting Log again on the state count nothing,
// so announced ends at 1.
TEST_F(SettingsWindowTest, EightTabsInOrderBoundToTheStateAndAReselectionAnnouncesNothing) {
    auto& s = makeState();
    SettingsWindow window(s);
    QStringList titles;
    for (const auto& info : settingsTabs) {
        titles << window.tabButton(info.tab)->text();
    }
    EXPECT_EQ(titles, (test::texts({"General", "App Rules", "URL Rules", "Shortcuts", "Permissions",
                                    "Updates", "Log", "Backup"})));
    // The minimum is fixed at 680 × 600 while the opening width must be at least 700, so the
    // window opens wider than its minimum.
    EXPECT_EQ(window.minimumSize(), QSize(680, 600));
    EXPECT_GE(window.width(), 700);
    EXPECT_EQ(window.currentTab(), SettingsTab::general);

    int announced = 0;
    QObject::connect(&s, &AppState::settingsTabChanged, [&] { ++announced; });
    window.tabButton(SettingsTab::log)->click();
    EXPECT_EQ(s.settingsTab(), SettingsTab::log);
    window.tabButton(SettingsTab::log)->click();
    s.setSettingsTab(SettingsTab::log);
    EXPECT_EQ(announced, 1);

    // Setting the tab on the state alone must still move the window: its current tab and its
    // checked button follow the state.
    s.setSettingsTab(SettingsTab::backup);  // from outside the window
    EXPECT_EQ(window.currentTab(), SettingsTab::backup);
    EXPECT_TRUE(window.tabButton(SettingsTab::backup)->isChecked());
    // The taskbar and the window switcher name the program, in the interface language too.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Backup – Tesvano Settings"));
    // Events are processed before the title is read again, so any queued retitling after the
    // language change has run.
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::german));
    processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Sicherung – Tesvano-Einstellungen"));
}

// The saveProblem label stands over all panes: hidden while the defaults report no problem, shown
// with the error text once one is set, still shown after switching to App Rules, and hidden again
// once the problem is cleared with nullopt.
TEST_F(SettingsWindowTest, ChangesThatAreNotSavedAreSaidAboveEveryPaneUntilTheyAre) {
    auto& s = makeState();
    SettingsWindow window(s);
    const auto* note = window.findChild<QLabel*>(QStringLiteral("saveProblem"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());

    defaults.setSaveProblem("Could not save settings.json: No space left on device");
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains(QStringLiteral("last only until Tesvano quits")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("No space left on device")));
    window.tabButton(SettingsTab::appRules)->click();
    EXPECT_FALSE(note->isHidden()) << "whichever pane the change was made in";

    defaults.setSaveProblem(std::nullopt);
    EXPECT_TRUE(note->isHidden());
}

// The note comes under the pane: what the user was about to click stays where it was, and the
// window grows by the note where the screen has room.
TEST_F(SettingsWindowTest, TheNoteOnChangesNotSavedMovesNothingInThePane) {
    auto& s = makeState();
    s.start();
    SettingsWindow window(s);
    // present() plus one round of events gives the window real geometry, which the position
    // comparisons below depend on.
    window.present();
    processEvents();
    for (const SettingsTab tab : {SettingsTab::general, SettingsTab::backup}) {
        s.setSettingsTab(tab);
        processEvents();
        QWidget* pane = window.pane(tab);
        // Collects each visible button's text with its top-left corner in window coordinates, so
        // comparing the lists shows that no control moved, not only that the same controls exist.
        const auto places = [&] {
            std::vector<std::pair<QString, QPoint>> out;
            for (const auto* control : pane->findChildren<QAbstractButton*>()) {
                if (control->isVisibleTo(&window)) {
                    out.emplace_back(control->text(), control->mapTo(&window, QPoint(0, 0)));
                }
            }
            return out;
        };
        const auto before = places();
        ASSERT_FALSE(before.empty());
        defaults.setSaveProblem("Could not save settings.json: No space left on device");
        processEvents();
        const auto* note = window.findChild<QLabel*>(QStringLiteral("saveProblem"));
        ASSERT_TRUE(note->isVisible());
        // The note's top must be at or below the bottom of the pane's parent, a child of the
        // pane's scroll area, and the note's bottom must stay inside the window.
        EXPECT_GE(
            note->mapTo(&window, QPoint(0, 0)).y(),
            pane->parentWidget()->mapTo(&window, QPoint(0, 0)).y() + pane->parentWidget()->height())
            << "under the pane";
        EXPECT_LE(note->mapTo(&window, QPoint(0, note->height())).y(), window.height());
        EXPECT_EQ(places(), before) << int(tab);
        // Hiding the note again must also leave every control where it was, so neither showing nor
        // hiding it shifts the pane.
        defaults.setSaveProblem(std::nullopt);
        processEvents();
        EXPECT_EQ(places(), before) << int(tab);
    }
}

// On an 800 × 600 work area, its frame counted, every tab fits, and a pane taller than the
// window shows a bar that says there is more, in the longer languages too.
TEST_F(SettingsWindowTest, OnASmallScreenEveryTabFitsAndAnOverflowingPaneShowsItsBar) {
    // An 800 × 600 work area and a window manager's title bar and borders.
    const QRect area(0, 0, 800, 600);
    // ScreenFit::simulate makes the window fit this area and frame instead of the real screen; the
    // shared_ptr holds a null pointer with a custom deleter, so simulate(std::nullopt) runs on
    // every way out of the test.
    const QSize frame(2, 25);
    ScreenFit::simulate(area, frame);
    const std::shared_ptr<void> restore(nullptr, [](void*) { ScreenFit::simulate(std::nullopt); });
    auto& s = makeState();
    s.start();
    // Each language gets a fresh window, so its size is fitted to that language's panes from the
    // start.
    for (const auto language : {SupportedLanguage::english, SupportedLanguage::russian}) {
        s.setLanguagePreference(LanguagePreference::specific(language));
        SettingsWindow window(s);
        window.present();
        processEvents();
        for (const auto& info : settingsTabs) {
            s.setSettingsTab(info.tab);
            processEvents();
            SCOPED_TRACE(std::string(rawValue(language)) + ": " + std::string(info.title));
            // Offscreen the client starts where the frame would: the frame comes on top of it.
            const QRect outer(window.pos(), window.size() + frame);
            EXPECT_TRUE(area.contains(outer)) << window.height();
            auto* scroller =
                qobject_cast<QScrollArea*>(window.pane(info.tab)->parentWidget()->parentWidget());
            const QScrollBar* bar = scroller->verticalScrollBar();
            // Only a pane whose content overflows, with a scroll maximum above zero, must show its
            // bar, and that bar must not be transient, that is, not an overlay that hides until
            // scrolling.
            if (bar->maximum() > 0) {
                EXPECT_TRUE(bar->isVisible());
                EXPECT_FALSE(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));
            }
            // Every control of the pane is in the window or scrolls into it.
            const QPoint client = outer.topLeft() + QPoint(frame.width() / 2, frame.height());
            // shown is the scroll viewport in the same simulated screen coordinates as area.
            const QRect shown(scroller->viewport()->mapTo(&window, QPoint(0, 0)) + client,
                              scroller->viewport()->size());
            for (auto* control : window.pane(info.tab)->findChildren<QAbstractButton*>()) {
                if (!control->isVisibleTo(&window)) {
                    continue;
                }
                // Scrolling each button into view with zero margins before measuring checks that
                // it can be reached, not that it starts in view.
                scroller->ensureWidgetVisible(control, 0, 0);
                const QRect at(control->mapTo(&window, QPoint(0, 0)) + client, control->size());
                EXPECT_TRUE(shown.contains(at) && area.contains(at))
                    << control->text().toStdString();
            }
        }
        window.close();
    }
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
}

// Counting factories show when each pane is built: builtTabs writes one digit per tab in
// settingsTabs order, so "00100000" means only URL Rules, the third tab, was built, once.
TEST_F(SettingsWindowTest, APaneIsBuiltWhenFirstShownAndAllAreLetGoOnClose) {
    auto& s = makeState();
    std::array<int, settingsTabs.size()> built{};
    SettingsWindow::PaneFactories panes;
    for (std::size_t i = 0; i < settingsTabs.size(); ++i) {
        panes[i] = [&built, i](AppState&) -> QWidget* {
            ++built[i];
            return new QWidget;
        };
    }
    const auto builtTabs = [&] {
        std::string out;
        for (const auto& info : settingsTabs) {
            out += std::to_string(built[static_cast<std::size_t>(info.tab)]);
        }
        return out;
    };
    // The tab is set before the window exists, so the window opens on URL Rules.
    s.setSettingsTab(SettingsTab::urlRules);
    SettingsWindow window(s, panes);
    window.present();
    processEvents();
    EXPECT_EQ(builtTabs(), "00100000") << "only the pane shown";
    window.tabButton(SettingsTab::log)->click();
    window.tabButton(SettingsTab::urlRules)->click();
    // Log, the seventh tab, is now built once, and going back to URL Rules reuses its pane instead
    // of calling the factory again.
    EXPECT_EQ(builtTabs(), "00100010") << "a pane shown again is not built again";

    // The QPointer turns null when the Log pane is deleted, so it tells whether closing freed it;
    // DeferredDelete events are sent by hand because deleteLater deletions can stay pending after
    // processEvents.
    QPointer<QWidget> logPane = window.pane(SettingsTab::log);
    window.close();
    processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(logPane.isNull()) << "nothing of the panes stays while the window is closed";
    for (const auto& info : settingsTabs) {
        EXPECT_FALSE(window.isPaneBuilt(info.tab));
    }
    window.present();
    processEvents();
    // Reopening builds the shown URL Rules pane a second time, making its count 2, while Log stays
    // at 1 until its tab is shown.
    EXPECT_EQ(builtTabs(), "00200010") << "reopened: the shown pane again, no other";
    EXPECT_TRUE(window.isPaneBuilt(SettingsTab::urlRules));
    EXPECT_FALSE(window.isPaneBuilt(SettingsTab::log));

    // Closed a while, the native window goes too; opened again at once, or with a dialog of
    // it still showing, it stays.
    window.close();
    // Closing and presenting at once keeps the native window: after an 800 ms wait its handle
    // still exists.
    window.present();
    QTest::qWait(800);
    EXPECT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.isVisible());
    // A child dialog still showing when the window closes also keeps the native window past the
    // same wait.
    auto* dialog = new QMessageBox(QMessageBox::Information, QString(), QString(),
                                   QMessageBox::Close, &window);
    dialog->show();
    window.close();
    QTest::qWait(800);
    EXPECT_NE(window.windowHandle(), nullptr);
    delete dialog;
    window.present();
    // With no dialog left, a close alone lets the handle go within three seconds, and presenting
    // then creates and exposes a new native window.
    window.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowHandle() == nullptr; }, 3000));
    window.present();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window)) << "a new native window is shown";
    EXPECT_TRUE(window.isPaneBuilt(SettingsTab::urlRules));
    window.close();
}

// onQuitKey gates the quit key: it counts its calls and passes only when quits is set or
// termination was already requested. A refusal opens the keptRunning box, whose keepRunning button
// leaves the state running and whose quitAnyway button requests termination.
TEST_F(SettingsWindowTest, ARefusedQuitKeySaysHowTesvanoKeepsRunningAndOffersToQuit) {
    auto& s = makeState();
    SettingsWindow window(s);
    int asked = 0;
    bool quits = false;
    window.onQuitKey = [&] {
        ++asked;
        return quits || s.terminationRequested();
    };
    window.present();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto box = [&] { return window.findChild<QMessageBox*>(QStringLiteral("keptRunning")); };
    // The key as the desktop binds it (the test platform binds none to Quit).
    const auto pressQuit = [&] {
        emit window.findChild<QShortcut*>(QStringLiteral("quitKey"))->activated();
    };

    pressQuit();
    processEvents();
    ASSERT_NE(box(), nullptr) << "a refusal is said in the window";
    EXPECT_TRUE(box()->informativeText().contains(QStringLiteral("applications menu")));
    EXPECT_EQ(asked, 1);
    box()->findChild<QPushButton*>(QStringLiteral("keepRunning"))->click();
    processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(s.terminationRequested());

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pressQuit();
    processEvents();
    ASSERT_NE(box(), nullptr);
    box()->findChild<QPushButton*>(QStringLiteral("quitAnyway"))->click();
    EXPECT_TRUE(s.terminationRequested()) << "asked for in so many words";
    // Three calls in all: one per press and one more after quitAnyway, which now passes because
    // termination was requested.
    EXPECT_EQ(asked, 3);

    // A quit key the gate lets through says nothing.
    processEvents();
    // Posted deletions are sent so the previous box is gone before the next press; with quits set
    // the gate passes, asked reaches 4 and no box appears.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quits = true;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pressQuit();
    EXPECT_EQ(asked, 4);
    processEvents();
    EXPECT_EQ(box(), nullptr);
    window.close();
}

TEST_F(SettingsWindowTest, PanesComeFromFactoriesAndTheRestAreEmpty) {
    auto& s = makeState();
    // defaultPanes supplies the real pane for each tab; replacing only the Shortcuts factory shows
    // that the window passes its own AppState to a factory and uses the widget it returns.
    SettingsWindow::PaneFactories panes = SettingsWindow::defaultPanes();
    AppState* seen = nullptr;
    panes[static_cast<std::size_t>(SettingsTab::shortcuts)] = [&](AppState& given) -> QWidget* {
        seen = &given;
        auto* pane = new QLabel(QStringLiteral("shortcuts"));
        pane->setObjectName(QStringLiteral("shortcutsPane"));
        return pane;
    };
    SettingsWindow window(s, panes);
    // The window is not shown yet, so asking pane() for Shortcuts is what builds it.
    EXPECT_EQ(window.pane(SettingsTab::shortcuts)->objectName(), QStringLiteral("shortcutsPane"));
    EXPECT_EQ(seen, &s);
    EXPECT_NE(dynamic_cast<PermissionsSettingsPane*>(window.pane(SettingsTab::permissions)),
              nullptr);
    EXPECT_NE(dynamic_cast<GeneralSettingsPane*>(window.pane(SettingsTab::general)), nullptr);
    EXPECT_NE(dynamic_cast<ActivationLogPane*>(window.pane(SettingsTab::log)), nullptr);
    EXPECT_NE(dynamic_cast<URLRulesPane*>(window.pane(SettingsTab::urlRules)), nullptr);
    EXPECT_NE(dynamic_cast<BackupSettingsPane*>(window.pane(SettingsTab::backup)), nullptr);
    EXPECT_NE(dynamic_cast<AppRulesSettingsPane*>(window.pane(SettingsTab::appRules)), nullptr);
    EXPECT_NE(dynamic_cast<UpdatesSettingsPane*>(window.pane(SettingsTab::updates)), nullptr);
    // A tab without a factory shows the empty pane, without controls.
    SettingsWindow bare(s, SettingsWindow::PaneFactories{});
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::backup}) {
        EXPECT_NE(dynamic_cast<EmptyPane*>(bare.pane(tab)), nullptr);
        EXPECT_TRUE(bare.pane(tab)->findChildren<QPushButton*>().isEmpty()) << "no controls";
    }
}

TEST_F(SettingsWindowTest, ScrollAreasGetOverlayBarsAlsoInATabShownLater) {
    auto& s = makeState();
    SettingsWindow::PaneFactories panes;
    QScrollArea* late = nullptr;
    // Only Log gets a factory, a pane with an empty vertical layout; the other tabs fall back to
    // EmptyPane.
    panes[static_cast<std::size_t>(SettingsTab::log)] = [&](AppState&) -> QWidget* {
        auto* pane = new QWidget;
        new QVBoxLayout(pane);
        return pane;
    };
    SettingsWindow window(s, panes);
    window.present();
    processEvents();
    // The pane's own scroll area keeps a bar that shows while the pane overflows the window.
    for (const auto& info : settingsTabs) {
        // Each pane's own scroll area, the pane's grandparent, uses steady bars rather than
        // overlay ones.
        EXPECT_TRUE(OverlayScrollerSweep::usesSteadyScrollers(
            window.pane(info.tab)->parentWidget()->parentWidget()));
    }
    // A pane that makes a scroll area after the window opened: caught when its tab shows.
    late = new QScrollArea(window.pane(SettingsTab::log));
    window.pane(SettingsTab::log)->layout()->addWidget(late);
    EXPECT_FALSE(OverlayScrollerSweep::usesOverlayScrollers(late));
    s.setSettingsTab(SettingsTab::log);
    EXPECT_TRUE(OverlayScrollerSweep::usesOverlayScrollers(late));
    EXPECT_TRUE(late->verticalScrollBar()->style()->styleHint(QStyle::SH_ScrollBar_Transient));

    auto* probe = window.findChild<QWidget*>(QStringLiteral("overlayScrollerSweep"));
    ASSERT_NE(probe, nullptr);
    // The sweep's probe is transparent for mouse events, so clicks meant for the panes pass
    // through it.
    EXPECT_TRUE(probe->testAttribute(Qt::WA_TransparentForMouseEvents));
    window.close();
}

TEST_F(SettingsWindowTest, ClosingTheWindowEndsTheGrantPollingAndTheBadgeFollowsTheUpdater) {
    auto& s = makeState();
    s.start();
    SettingsWindow window(s);
    window.present();
    // The update badge follows the updater alone: offering 2.0 shows it and resetting the update
    // cycle hides it.
    EXPECT_FALSE(window.showsUpdateBadge());
    offerUpdate("2.0");
    EXPECT_TRUE(window.showsUpdateBadge());
    s.updateController().resetUpdateCycle();
    EXPECT_FALSE(window.showsUpdateBadge());

    // Polling started outside the window stops when the window closes, and presenting again does
    // not restart it.
    s.accessibilityWatcher().start([] {});
    window.close();
    EXPECT_FALSE(s.accessibilityWatcher().isPolling());
    window.present();
    EXPECT_FALSE(s.accessibilityWatcher().isPolling()) << "only the grant button starts it";
}

TEST_F(SettingsWindowTest, CtrlWClosesSettingsAndEscapeOrCtrlWTheSmallWindows) {
    auto& s = makeState();
    s.start();
    SettingsWindow window(s);
    window.present();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());

    // The update window's content factory is replaced by a fixed 200 × 100 widget; the callback it
    // receives is ignored.
    s.makeUpdateContent = [](std::function<void()>) -> QWidget* {
        auto* content = new QWidget;
        content->setFixedSize(200, 100);
        return content;
    };
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        // The update window is shown and activated again on each pass, since the previous key hid
        // it.
        s.showUpdateWindow();
        QWidget* update = s.updateWindow().window();
        update->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(update));
        QTest::keyClick(update, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(update->isVisible());
    }
}

TEST_F(SettingsWindowTest, TheNoteSendsToPermissionsOnceAndTheGrantButtonKeepsOneWatcher) {
    auto& s = makeState();
    s.start();
    int announced = 0;
    QObject::connect(&s, &AppState::settingsTabChanged, [&] { ++announced; });
    AccessibilityRequiredNote note(s, "Per-URL rules in your browser");
    // Two clicks move to Permissions but announce once, as the second click sets the tab already
    // current.
    note.setUpButton()->click();
    note.setUpButton()->click();
    EXPECT_EQ(s.settingsTab(), SettingsTab::permissions);
    EXPECT_EQ(announced, 1);

    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::french));
    GrantAccessibilityButton grant(s);
    // Each click opens the permission flow, so opens is 2, with the French locale and a 32 × 32
    // launch origin, yet a single watcher polls.
    grant.click();
    grant.click();
    // The reference cast throws std::bad_cast unless the fixture's flow is a
    // PermissionFlowStandIn.
    auto& flow = dynamic_cast<PermissionFlowStandIn&>(s.permissionFlow());
    EXPECT_EQ(flow.opens, 2);
    EXPECT_EQ(flow.localeIdentifier, "fr");
    ASSERT_TRUE(flow.lastLaunchFrom.has_value());
    EXPECT_EQ(flow.lastLaunchFrom->width, 32);
    EXPECT_EQ(flow.lastLaunchFrom->height, 32);
    EXPECT_TRUE(s.accessibilityWatcher().isPolling());
    accessibility.setTrusted(true);
    // Once trust is reported and the loop advances half a second, the grant is seen, polling ends
    // and the flow is stopped exactly once though it was opened twice.
    loop.advance(Seconds(0.5));
    EXPECT_TRUE(s.accessibilityGranted());
    EXPECT_FALSE(s.accessibilityWatcher().isPolling());
    EXPECT_EQ(flow.stops, 1);
}

TEST_F(SettingsWindowTest, ThePermissionsPaneOffersTheGrantUntilAccessIsSeen) {
    auto& s = makeState();
    s.start();
    // The pane reads the grant when shown: after trust is set, hiding and showing it swaps the
    // grant button for the accessGranted row, and refreshing the status after trust is lost brings
    // the button back without a new show.
    PermissionsSettingsPane pane(s);
    pane.show();
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("grantExplanation")), nullptr);
    EXPECT_NE(pane.findChild<GrantAccessibilityButton*>(), nullptr);
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("accessGranted")), nullptr);

    accessibility.setTrusted(true);
    pane.hide();
    pane.show();  // shown again: the grant is read again
    EXPECT_TRUE(s.accessibilityGranted());
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("accessGranted")), nullptr);
    EXPECT_EQ(pane.findChild<GrantAccessibilityButton*>(), nullptr);

    accessibility.setTrusted(false);
    s.refreshAccessibilityStatus();
    EXPECT_NE(pane.findChild<GrantAccessibilityButton*>(), nullptr);
}

TEST_F(SettingsWindowTest, ThePermissionsPaneSaysWhatBrowsersNeedOrWhyNothingCanBeGranted) {
    struct Case {
        std::string unavailable;
        bool trusted;
        bool grantButton;
        bool restartNote;
        // What the session cannot do, each said in a row of its own.
        std::vector<std::string> limits{};
    };
    // Non-empty unavailable text removes both the grant button and the browser restart note; trust
    // alone removes only the button; each session limit adds one sessionLimit row.
    const Case cases[] = {
        {"", false, true, true},
        {"", true, false, true},
        {"This session has no accessibility bus (AT-SPI).", false, false, false},
        {"", false, true, true, {"No active window here.", "No layouts here."}},
    };
    for (const auto& c : cases) {
        auto services = this->services();
        services.accessibilityUnavailable = c.unavailable;
        services.sessionLimits = c.limits;
        accessibility.setTrusted(c.trusted);
        AppState s(std::move(services));
        PermissionsSettingsPane pane(s);
        pane.show();
        const auto* warning = pane.findChild<QWidget*>(QStringLiteral("accessibilityUnavailable"));
        EXPECT_EQ(warning != nullptr, !c.unavailable.empty()) << c.unavailable;
        if (warning) {
            // The warning must carry a QLabel as a direct child.
            EXPECT_TRUE(warning->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) !=
                        nullptr);
        }
        EXPECT_EQ(pane.findChild<GrantAccessibilityButton*>() != nullptr, c.grantButton)
            << c.unavailable << c.trusted;
        EXPECT_EQ(pane.findChildren<QWidget*>(QStringLiteral("sessionLimit")).size(),
                  static_cast<qsizetype>(c.limits.size()));
        const auto* note = pane.findChild<QLabel*>(QStringLiteral("browserRestartNote"));
        EXPECT_EQ(note != nullptr, c.restartNote) << c.unavailable << c.trusted;
        if (note) {
            // The restart note names the command-line flag that turns on renderer accessibility in
            // browsers.
            EXPECT_TRUE(note->text().contains(QStringLiteral("--force-renderer-accessibility")));
        }
    }
}

TEST_F(SettingsWindowTest, AnUnknownApplicationShowsItsIdentityAndThePlaceholder) {
    auto& s = makeState();
    // With both optional arguments empty the row shows the placeholder and takes the id as its
    // title; once a name is given, the title is that name.
    AppRowLabel unknown(s, "com.example.Nowhere", std::nullopt, std::nullopt, 32);
    EXPECT_TRUE(unknown.showsPlaceholder());
    EXPECT_EQ(unknown.title(), QStringLiteral("com.example.Nowhere"));
    AppRowLabel named(s, "com.example.Nowhere", QStringLiteral("Somewhere"), std::nullopt, 32);
    EXPECT_EQ(named.title(), QStringLiteral("Somewhere"));
}

TEST_F(SettingsWindowTest, TallEnoughForEveryPaneInEveryLanguageAndAPaneScrollsWhenItMust) {
    auto& s = makeState();
    s.start();
    for (auto language : allCases<SupportedLanguage>()) {
        s.setLanguagePreference(LanguagePreference::specific(language));
        SettingsWindow window(s);
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        // For every language the opening height lies between the tallest pane's need, capped at
        // the available screen height, and that screen height.
        EXPECT_LE(window.height(), available.height()) << rawValue(language);
        EXPECT_GE(window.height(), std::min(window.heightForTallestPane(), available.height()))
            << rawValue(language);

        // At that height no pane needs its scroll bar.
        window.resize(window.width(), window.heightForTallestPane());
        window.show();
        for (const auto& info : settingsTabs) {
            s.setSettingsTab(info.tab);
            QCoreApplication::processEvents();
            auto* scroller =
                qobject_cast<QScrollArea*>(window.pane(info.tab)->parentWidget()->parentWidget());
            ASSERT_NE(scroller, nullptr);
            EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0)
                << rawValue(language) << ": " << info.title;
        }
        // Lower than that, the General pane scrolls to its end.
        window.setMinimumHeight(200);
        window.resize(window.width(), 400);
        s.setSettingsTab(SettingsTab::general);
        QCoreApplication::processEvents();
        auto* general = qobject_cast<QScrollArea*>(
            window.pane(SettingsTab::general)->parentWidget()->parentWidget());
        EXPECT_GT(general->verticalScrollBar()->maximum(), 0) << rawValue(language);
        s.setSettingsTab(SettingsTab::general);
    }
}

// A language chosen while the window shows: it grows to the new General pane as far as the
// screen allows (the tabs' labels are laid out anew too), and scrolls beyond.
TEST_F(SettingsWindowTest, AfterALanguageSwitchTheWindowFitsTheNewPane) {
    auto& s = makeState();
    s.start();
    // English first, so each switch below changes the language while the window shows.
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    SettingsWindow window(s);
    window.show();
    QCoreApplication::processEvents();
    const int available = QApplication::primaryScreen()->availableGeometry().height();
    for (auto language : {SupportedLanguage::japanese, SupportedLanguage::russian}) {
        s.setLanguagePreference(LanguagePreference::specific(language));
        // Three rounds of events are processed before measuring, so the refit after the switch has
        // run.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
        EXPECT_GE(window.height(), std::min(window.heightForTallestPane(), available))
            << rawValue(language);
        QWidget* pane = window.pane(SettingsTab::general);
        auto* scroller = qobject_cast<QScrollArea*>(pane->parentWidget()->parentWidget());
        // Viewport height plus the scroll maximum is how much of the pane can be brought into
        // view: a 500-pixel viewport with maximum 120 reaches 620 pixels, which must cover the
        // pane's height for the viewport width.
        const int shown = scroller->viewport()->height() + scroller->verticalScrollBar()->maximum();
        EXPECT_GE(shown, pane->heightForWidth(scroller->viewport()->width())) << rawValue(language);
    }
}

}  // namespace
}  // namespace tesvano

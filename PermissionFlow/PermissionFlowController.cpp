/*
 * Drives one guided permission grant. open() remembers the front application and opens the
 * desktop's settings at the pane's privacy destination through a SettingsNavigator. It then either
 * has the tracker follow the settings window and places the panel beside each frame it reports, or
 * shows the panel alone when nothing can be followed. Tracker callbacks are re-posted to the
 * runtime and skipped once the alive_ token is gone. Every published field changes through
 * publish(), which assigns and then calls announce(). A file-scope pointer marks the controller
 * whose panel is current; open() stops any other before taking it.
 */
#include "PermissionFlow/PermissionFlowController.h"

#include <algorithm>

#include "PermissionFlow/AppDragData.h"
#include "Platform/Accessibility/AssistiveTechnologyStatus.h"

namespace PermissionFlow {

using namespace tesvano::platform;

namespace {
// Set by open() only for panes that support app drag; cleared by stop() and by the destructor.
PermissionFlowController* currentController = nullptr;
}  // namespace

PermissionFlowController* PermissionFlowController::current() {
    return currentController;
}

PermissionFlowController::PermissionFlowController(PermissionFlowEnvironment environment,
                                                   PermissionFlowConfiguration configuration,
                                                   PanelFactory makePanel)
    : env_(std::move(environment)),
      configuration_(std::move(configuration)),
      makePanel_(std::move(makePanel)),
      tracker_(env_.runtime, env_.workspace, env_.windows) {
    // Seeds the list before any observer can register, so the assignment needs no announcement.
    droppedApps_ = applicationEntries(configuration_.requiredAppURLs);
    localeIdentifier_ = configuration_.localeIdentifier;
    settingsApplication_ = env_.catalogue.settingsApplication();
    // Gives isSettingsActive_ its first value; the observer list is still empty, so announce()
    // notifies nobody.
    updateSettingsActive();
    // Each callback holds a weak copy of alive_, which dies with the controller, so a post that
    // runs after destruction sees expired() and never touches this.
    std::weak_ptr<int> alive = alive_;
    tracker_.onFrameChange = [this, alive](const Rect& frame) {
        // Posted with zero delay so the tracker's callback returns before the panel moves; the
        // frame is copied into the closure.
        env_.runtime.post(Seconds(0), [this, alive, frame] {
            if (!alive.expired()) {
                settingsFrameChanged(frame);
            }
        });
    };
    tracker_.onTrackingEnded = [this, alive] {
        env_.runtime.post(Seconds(0), [this, alive] {
            if (!alive.expired()) {
                // Tracking ended on its own: the flow stops without bringing the previous
                // application back.
                stop(false);
            }
        });
    };
    // The program started but never showed its window: the panel goes on alone.
    tracker_.onWindowTimeout = [this, alive] {
        env_.runtime.post(Seconds(0), [this, alive] {
            // A timeout arriving after stop() has cleared panel_ is ignored.
            if (!alive.expired() && panel_) {
                showPanelAlone();
            }
        });
    };
    // Every activation of any application re-evaluates whether the settings program is now in
    // front.
    activationObserver_ =
        env_.workspace.addObserver(WorkspaceNotification::applicationActivated,
                                   [this](const RunningApplication&) { updateSettingsActive(); });
}

PermissionFlowController::~PermissionFlowController() {
    // Tracking stops first, then the panel closes; unlike stop(true), the previous application is
    // not brought back here.
    tracker_.stop();
    if (panel_) {
        panel_->close();
    }
    // Cleared only while it still points here, since another controller may have taken over
    // through open().
    if (currentController == this) {
        currentController = nullptr;
    }
}

Registration PermissionFlowController::addObserver(std::function<void()> observer) {
    // The shared state lets the returned Registration mark this observer cancelled; announce()
    // then drops it.
    auto state = std::make_shared<Registration::State>();
    observers_.push_back({state, std::move(observer)});
    return Registration(state);
}

void PermissionFlowController::announce() {
    // Cancelled observers are pruned, then the list is copied so an observer that registers or
    // cancels during its call cannot disturb the loop; the flag is checked again because an
    // earlier observer may cancel a later one in the same round.
    std::erase_if(observers_, [](const Observer& o) { return o.state->cancelled; });
    auto copy = observers_;
    for (const auto& o : copy) {
        if (!o.state->cancelled) {
            o.call();
        }
    }
}

void PermissionFlowController::registerApps(const std::vector<std::filesystem::path>& suggested) {
    for (const auto& url : applicationEntries(suggested)) {
        // Duplicates are skipped: with droppedApps_ = [a], suggesting [a, b] appends only b,
        // announces once and calls onDrop once.
        if (std::ranges::find(droppedApps_, url) != droppedApps_.end()) {
            continue;
        }
        droppedApps_.push_back(url);
        announce();
        if (onDrop) {
            onDrop(url);
        }
    }
}

void PermissionFlowController::addDroppedApp(const std::filesystem::path& url) {
    // Paths that are not application entries are ignored without notice.
    if (isApplicationEntry(url)) {
        registerApps({url});
    }
}

void PermissionFlowController::resetDroppedApps() {
    // Restores the configured list and announces even when nothing changed.
    publish(droppedApps_, applicationEntries(configuration_.requiredAppURLs));
}

std::optional<std::filesystem::path> PermissionFlowController::primaryAppURL() const {
    // The first dropped or suggested application wins; the program's own entry is only a fallback,
    // normalised lexically.
    if (!droppedApps_.empty()) {
        return droppedApps_.front();
    }
    if (env_.mainApplicationEntry && isApplicationEntry(*env_.mainApplicationEntry)) {
        return env_.mainApplicationEntry->lexically_normal();
    }
    return std::nullopt;
}

bool PermissionFlowController::isSettings(const RunningApplication& running) const {
    // The tracker's process check also counts a process whose window is followed, even when it
    // does not match the settings application.
    return (settingsApplication_ && isSettingsApplication(running, *settingsApplication_)) ||
           tracker_.isSettingsProcess(running.processIdentifier);
}

void PermissionFlowController::rememberActiveApplication() {
    const auto front = env_.workspace.activeApplication();
    // With settings in front, the earlier remembered application is kept, so a flow opened from
    // settings still returns to what was in front before it.
    if (front && isSettings(*front)) {
        return;
    }
    if (!front) {
        previousPID_.reset();
        previousAppId_.reset();
        return;
    }
    previousPID_ = front->processIdentifier;
    previousAppId_ = front->appId;
}

void PermissionFlowController::restorePreviousApplication() {
    // The exact process is preferred while it still runs; otherwise the first running instance
    // with the same app id is activated.
    if (previousPID_ && env_.workspace.runningApplication(*previousPID_)) {
        activateProcess(env_.windows, *previousPID_);
        previousPID_.reset();
        previousAppId_.reset();
        return;
    }
    if (previousAppId_) {
        auto running = env_.workspace.runningApplications(*previousAppId_);
        if (!running.empty()) {
            activateProcess(env_.windows, running.front().processIdentifier);
        }
        // Both remembered values are cleared after any restore attempt, so a second stop(true)
        // activates nothing.
        previousPID_.reset();
        previousAppId_.reset();
        return;
    }
    previousPID_.reset();
}

void PermissionFlowController::updateSettingsActive() {
    const auto front = env_.workspace.activeApplication();
    publish(isSettingsActive_, front && isSettings(*front));
}

std::optional<SystemSettings::SystemSettingsDestination> PermissionFlowController::destinationOf(
    PermissionFlowPane pane) const {
    // Panes without a privacy anchor, or with an anchor the catalogue has no destination for, give
    // nothing.
    const auto anchor = privacyAnchor(pane);
    return anchor ? env_.catalogue.privacy(*anchor) : std::nullopt;
}

SystemSettings::SettingsNavigator PermissionFlowController::navigator() {
    // Built anew on each call; its activation callback tries the followed window first, then every
    // running process matching the application, and reports false when nothing could be activated.
    return SystemSettings::SettingsNavigator(
        env_.launcher, [this](const SystemSettings::SettingsApplication& application) {
            // The window followed now, whoever runs it.
            if (const auto& window = tracker_.observedWindow();
                window && env_.windows.activate(*window)) {
                return true;
            }
            for (const auto& running : env_.workspace.runningApplications()) {
                if (isSettingsApplication(running, application) &&
                    activateProcess(env_.windows, running.processIdentifier)) {
                    return true;
                }
            }
            return false;
        });
}

bool PermissionFlowController::activateSettings() {
    // False without launching anything when no settings application is known.
    return settingsApplication_ && navigator().activateSystemSettings(*settingsApplication_);
}

void PermissionFlowController::open(PermissionFlowPane pane,
                                    const std::vector<std::filesystem::path>& suggested,
                                    const std::optional<Rect>& launchSource) {
    // The other flow stops without restoring its previous application, because this flow remembers
    // the front application next.
    if (currentController && currentController != this) {
        currentController->stop(false);
    }
    rememberActiveApplication();
    publish(currentPane_, std::optional<PermissionFlowPane>(pane));
    pendingLaunchSourceFrame_ = launchSource;
    registerApps(suggested);

    std::optional<std::int32_t> launched;
    bool opened = false;
    if (auto destination = destinationOf(pane)) {
        // From here on, tracking and activation follow the application this destination names
        // rather than the catalogue's default.
        settingsApplication_ = destination->application;
        // A value means the navigator started a process; its id goes to the tracker as launched.
        const auto started = navigator().open(*destination);
        opened = started.has_value();
        if (started) {
            launched = *started;
        }
    }
    // Panes without app drag end here: settings are opened, but no panel is shown and this
    // controller does not become current.
    if (!supportsAppDrag(pane)) {
        return;
    }
    currentController = this;
    if (!opened || !env_.followsWindows) {
        // No settings program to follow (a bare window manager, or it is not installed), or
        // no window to follow in this session: the panel stands alone with what can be done
        // from it.
        showPanelAlone();
        return;
    }
    // May still be false from an earlier alone flow, so it is set back before tracking starts.
    publish(hasSettingsWindow_, true);
    // settingsApplication_ has a value here, since opened can only be true after a destination was
    // found above.
    tracker_.start(*settingsApplication_, launched);
    showPanel();
}

void PermissionFlowController::showPanel() {
    // One panel per flow, created on first need and reused until stop() clears it.
    if (!panel_) {
        panel_ = makePanel_(*this);
    }
    const auto& frame = tracker_.currentFrame();
    // Before the tracker knows a frame, the panel waits, launched from the pending source; the
    // source stays pending so the first frame can fly the panel from it.
    if (!frame) {
        publish(isAwaitingSettingsWindow_, true);
        panel_->refreshContent();
        panel_->launchWhileAwaiting(pendingLaunchSourceFrame_);
        return;
    }
    placeBeside(*frame);
}

void PermissionFlowController::showPanelAlone() {
    // Tracking stops so no later frame moves a panel meant to stand alone.
    tracker_.stop();
    publish(hasSettingsWindow_, false);
    publish(isAwaitingSettingsWindow_, false);
    if (!panel_) {
        panel_ = makePanel_(*this);
    }
    panel_->refreshContent();
    panel_->launchWhileAwaiting(std::nullopt);
    pendingLaunchSourceFrame_.reset();
}

void PermissionFlowController::placeBeside(const Rect& frame) {
    // The first frame after waiting clears the waiting state and refreshes the content before the
    // panel is placed.
    if (isAwaitingSettingsWindow_) {
        publish(isAwaitingSettingsWindow_, false);
        panel_->refreshContent();
    }
    // The launch source is used once: the first frame flies the panel from it, and every later
    // frame only places it.
    if (!pendingLaunchSourceFrame_) {
        panel_->place(frame);
    } else {
        panel_->launch(*pendingLaunchSourceFrame_, frame);
        pendingLaunchSourceFrame_.reset();
    }
}

void PermissionFlowController::settingsFrameChanged(const Rect& frame) {
    // Frames arriving with no panel, such as after stop(), are dropped.
    if (panel_) {
        placeBeside(frame);
    }
}

void PermissionFlowController::stop(bool restorePrevious) {
    tracker_.stop();
    publish(isAwaitingSettingsWindow_, false);
    if (panel_) {
        // panel_ is already empty while close() runs; the moved pointer destroys the panel at the
        // end of this block.
        auto panel = std::move(panel_);
        panel->close();
    }
    pendingLaunchSourceFrame_.reset();
    if (currentController == this) {
        currentController = nullptr;
    }
    if (restorePrevious) {
        restorePreviousApplication();
    }
}

void PermissionFlowController::setLocaleIdentifier(const std::optional<std::string>& identifier) {
    // An unchanged identifier neither announces nor touches the panel.
    if (identifier == localeIdentifier_) {
        return;
    }
    publish(localeIdentifier_, identifier);
    if (panel_) {
        panel_->setLocaleIdentifier(identifier);
    }
}

void PermissionFlowController::reopenSettings() {
    // Nothing to reopen before open() has set a pane.
    if (!currentPane_) {
        return;
    }
    if (auto destination = destinationOf(*currentPane_)) {
        (void)navigator().open(*destination);
    }
    // The panel is raised whether or not the navigator opened anything.
    if (panel_) {
        panel_->orderFrontRegardless();
    }
}

void PermissionFlowController::setDraggingApp(bool dragging) {
    publish(isDraggingApp_, dragging);
}

SystemSettings::AccessGrant PermissionFlowController::settingsGrant() const {
    // No pane, or a pane with no destination on this desktop, grants none.
    if (!currentPane_) {
        return SystemSettings::AccessGrant::none;
    }
    const auto destination = destinationOf(*currentPane_);
    return destination ? destination->grant : SystemSettings::AccessGrant::none;
}

bool PermissionFlowController::offersAppDrag() const {
    // A panel standing alone never offers the drag, because hasSettingsWindow_ is false then.
    return hasSettingsWindow_ && currentPane_ && supportsAppDrag(*currentPane_) &&
           settingsGrant() == SystemSettings::AccessGrant::applicationList;
}

bool PermissionFlowController::offersAssistiveTechnologySwitch() const {
    // An empty currentPane_ compares unequal, so with no pane there is no switch.
    return env_.assistiveTechnologies && currentPane_ == PermissionFlowPane::accessibility;
}

std::expected<void, std::string> PermissionFlowController::turnOnAssistiveTechnologies() {
    if (!env_.assistiveTechnologies) {
        return std::unexpected("assistive technologies cannot be switched here");
    }
    if (!env_.assistiveTechnologies->setEnabled(true)) {
        auto reason = env_.assistiveTechnologies->lastError();
        // An empty reason is replaced, so the error string is never empty.
        return std::unexpected(reason.empty() ? std::string("the session bus refused") : reason);
    }
    return {};
}

}  // namespace PermissionFlow

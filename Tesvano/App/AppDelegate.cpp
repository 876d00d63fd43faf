/*
 * Turns launch, reopen, URL and quit events into calls on an AppState it owns, built from the
 * given services. A default launch without the login item opens Settings after a delay if no tray
 * icon is visible, or waits for the tray to change. Every quit path goes through
 * approveTermination, which may refuse, and requestTermination quits only once. Hooks, when set,
 * take over tray detection, quitting and making the URL handler.
 */
#include "Tesvano/App/AppDelegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSystemTrayIcon>

#include "Platform/Log/Log.h"

namespace tesvano {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("AppDelegate");
    return logger;
}

}  // namespace

AppDelegate::AppDelegate(AppServices services, Hooks hooks)
    : hooks_(std::move(hooks)), appState_(std::make_unique<AppState>(std::move(services))) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::didFinishLaunching(bool isDefaultLaunch) {
    appState_->start();
    if (!isDefaultLaunch) {
        return;
    }
    // Started at login: never a window, even with the icon hidden.
    if (appState_->loginItem().isEnabled()) {
        log().debug("Launched with the login item enabled; Settings stays closed");
        return;
    }
    // If lifetime_ has been released by the time the delayed task runs, expired() stops it before
    // it touches this.
    std::weak_ptr<int> alive = lifetime_;
    appState_->runtime().post(platform::Seconds(settingsDelay), [this, alive] {
        if (alive.expired() || openSettingsIfIconHidden()) {
            return;
        }
        // The icon was visible when the delay ended, so each later tray change is checked; the
        // first that leaves no icon opens Settings and drops the connection, so Settings opens
        // once.
        trayWatch_ = connect(appState_.get(), &AppState::trayAvailableChanged, this, [this] {
            if (openSettingsIfIconHidden()) {
                disconnect(trayWatch_);
            }
        });
    });
}

bool AppDelegate::openSettingsIfIconHidden() {
    // Returns true when Settings was wanted, even without an installed action, so that the caller
    // stops watching.
    if (!isTrayMissing() && !appState_->trayIconHidden()) {
        return false;
    }
    // Without an icon the user has no other way in.
    if (appState_->openSettingsAction) {
        appState_->openSettingsAction();
    }
    return true;
}

bool AppDelegate::isTrayMissing() const {
    if (hooks_.isTrayMissing) {
        return hooks_.isTrayMissing();
    }
    return !appState_->trayAvailable();
}

void AppDelegate::reopen() {
    if (appState_->openSettingsAction) {
        appState_->openSettingsAction();
    }
}

URLCommandHandling& AppDelegate::urlHandler() {
    if (!urlHandler_) {
        urlHandler_ = hooks_.makeURLHandler ? hooks_.makeURLHandler(*appState_)
                                            : std::make_unique<URLCommandStandIn>();
    }
    return *urlHandler_;
}

void AppDelegate::openURLs(const QStringList& urls) {
    // A second start() does nothing, so URLs that arrive before launch has finished still find a
    // started state.
    appState_->start();
    for (const QString& url : urls) {
        urlHandler().handle(url.toStdString());
    }
}

bool AppDelegate::shouldTerminateNow(bool terminationRequested, UpdateController::Phase phase,
                                     bool isSystemQuit, bool trayIconHidden) {
    // Example: with no request, no install, no system quit and the icon hidden, the result is
    // false and the quit is refused; with the icon shown it is true.
    if (terminationRequested || phase == UpdateController::Phase::installing || isSystemQuit) {
        return true;
    }
    return !trayIconHidden;
}

bool AppDelegate::approveTermination(TerminationSource source) {
    // Once approved, later calls pass without stopping the state again.
    if (terminating_) {
        return true;
    }
    const bool hidden = isTrayMissing() || appState_->trayIconHidden();
    if (!shouldTerminateNow(appState_->terminationRequested(),
                            appState_->updateController().phase(),
                            source == TerminationSource::systemQuit, hidden)) {
        log().info(
            "Quit refused: no tray icon is shown, so Tesvano keeps running in the "
            "background; Settings offers Quit Tesvano");
        return false;
    }
    terminating_ = true;
    appState_->stop();
    return true;
}

bool AppDelegate::requestTermination(TerminationSource source) {
    // Read before approveTermination sets terminating_, so only the first approved request asks
    // the application to quit.
    const bool wasTerminating = terminating_;
    if (!approveTermination(source)) {
        return false;
    }
    if (!wasTerminating) {
        if (hooks_.quitApplication) {
            hooks_.quitApplication();
        } else {
            QCoreApplication::quit();
        }
    }
    return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the Quit event, so a refused approval keeps the application running.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // Our own requests arrive here already approved; anything else is the system's.
        return !approveTermination(TerminationSource::systemQuit);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tesvano

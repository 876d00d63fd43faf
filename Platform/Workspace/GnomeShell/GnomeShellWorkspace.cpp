/*
 * Follows a GNOME Shell session's focus and windows through the shell extension's client and turns
 * them into RunningApplication values and observer notifications. Signals are only recorded while
 * the bus dispatches them (signal). Once the dispatch is over, settled acts on them: window
 * changes first, which give exited and launched notifications by comparing pids, then focus, which
 * gives an activation when the application differs from the last active one. Identities are cached
 * by window description in `known`. readRunning rebuilds that cache from the windows still listed,
 * and setDesktopEntries clears it. The list of running applications is only kept up to date from
 * the first call to runningApplications on.
 */
#include "Platform/Workspace/GnomeShell/GnomeShellWorkspace.h"

#include <algorithm>
#include <map>
#include <utility>

#include "Platform/Log/Log.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("workspace");
    return log;
}

namespace members = gnome_shell::window_members;
using gnome_shell::ShellWindow;

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// When either side has a pid, the pid alone decides, so windows of one process count as one
// application even if their ids differ; all fields are compared only when both lack a pid.
bool sameApplication(const RunningApplication& a, const RunningApplication& b) {
    if (a.processIdentifier > 0 || b.processIdentifier > 0) {
        return a.processIdentifier == b.processIdentifier;
    }
    return a == b;
}

bool contains(const std::vector<RunningApplication>& list, std::int32_t pid) {
    return std::ranges::find(list, pid, &RunningApplication::processIdentifier) != list.end();
}

}  // namespace

// Only a Wayland window without an app id lends its WM_CLASS as the GTK id; kdeDesktopFile is
// never set here.
WindowIdentityHints identityHints(const ShellWindow& window,
                                  std::optional<std::string> executablePath) {
    WindowIdentityHints hints;
    hints.gtkApplicationID = nonEmpty(window.applicationID);
    if (!hints.gtkApplicationID && window.clientType == "wayland") {
        hints.gtkApplicationID = nonEmpty(window.wmClass);
    }
    hints.wmClassName = nonEmpty(window.wmClass);
    hints.wmClassInstance = nonEmpty(window.wmClassInstance);
    hints.executablePath = std::move(executablePath);
    return hints;
}

struct GnomeShellWorkspace::Impl {
    Runtime& runtime;
    DesktopEntryIndex entries;
    std::unique_ptr<gnome_shell::ShellExtensionClient> client;
    WorkspaceObserverList observers;
    // The window in focus as last reported; unknown until the extension was asked or said it.
    std::optional<std::optional<ShellWindow>> focus;
    // What the signals of one dispatch said, acted on once the bus is done with them.
    std::optional<std::optional<ShellWindow>> reportedFocus;
    // Set by a windowsChanged signal and cleared by settled.
    bool windowsChanged = false;
    // The uptime of the last focus signal or change of answers; a later activation is stamped with
    // it, not with the time it is acted on.
    Seconds reportedAt{0};
    std::optional<RunningApplication> lastActive;
    std::optional<Seconds> activationArrival;
    // Stays empty until runningApplications first reads the windows; windowsMoved runs only once
    // it holds a value.
    std::optional<std::vector<RunningApplication>> running;
    // The applications of the windows seen lately, by what the shell said of the window.
    std::map<std::pair<std::uint32_t, std::string>, RunningApplication> known;

    Impl(Runtime& r, DesktopEntryIndex e) : runtime(r), entries(std::move(e)) {}

    using Key = std::pair<std::uint32_t, std::string>;
    static constexpr std::size_t maxKnown = 256;
    // Joining the four strings with newlines keeps differently split descriptions apart; a window
    // that changes its class gets a new key and is identified afresh.
    static Key keyOf(const ShellWindow& window) {
        return {window.pid, window.clientType + '\n' + window.applicationID + '\n' +
                                window.wmClass + '\n' + window.wmClassInstance};
    }

    // A pid of 0 is stored as -1, which marks no known process. When the cache holds 256
    // identities it is emptied all at once, not entry by entry.
    RunningApplication applicationOf(const ShellWindow& window) {
        auto key = keyOf(window);
        if (auto it = known.find(key); it != known.end()) {
            return it->second;
        }
        RunningApplication app;
        app.processIdentifier = window.pid > 0 ? static_cast<std::int32_t>(window.pid) : -1;
        app.executablePath = processExecutable(app.processIdentifier);
        app.appId = desktopEntryIdentifier(identityHints(window, app.executablePath), entries);
        // Bounded while nobody asks for the windows (which leaves only theirs).
        if (known.size() >= maxKnown) {
            known.clear();
        }
        known.emplace(std::move(key), app);
        return app;
    }

    // A failed call counts as nothing in focus and still marks the focus as known.
    std::optional<ShellWindow> readFocus() {
        auto reply = client->call(members::getFocus);
        focus = reply ? gnome_shell::readWindow(reply->get()) : std::nullopt;
        return *focus;
    }

    // Without a reply, the result is empty and the cache is left as it was.
    std::vector<RunningApplication> readRunning() {
        std::vector<RunningApplication> out;
        auto reply = client->call(members::getWindows);
        if (!reply) {
            return out;
        }
        sd_bus_message* message = reply->get();
        // The identities of windows that have gone are read afresh: a pid may be reused.
        std::map<Key, RunningApplication> seen;
        // The whole cache moves into `seen`, and only the entries of windows still listed come
        // back, so a reused pid with the same description is not mistaken for the process that has
        // gone.
        std::swap(seen, known);
        // If the array cannot be entered, the cache ends up empty and so does the result.
        if (sd_bus_message_enter_container(message, 'a', "(ssssu)") > 0) {
            while (auto window = gnome_shell::readWindow(message)) {
                if (auto it = seen.find(keyOf(*window)); it != seen.end()) {
                    known.insert(*it);
                }
                auto app = applicationOf(*window);
                // Windows without a pid are left out, and a process with several windows appears
                // once, with the identity of its first listed window.
                if (app.processIdentifier > 0 && !contains(out, app.processIdentifier)) {
                    out.push_back(std::move(app));
                }
            }
        }
        return out;
    }

    void focusMoved(const std::optional<ShellWindow>& window) {
        focus = window;
        if (!window) {
            // Nothing has the focus; whatever gets it next is an activation.
            lastActive.reset();
            return;
        }
        auto app = applicationOf(*window);
        // Refocusing the same application posts nothing.
        if (lastActive && sameApplication(*lastActive, app)) {
            return;
        }
        lastActive = app;
        activationArrival = reportedAt;
        observers.post(WorkspaceNotification::applicationActivated, app);
    }

    // When the extension stops answering, `now` is empty and every application known before is
    // posted as exited. Trace: pids {10, 20} before and {20, 30} now post 10 as exited and 30 as
    // launched.
    void windowsMoved() {
        auto now = client->answers() ? readRunning() : std::vector<RunningApplication>{};
        // settled calls this only while `running` holds a value, so value_or only matters if that
        // changes; it would then post nothing.
        const auto previous = std::exchange(running, now).value_or(now);
        for (const auto& app : previous) {
            if (!contains(now, app.processIdentifier)) {
                observers.post(WorkspaceNotification::applicationExited, app);
            }
        }
        for (const auto& app : now) {
            if (!contains(previous, app.processIdentifier)) {
                observers.post(WorkspaceNotification::applicationLaunched, app);
            }
        }
    }

    // Only records: the last focus signal of a dispatch wins, and a window that cannot be read
    // counts as nothing in focus.
    void signal(sd_bus_message* message) {
        using Client = gnome_shell::ShellExtensionClient;
        if (Client::is(message, members::focusChanged)) {
            reportedFocus = gnome_shell::readWindow(message);
            reportedAt = runtime.uptime();
        } else if (Client::is(message, members::windowsChanged)) {
            windowsChanged = true;
        }
    }

    void settled(bool answersChanged) {
        auto reported = std::exchange(reportedFocus, std::nullopt);
        const bool moved = std::exchange(windowsChanged, false) || answersChanged;
        // A change of answers overrides what the signals said: the focus is read again, or set to
        // none if the extension stopped answering, and the windows are read again.
        if (answersChanged) {
            logger().info("the shell's windows are %{public}s",
                          std::string(client->answers() ? "followed" : "not seen"));
            reportedAt = runtime.uptime();
            reported.emplace(client->answers() ? readFocus() : std::nullopt);
        }
        // Launches before the activation they may come with, as on X11.
        if (moved && running) {
            windowsMoved();
        }
        if (reported) {
            focusMoved(*reported);
        }
    }
};

// The client opens with a 2000 ms duration; its callbacks hold a plain pointer to the Impl, which
// owns the client and so outlives its callbacks.
std::expected<std::unique_ptr<GnomeShellWorkspace>, std::string> GnomeShellWorkspace::open(
    Runtime& runtime, DesktopEntryIndex entries, const std::string& busAddress) {
    auto client = gnome_shell::ShellExtensionClient::open(runtime, std::chrono::milliseconds(2000),
                                                          busAddress);
    if (!client) {
        return std::unexpected(client.error());
    }
    auto impl = std::make_unique<Impl>(runtime, std::move(entries));
    Impl* state = impl.get();
    state->client = std::move(*client);
    state->client->onSignal([state](sd_bus_message* message) { state->signal(message); });
    state->client->onSettled([state](bool answersChanged) { state->settled(answersChanged); });
    // Seeding lastActive keeps the application already in focus at opening from being announced by
    // the first focus report.
    if (state->client->answers()) {
        state->lastActive = [&]() -> std::optional<RunningApplication> {
            if (auto window = state->readFocus()) {
                return state->applicationOf(*window);
            }
            return std::nullopt;
        }();
    }
    logger().info("following the shell's windows through our extension (%{public}s)",
                  std::string(state->client->answers() ? "answers" : "does not answer yet"));
    return std::unique_ptr<GnomeShellWorkspace>(new GnomeShellWorkspace(std::move(impl)));
}

GnomeShellWorkspace::GnomeShellWorkspace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GnomeShellWorkspace::~GnomeShellWorkspace() = default;

bool GnomeShellWorkspace::extensionAnswers() const {
    return impl_->client->answers();
}

std::optional<RunningApplication> GnomeShellWorkspace::activeApplication() {
    if (!impl_->client->answers()) {
        return std::nullopt;
    }
    // The focus as last reported is used once known; before that, the extension is asked.
    const auto window = impl_->focus ? *impl_->focus : impl_->readFocus();
    if (!window) {
        return std::nullopt;
    }
    return impl_->applicationOf(*window);
}

// If the extension does not answer on the first call, nothing is stored and a later call tries
// again.
std::vector<RunningApplication> GnomeShellWorkspace::runningApplications() {
    if (!impl_->running) {
        if (!impl_->client->answers()) {
            return {};
        }
        // Followed from the first reading on.
        impl_->running = impl_->readRunning();
    }
    return *impl_->running;
}

Registration GnomeShellWorkspace::addObserver(WorkspaceNotification notification,
                                              Observer observer) {
    return impl_->observers.add(notification, std::move(observer));
}

std::optional<Seconds> GnomeShellWorkspace::activationArrivedAt() const {
    return impl_->activationArrival;
}

// Later windows are identified against the new entries; lastActive and the stored running list
// keep the identities they had.
void GnomeShellWorkspace::setDesktopEntries(DesktopEntryIndex entries) {
    impl_->entries = std::move(entries);
    impl_->known.clear();
}

}  // namespace tesvano::platform

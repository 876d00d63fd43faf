/*
 * Follows KWin's windows by loading a generated script into KWin over the session bus. The script
 * calls Added, Removed and Activated on an object exported on this process's own connection.
 * onReport accepts these calls only from the current owner of KWin's name and records them in
 * `windows` and `activeId`, with flags. The loop callback turns those flags into exited, launched
 * and activated notifications after each dispatch. A watcher on KWin's name sets kwinChanged, and
 * the loop then reloads the script with retries; each load forgets the windows it knew. Identities
 * are cached by window id and derived from class, desktop file name, pid (or the X11 window's pid
 * through a lookup) and executable.
 */
#include "Platform/Workspace/KWin/KWinWorkspace.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include <unistd.h>

#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"
#include "Platform/Runtime/Retry.h"
#include "Platform/Workspace/X11Support.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("KWinWorkspace");
    return log;
}

// Where the script reports; on our own connection, whose unique name the script is given.
constexpr const char* kReportPath = "/com/quorvel/Tesvano/KWinWindows";
constexpr const char* kReportInterface = "com.quorvel.Tesvano.KWinWindows";
constexpr const char* kKWinService = "org.kde.KWin";
constexpr dbus::Object kScripting{kKWinService, "/Scripting", "org.kde.kwin.Scripting"};
// A window reported; KWin sends every number the script passes as an integer.
constexpr const char* kWindowSignature = "ssssii";
// The pauses before each new attempt to load the script into a KWin that holds its name.
constexpr Seconds kScriptRetries[] = {Seconds(0.1), Seconds(0.2), Seconds(0.5), Seconds(1),
                                      Seconds(2),   Seconds(5),   Seconds(10)};
// Far more windows than a desktop has: a client that floods us is not followed further.
constexpr std::size_t kMaxWindows = 4096;

// The name is placed inside a quoted string of the generated script, so only these characters and
// fewer than 256 of them are accepted; a unique name such as ":1.42" passes.
bool isPlainBusName(const std::string& name) {
    return !name.empty() && name.size() < 256 && std::ranges::all_of(name, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == ':' || c == '.' || c == '_' || c == '-';
    });
}

// The pid in the file name keeps two running copies from writing the same file; the temp directory
// is used when XDG_RUNTIME_DIR is unset or empty.
std::filesystem::path scriptPath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtimeDir && *runtimeDir ? runtimeDir : std::filesystem::temp_directory_path();
    return folder / ("tesvano-kwin-windows-" + std::to_string(::getpid()) + ".js");
}

}  // namespace

WindowIdentityHints identityHints(const KWinWindow& window,
                                  std::optional<std::string> executablePath) {
    auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    WindowIdentityHints hints;
    hints.wmClassName = given(window.resourceClass);
    hints.wmClassInstance = given(window.resourceName);
    hints.executablePath = std::move(executablePath);
    // For X11 windows the desktop file name goes through desktopFileId's trimming and is returned
    // even when it is not installed; for Wayland windows it must name an installed entry exactly
    // or it is dropped.
    if (window.x11Window != 0) {
        hints.kdeDesktopFile = given(window.desktopFileName);
    } else {
        // A Wayland app id names an application only where an entry of that name is installed;
        // other windows are known by their program, as on X11.
        hints.gtkApplicationID = given(window.desktopFileName);
    }
    return hints;
}

// The script reports every existing window as Added and then the active one as Activated; a
// missing window is sent as four empty strings and two zeros. `| 0` turns pid and window id into
// 32-bit integers.
std::string KWinWorkspace::scriptText(const std::string& uniqueName) {
    std::string text = R"(// Tells Tesvano which window is active and which windows there are.
var service = "@SERVICE@";
function send(method, c) {
    if (!c) {
        callDBus(service, "@PATH@", "@INTERFACE@", method, "", "", "", "", 0, 0);
        return;
    }
    callDBus(service, "@PATH@", "@INTERFACE@", method, String(c.internalId),
             String(c.resourceClass || ""), String(c.resourceName || ""),
             String(c.desktopFileName || ""), c.pid > 0 ? c.pid | 0 : 0,
             c.windowId > 0 ? c.windowId | 0 : 0);
}
workspace.clientAdded.connect(function (c) { send("Added", c); });
workspace.clientRemoved.connect(function (c) { send("Removed", c); });
workspace.clientActivated.connect(function (c) { send("Activated", c); });
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
    send("Added", clients[i]);
}
send("Activated", workspace.activeClient);
)";
    auto replace = [&text](std::string_view key, std::string_view value) {
        // The search goes on after the inserted value, so a value that contains a placeholder is
        // not expanded again; every occurrence of each placeholder is replaced.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), value);
            at += value.size();
        }
    };
    replace("@SERVICE@", uniqueName);
    replace("@PATH@", kReportPath);
    replace("@INTERFACE@", kReportInterface);
    return text;
}

struct KWinWorkspace::Impl {
    Runtime& runtime;
    DesktopEntryIndex entries;
    X11ProcessLookup x11Process;
    dbus::Connection bus;
    dbus::Slot object;
    // Its callback only sets a flag; the loop callback acts on it once the dispatch is over.
    dbus::NameWatcher kwin{kKWinService, [this](const std::string&) { kwinChanged = true; }};
    std::optional<dbus::BusLoop> loop;
    std::filesystem::path scriptFile = scriptPath();
    bool scriptLoaded = false;
    // A load was sent: KWin may run the script before we hear of it.
    bool scriptSent = false;
    // KWin takes its name on the bus a moment before it serves its scripting object.
    std::optional<Retry> scriptLoading;
    // The calls of the attempt in flight: unload, load, run.
    dbus::Slot unloading;
    dbus::Slot loading;
    dbus::Slot runCall;

    // The windows KWin reported, by its id, and what each says of its application.
    std::map<std::string, KWinWindow, std::less<>> windows;
    std::map<std::string, RunningApplication, std::less<>> applications;
    std::optional<std::string> activeId;
    std::optional<RunningApplication> lastActive;
    std::vector<RunningApplication> lastRunning;
    std::optional<Seconds> activationArrival;
    // The pending timer that clears lastActive once a report of no active window lasts.
    Registration noWindow;
    WorkspaceObserverList observers;
    // What the calls of one dispatch said, acted on once the bus is done with them.
    bool kwinChanged = false;
    bool activationPending = false;
    bool windowsChanged = false;
    // The loop callback takes a weak_ptr to this; it expires when the Impl is destroyed, even
    // while observers are being told.
    std::shared_ptr<int> token = std::make_shared<int>(0);

    Impl(Runtime& r, DesktopEntryIndex e, X11ProcessLookup x, dbus::Connection b)
        : runtime(r), entries(std::move(e)), x11Process(std::move(x)), bus(std::move(b)) {}

    // In-flight calls are dropped first so no reply reaches a destroyed Impl; the synchronous
    // unload follows, and an error removing the file is ignored.
    ~Impl() {
        stopLoading();
        unloadScript();
        std::error_code ec;
        std::filesystem::remove(scriptFile, ec);
    }

    // An unknown id gives a default RunningApplication that is not cached. A window without a pid
    // but with an X11 id is looked up through the X server, which may still give -1.
    RunningApplication applicationOf(const std::string& id) {
        if (auto it = applications.find(id); it != applications.end()) {
            return it->second;
        }
        const auto window = windows.find(id);
        if (window == windows.end()) {
            return {};
        }
        RunningApplication app;
        app.processIdentifier = window->second.pid > 0 ? window->second.pid : -1;
        if (app.processIdentifier <= 0 && window->second.x11Window != 0 && x11Process) {
            app.processIdentifier = x11Process(window->second.x11Window);
        }
        app.executablePath = processExecutable(app.processIdentifier);
        app.appId =
            desktopEntryIdentifier(identityHints(window->second, app.executablePath), entries);
        applications.emplace(id, app);
        return app;
    }

    std::vector<RunningApplication> running() {
        std::vector<RunningApplication> out;
        // Windows are visited in id order, so when a process has several windows, the first one's
        // identity stands for it; windows without a pid are left out.
        for (const auto& [id, window] : windows) {
            auto app = applicationOf(id);
            if (app.processIdentifier > 0 &&
                std::ranges::find(out, app.processIdentifier,
                                  &RunningApplication::processIdentifier) == out.end()) {
                out.push_back(std::move(app));
            }
        }
        return out;
    }

    std::optional<RunningApplication> active() {
        // An active window that has been removed counts as none.
        if (!activeId || !windows.contains(*activeId)) {
            return std::nullopt;
        }
        return applicationOf(*activeId);
    }

    // Loads the script into the KWin on the bus, replacing one of the same name (left by a
    // copy of the program that ended without unloading it), without waiting: unload, load and
    // run are sent in order, and `done` is told whether KWin runs it.
    void loadScript(const Retry::Done& done) {
        // Forgetting the windows and setting windowsChanged makes the next loop pass report every
        // application known before as exited; those the new script reports again are then posted
        // as launched.
        scriptLoaded = false;
        windows.clear();
        applications.clear();
        activeId.reset();
        windowsChanged = true;
        unloading.reset();
        loading.reset();
        runCall.reset();
        const char* unique = nullptr;
        // Fails at once without KWin on the bus, a ready loop, or a unique name that passes
        // isPlainBusName.
        if (kwin.owner().empty() || !loop || !loop->ready() ||
            sd_bus_get_unique_name(bus.get(), &unique) < 0 || !isPlainBusName(unique)) {
            done(false);
            return;
        }
        {
            std::ofstream out(scriptFile, std::ios::trunc);
            out << scriptText(unique);
            if (!out.flush()) {
                logger().error("cannot write KWin's script to %{public}s", scriptFile.string());
                done(false);
                return;
            }
        }
        // The unload's answer is ignored: there may be no old script to unload. The load is sent
        // only once the unload was queued.
        int r = bus.callAsync(
            &unloading, kScripting, dbus::Method{"unloadScript", "s", "b"},
            [](std::expected<sd_bus_message*, dbus::CallError>) {}, scriptName);
        if (r >= 0) {
            r = bus.callAsync(
                &loading, kScripting, dbus::Method{"loadScript", "ss", "i"},
                [this, done](std::expected<sd_bus_message*, dbus::CallError> loaded) {
                    std::int32_t id = -1;
                    // KWin answers with the script's id; a negative id or an unreadable answer
                    // counts as refused.
                    if (!loaded || sd_bus_message_read(*loaded, "i", &id) < 0 || id < 0) {
                        logger().info("KWin does not load our script: %{public}s",
                                      loaded ? std::string("refused") : loaded.error().message);
                        done(false);
                        return;
                    }
                    run(id, done);
                },
                scriptFile.c_str(), scriptName);
        }
        // Once any call was queued, the flag stays set, so unloadScript asks KWin to unload even
        // if no answer ever came.
        scriptSent = scriptSent || r >= 0;
        if (r < 0) {
            done(false);
        }
    }

    // Trace: id 3 gives the path "/3". done(true) comes only after KWin answered the run call,
    // which is also when scriptLoaded is set.
    void run(std::int32_t id, const Retry::Done& done) {
        // KWin 5.27 serves each loaded script at /<id>.
        // Appended rather than concatenated: GCC 12 at -O3 sees an overlap in `"/" + string`.
        std::string path(1, '/');
        path += std::to_string(id);
        const int r = bus.callAsync(
            &runCall, dbus::Object{kKWinService, path.c_str(), "org.kde.kwin.Script"},
            dbus::Method{"run"},
            [this, path, done](std::expected<sd_bus_message*, dbus::CallError> ran) {
                if (!ran) {
                    logger().error("KWin does not run our script: %{public}s", ran.error().message);
                    done(false);
                    return;
                }
                scriptLoaded = true;
                logger().info("KWin runs our window script as %{public}s", path);
                done(true);
            });
        if (r < 0) {
            done(false);
        }
    }

    // Dropping the slots means answers to calls still in flight reach no callback; dropping the
    // Retry stops further attempts.
    void stopLoading() {
        unloading.reset();
        loading.reset();
        runCall.reset();
        scriptLoading.reset();
    }

    // Loads the script into the KWin that now holds its name, trying again for a while when
    // it does not take it yet; forgets KWin's windows when none does.
    void followKWin() {
        // loadScript is still called so that the windows of a KWin that left are forgotten; its
        // outcome does not matter here.
        if (kwin.owner().empty()) {
            logger().notice("KWin is not on the session bus; waiting for it");
            loadScript([](bool) {});
            return;
        }
        // emplace replaces any earlier Retry, so only one series of attempts runs; after the last
        // pause it logs the failure, and success needs no action.
        scriptLoading.emplace(
            runtime, std::vector<Seconds>(std::begin(kScriptRetries), std::end(kScriptRetries)),
            [this](Retry::Done done) { loadScript(done); }, [] {},
            [] {
                logger().error("KWin does not run our window script; windows are not followed");
            });
        scriptLoading->start();
    }

    // Blocks until KWin answers; asked only when a script may be loaded, and the answer is
    // ignored.
    void unloadScript() {
        if ((scriptLoaded || scriptSent) && bus.isReady()) {
            (void)bus.call(kScripting, dbus::Method{"unloadScript", "s", "b"}, scriptName);
        }
        scriptLoaded = false;
        scriptSent = false;
    }

    static std::optional<KWinWindow> readWindow(sd_bus_message* message) {
        const char* id = nullptr;
        const char* resourceClass = nullptr;
        const char* resourceName = nullptr;
        const char* desktopFile = nullptr;
        std::int32_t pid = 0;
        std::int32_t window = 0;
        if (sd_bus_message_read(message, kWindowSignature, &id, &resourceClass, &resourceName,
                                &desktopFile, &pid, &window) < 0) {
            return std::nullopt;
        }
        // The script sends the X11 id through `| 0`, so ids above 2^31-1 arrive negative; the cast
        // back to unsigned restores their bits.
        return KWinWindow{id,          resourceClass, resourceName,
                          desktopFile, pid,           static_cast<std::uint32_t>(window)};
    }

    void windowReported(const char* member, KWinWindow window) {
        const std::string_view what(member);
        if (what == "Removed") {
            // Only a window that was known counts as a change.
            windowsChanged = windows.erase(window.internalId) > 0 || windowsChanged;
            applications.erase(window.internalId);
            return;
        }
        if (what != "Added" && what != "Activated") {
            return;
        }
        // An empty id stands for no window; only Activated gives it meaning.
        if (window.internalId.empty()) {
            if (what == "Activated") {
                // Every activation is told as none first: only a lasting none is news.
                activeId.reset();
                // If no activation cancels the timer within noWindowSettle, lastActive is cleared,
                // so the next activation is announced even if it is the same application; a quick
                // A, none, A sequence does not announce A again.
                noWindow = runtime.after(noWindowSettle, [this] {
                    noWindow.detach();
                    lastActive.reset();
                });
            }
            return;
        }
        auto known = windows.find(window.internalId);
        if (known == windows.end()) {
            // Windows beyond the cap are dropped; an activation of one still sets activeId, but
            // active() then gives none because the window is unknown.
            if (windows.size() >= kMaxWindows) {
                return;
            }
            windowsChanged = true;
            known = windows.emplace(window.internalId, window).first;
        } else if (known->second != window) {
            // A window that gave itself another app id or class after it was mapped.
            known->second = window;
            applications.erase(window.internalId);
            windowsChanged = true;
        }
        // The activation is acted on by the loop callback, but stamped with the time the report
        // came.
        if (what == "Activated") {
            noWindow.cancel();
            activeId = window.internalId;
            activationPending = true;
            activationArrival = runtime.uptime();
        }
    }

    static int onReport(sd_bus_message* message, void* data, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(data);
        // Returning 0 leaves calls to other interfaces to sd-bus.
        if (sd_bus_message_is_method_call(message, kReportInterface, nullptr) <= 0) {
            return 0;
        }
        const char* sender = sd_bus_message_get_sender(message);
        // Only the current owner of KWin's name may report, so a script left in a KWin that has
        // since been replaced is not heard.
        if (!sender || self->kwin.owner() != sender) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin reports here");
        }
        if (sd_bus_message_has_signature(message, kWindowSignature) <= 0) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unexpected arguments");
        }
        if (auto window = readWindow(message)) {
            self->windowReported(sd_bus_message_get_member(message), std::move(*window));
        }
        // The reply is sent even when the message could not be read.
        return sd_bus_reply_method_return(message, "");
    }

    // Run by the bus loop as its attach step: the report object is exported before the name is
    // watched, and the first error stops there.
    int attach() {
        int r = sd_bus_add_object(bus.get(), object.out(), kReportPath, &Impl::onReport, this);
        if (r >= 0) {
            r = kwin.start(bus);
        }
        // The script is loaded once the bus has said who holds KWin's name.
        kwinChanged = false;
        return r;
    }

    static bool sameApplication(const RunningApplication& a, const RunningApplication& b) {
        if (a.processIdentifier > 0 || b.processIdentifier > 0) {
            return a.processIdentifier == b.processIdentifier;
        }
        return a == b;
    }
};

// The workspace exists before the loop, so the loop callback can reach the Impl through the
// workspace; after each dispatch the callback follows KWin when its name changed, and then posts
// exits, launches and the activation, in that order.
std::expected<std::unique_ptr<KWinWorkspace>, std::string> KWinWorkspace::open(
    Runtime& runtime, DesktopEntryIndex entries, X11ProcessLookup x11Process,
    const std::string& busAddress) {
    auto bus = dbus::Connection::open(busAddress);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    auto impl =
        std::make_unique<Impl>(runtime, std::move(entries), std::move(x11Process), std::move(*bus));
    Impl* state = impl.get();
    std::unique_ptr<KWinWorkspace> workspace(new KWinWorkspace(std::move(impl)));
    KWinWorkspace* self = workspace.get();
    state->loop.emplace(
        runtime, state->bus,
        [self](int) {
            Impl& s = *self->impl_;
            if (std::exchange(s.kwinChanged, false)) {
                s.followKWin();
            }
            std::optional<RunningApplication> activated;
            if (std::exchange(s.activationPending, false)) {
                // Nothing is posted when the active window is unknown or belongs to the last
                // announced application, and lastActive then stays as it was.
                if (auto app = s.active();
                    app && !(s.lastActive && Impl::sameApplication(*s.lastActive, *app))) {
                    s.lastActive = app;
                    activated = std::move(app);
                }
            }
            std::vector<RunningApplication> exited;
            std::vector<RunningApplication> launched;
            // Trace: pids {10, 20} before and {20, 30} now give 10 as exited and 30 as launched.
            if (std::exchange(s.windowsChanged, false)) {
                auto now = s.running();
                auto contains = [](const std::vector<RunningApplication>& list, std::int32_t pid) {
                    return std::ranges::find(list, pid, &RunningApplication::processIdentifier) !=
                           list.end();
                };
                for (const auto& app : s.lastRunning) {
                    if (!contains(now, app.processIdentifier)) {
                        exited.push_back(app);
                    }
                }
                for (const auto& app : now) {
                    if (!contains(s.lastRunning, app.processIdentifier)) {
                        launched.push_back(app);
                    }
                }
                s.lastRunning = std::move(now);
            }
            // Observers may end the workspace: each is told only while it lives.
            const std::weak_ptr<int> alive = s.token;
            auto post = [&alive, self](WorkspaceNotification notification,
                                       const RunningApplication& app) {
                if (!alive.expired()) {
                    // Goes through self->impl_ rather than `s`, which would no longer be valid
                    // once the workspace ended.
                    self->impl_->observers.post(notification, app);
                }
            };
            for (const auto& app : exited) {
                post(WorkspaceNotification::applicationExited, app);
            }
            for (const auto& app : launched) {
                post(WorkspaceNotification::applicationLaunched, app);
            }
            if (activated) {
                post(WorkspaceNotification::applicationActivated, *activated);
            }
        },
        [state] { return state->attach(); });
    return workspace;
}

KWinWorkspace::KWinWorkspace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KWinWorkspace::~KWinWorkspace() = default;

std::optional<RunningApplication> KWinWorkspace::activeApplication() {
    return impl_->active();
}

// KWin reports focus and activation as one, so both give the same answer.
std::optional<RunningApplication> KWinWorkspace::focusedApplication() {
    return impl_->active();
}

std::vector<RunningApplication> KWinWorkspace::runningApplications() {
    return impl_->running();
}

Registration KWinWorkspace::addObserver(WorkspaceNotification notification, Observer observer) {
    return impl_->observers.add(notification, std::move(observer));
}

std::optional<Seconds> KWinWorkspace::activationArrivedAt() const {
    return impl_->activationArrival;
}

void KWinWorkspace::setDesktopEntries(DesktopEntryIndex entries) {
    impl_->entries = std::move(entries);
    // Later windows are identified against the new entries; lastRunning and lastActive keep their
    // old identities.
    impl_->applications.clear();
}

KWinWorkspace::X11ProcessLookup xwaylandProcessLookup() {
    // A connection of its own for each question, held no longer: Xwayland ends and starts
    // again with KWin, and Xlib ends a program whose connection breaks.
    return [](std::uint32_t window) -> std::int32_t {
        // A window's pid is -1 when no display can be opened or the server offers no client ids.
        auto display = x11::openDisplay({});
        if (!display) {
            logger().info("the process of an X11 window stays unknown: %{public}s",
                          display.error());
            return -1;
        }
        const std::int32_t pid = x11::hasClientIds(*display)
                                     ? x11::clientPid(*display, static_cast<Window>(window))
                                     : -1;
        x11::closeDisplay(*display);
        return pid;
    };
}

}  // namespace tesvano::platform

/*
 * Follows the applications of an X session through its EWMH root-window properties: which run,
 * which is active and which holds the keyboard focus. open connects, interns the atoms, checks the
 * X-Resource version, asks for root property changes, takes a first snapshot without announcing
 * it, and watches the connection's descriptor. drain then turns _NET_CLIENT_LIST changes into
 * launched and exited notifications and _NET_ACTIVE_WINDOW changes into activations. Each window's
 * application is worked out once and cached until the window leaves the client list. The public
 * queries talk to the server and then schedule a drain, since their replies can pull events into
 * Xlib's queue out of the descriptor watch's sight.
 */
#include "Platform/Workspace/X11Workspace.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <map>
#include <utility>

#include "Platform/Log/Log.h"
#include "Platform/Workspace/ApplicationIdentity.h"
#include "Platform/Workspace/X11Support.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("workspace");
    return log;
}

}  // namespace

// Owns the display connection; the atoms are interned once in open and compared with every event
// after that.
struct X11Workspace::Impl {
    Runtime& runtime;
    DesktopEntryIndex entries;
    Display* display = nullptr;
    Window root = 0;
    bool hasXRes = false;
    Atom activeWindowAtom = 0;
    Atom clientListAtom = 0;
    Atom wmPidAtom = 0;
    Atom gtkApplicationIDAtom = 0;
    Atom kdeDesktopFileAtom = 0;
    Atom utf8StringAtom = 0;
    Atom windowAtom = 0;

    WorkspaceObserverList observers;
    Registration fdWatch;
    // Active while a zero-delay drain is scheduled, so drainQueuedSoon keeps at most one pending.
    Registration pendingDrain;
    // What each known window says about its application; windows leave with the client list.
    std::map<Window, RunningApplication> windowApplications;
    // The application last announced as activated; focus moving between windows of the same
    // process is compared against it and posts nothing.
    std::optional<RunningApplication> lastActive;
    // The active window as of the last read. Every change of it is announced to us, so it is
    // read again only when such an announcement has arrived since: the lock asks for the
    // active application on every activation, and a round trip costs more than the rest.
    std::optional<std::optional<Window>> knownActiveWindow;
    // The running list as of the previous client-list change; clientListChanged compares the new
    // list with it by pid.
    std::vector<RunningApplication> lastRunning;

    Impl(Runtime& r, DesktopEntryIndex e) : runtime(r), entries(std::move(e)) {}

    // When the events being drained woke us, and when the latest activation's did.
    Seconds wokeAt{0};
    // Set to the wokeAt of the drain that posted the latest activation; empty until one is posted.
    std::optional<Seconds> activationArrival;

    // The watches are cancelled before the display closes, so no callback runs on a closed
    // connection.
    ~Impl() {
        fdWatch.cancel();
        pendingDrain.cancel();
        x11::closeDisplay(display);
    }

    std::vector<unsigned long> property32(Window window, Atom property, Atom type) {
        return x11::property32(display, window, property, type);
    }

    std::optional<std::string> utf8Property(Window window, Atom property) {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> value;
        // Length is in 32-bit units: 1024 of them allow 4096 bytes, and a longer value is cut
        // there.
        if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8StringAtom,
                               &actualType, &actualFormat, &count, &remaining, &data) == Success &&
            data && actualType == utf8StringAtom && actualFormat == 8 && count > 0) {
            // For format 8, count is in bytes and the string takes that length, so no terminator
            // is needed.
            value.emplace(reinterpret_cast<const char*>(data), count);
        }
        if (data) {
            XFree(data);
        }
        return value;
    }

    std::int32_t processOf(Window window) {
        // _NET_WM_PID comes first; X-Resource is asked only when that gives no positive pid.
        if (auto pid = x11::windowPidProperty(display, window, wmPidAtom); pid > 0) {
            return pid;
        }
        if (!hasXRes) {
            return -1;
        }
        // The process of the client that made the window; known for local clients only.
        XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        std::int32_t pid = -1;
        if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
            for (long i = 0; i < count && pid <= 0; ++i) {
                pid = static_cast<std::int32_t>(XResGetClientPid(&values[i]));
            }
            XResClientIdsDestroy(count, values);
        }
        return pid > 0 ? pid : -1;
    }

    RunningApplication applicationOf(Window window) {
        // A window's answer is worked out once and kept while it stays in the client list.
        if (auto it = windowApplications.find(window); it != windowApplications.end()) {
            return it->second;
        }
        WindowIdentityHints hints;
        hints.gtkApplicationID = utf8Property(window, gtkApplicationIDAtom);
        hints.kdeDesktopFile = utf8Property(window, kdeDesktopFileAtom);
        XClassHint classHint{nullptr, nullptr};
        // XGetClassHint allocates both strings; each is copied and then freed.
        if (XGetClassHint(display, window, &classHint) != 0) {
            if (classHint.res_name) {
                hints.wmClassInstance = classHint.res_name;
                XFree(classHint.res_name);
            }
            if (classHint.res_class) {
                hints.wmClassName = classHint.res_class;
                XFree(classHint.res_class);
            }
        }
        RunningApplication app;
        app.processIdentifier = processOf(window);
        app.executablePath = executableOfProcess(app.processIdentifier);
        hints.executablePath = app.executablePath;
        app.appId = desktopEntryIdentifier(hints, entries);
        // Stored even when the pid is -1, so such a window is not asked again; readRunning leaves
        // it out.
        windowApplications.emplace(window, app);
        return app;
    }

    std::optional<Window> readActiveWindow() {
        auto windows = property32(root, activeWindowAtom, windowAtom);
        std::optional<Window> window;
        // A value of 0 means no active window and is reported as none.
        if (!windows.empty() && windows.front() != 0) {
            window = static_cast<Window>(windows.front());
        }
        // Kept even when empty, which tells "no active window" apart from "never read".
        knownActiveWindow = window;
        return window;
    }

    // Whether a change of the active window has arrived and waits to be drained; reads what
    // the server has sent, without waiting and without a round trip.
    bool activeWindowChangePending() {
        // QueuedAfterReading reads what has already arrived without blocking; zero means no event
        // waits at all.
        if (XEventsQueued(display, QueuedAfterReading) == 0) {
            return false;
        }
        struct Scan {
            Window root;
            Atom atom;
            bool found;
        } scan{root, activeWindowAtom, false};
        XEvent unused;
        // The predicate never matches, so nothing leaves the queue.
        XCheckIfEvent(
            display, &unused,
            [](Display*, XEvent* event, XPointer arg) -> Bool {
                auto* s = reinterpret_cast<Scan*>(arg);
                s->found = s->found ||
                           (event->type == PropertyNotify && event->xproperty.window == s->root &&
                            event->xproperty.atom == s->atom);
                return False;
            },
            reinterpret_cast<XPointer>(&scan));
        return scan.found;
    }

    std::optional<Window> activeWindow() {
        // The cached window serves only once it has been read and while no root _NET_ACTIVE_WINDOW
        // change waits in the queue.
        if (knownActiveWindow && !activeWindowChangePending()) {
            return *knownActiveWindow;
        }
        return readActiveWindow();
    }

    // The managed window that holds the keyboard focus or contains the window that does;
    // none when the focus is on no such window (the root, a panel, a menu of the desktop).
    std::optional<Window> focusedClient() {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        // PointerRoot focus goes to whatever window is under the pointer, so it names no window to
        // look up.
        if (focus == None || focus == PointerRoot) {
            return std::nullopt;
        }
        const auto clients = clientList();
        // Climbs from the focus window through its parents until a window in the client list or
        // the root; e.g. focus on a child window of a listed client ends at that client one step
        // up.
        for (Window window = focus; window != None && window != root;) {
            if (std::ranges::find(clients, window) != clients.end()) {
                return window;
            }
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            // XQueryTree returns 0 on failure; errors on this connection are recorded rather than
            // fatal.
            if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) {
                return std::nullopt;  // gone meanwhile
            }
            if (children) {
                XFree(children);
            }
            window = parent;
        }
        return std::nullopt;
    }

    std::vector<Window> clientList() {
        auto values = property32(root, clientListAtom, windowAtom);
        return {values.begin(), values.end()};
    }

    std::vector<RunningApplication> readRunning() {
        const auto windows = clientList();
        // Forget windows that have left, so a reused window id is read afresh.
        std::erase_if(windowApplications, [&](const auto& item) {
            return std::ranges::find(windows, item.first) == windows.end();
        });
        std::vector<RunningApplication> running;
        for (auto window : windows) {
            auto app = applicationOf(window);
            // Windows with no known process are left out, since the list is keyed by pid.
            if (app.processIdentifier <= 0) {
                continue;
            }
            // One entry per process: a process with three windows shows once, with the identity of
            // its first window in the client list.
            if (std::ranges::find(running, app.processIdentifier,
                                  &RunningApplication::processIdentifier) == running.end()) {
                running.push_back(std::move(app));
            }
        }
        return running;
    }

    std::optional<RunningApplication> applicationOf(const std::optional<Window>& window) {
        if (!window) {
            return std::nullopt;
        }
        return applicationOf(*window);
    }

    static bool sameApplication(const RunningApplication& a, const RunningApplication& b) {
        // When either side has a pid, the pids decide: pid 42 against -1 counts as different. Only
        // when both lack one is the whole record compared.
        if (a.processIdentifier > 0 || b.processIdentifier > 0) {
            return a.processIdentifier == b.processIdentifier;
        }
        return a == b;
    }

    void activeWindowChanged() {
        // Announced by the event being handled: read it afresh.
        auto app = applicationOf(readActiveWindow());
        if (!app) {
            // Nothing has the focus; whatever gets it next is an activation.
            lastActive.reset();
            return;
        }
        // Another window of the same application becoming active posts nothing.
        if (lastActive && sameApplication(*lastActive, *app)) {
            return;
        }
        lastActive = app;
        // Dated by the drain's wake-up, not by the moment it is handled, so a slow drain does not
        // make the activation look later.
        activationArrival = wokeAt;
        observers.post(WorkspaceNotification::applicationActivated, *app);
    }

    void clientListChanged() {
        auto running = readRunning();
        auto contains = [](const std::vector<RunningApplication>& list, std::int32_t pid) {
            return std::ranges::find(list, pid, &RunningApplication::processIdentifier) !=
                   list.end();
        };
        // Exits are posted before launches, both matched by pid alone, so a process that keeps its
        // pid is never posted twice.
        auto previous = std::exchange(lastRunning, running);
        for (const auto& app : previous) {
            if (!contains(running, app.processIdentifier)) {
                observers.post(WorkspaceNotification::applicationExited, app);
            }
        }
        for (const auto& app : running) {
            if (!contains(previous, app.processIdentifier)) {
                observers.post(WorkspaceNotification::applicationLaunched, app);
            }
        }
    }

    void drain() {
        // Read once per drain, so every activation handled in this pass gets the same time.
        wokeAt = runtime.uptime();
        // XPending flushes and reads the socket, so events that arrive during the loop are handled
        // in this pass too.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != PropertyNotify || event.xproperty.window != root) {
                continue;
            }
            if (event.xproperty.atom == clientListAtom) {
                clientListChanged();
            } else if (event.xproperty.atom == activeWindowAtom) {
                activeWindowChanged();
            }
        }
    }

    // A reply read during a request may have pulled events into Xlib's queue, where the fd
    // watch would not see them; hand them to the main loop.
    void drainQueuedSoon() {
        // QueuedAlready counts only what Xlib has queued, without reading the socket.
        if (XEventsQueued(display, QueuedAlready) > 0 && !pendingDrain.active()) {
            pendingDrain = runtime.after(Seconds(0), [this] {
                // Detached before draining, so pendingDrain is no longer active and a query made
                // by an observer during drain can schedule another.
                pendingDrain.detach();
                drain();
            });
        }
    }
};

std::expected<std::unique_ptr<X11Workspace>, std::string> X11Workspace::open(
    Runtime& runtime, DesktopEntryIndex entries, const std::string& displayName) {
    auto impl = std::make_unique<Impl>(runtime, std::move(entries));
    auto opened = x11::openDisplay(displayName);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    impl->display = *opened;

    Display* display = impl->display;
    impl->root = XDefaultRootWindow(display);
    impl->activeWindowAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    impl->clientListAtom = XInternAtom(display, "_NET_CLIENT_LIST", False);
    impl->wmPidAtom = XInternAtom(display, "_NET_WM_PID", False);
    impl->gtkApplicationIDAtom = XInternAtom(display, "_GTK_APPLICATION_ID", False);
    impl->kdeDesktopFileAtom = XInternAtom(display, "_KDE_NET_WM_DESKTOP_FILE", False);
    impl->utf8StringAtom = XInternAtom(display, "UTF8_STRING", False);
    impl->windowAtom = XInternAtom(display, "WINDOW", False);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    impl->hasXRes = XResQueryExtension(display, &eventBase, &errorBase) != 0 &&
                    XResQueryVersion(display, &major, &minor) != 0 &&
                    (major > 1 || (major == 1 && minor >= 2));
    // Only root property changes are asked for; the clients' own windows are read on demand and
    // not watched.
    XSelectInput(display, impl->root, PropertyChangeMask);

    // The first snapshot posts nothing, so windows already open are not announced as launched.
    impl->lastRunning = impl->readRunning();
    // Likewise the first active application sets lastActive without an activation being posted.
    impl->lastActive = impl->applicationOf(impl->readActiveWindow());
    Impl* raw = impl.get();
    // The Impl object stays at the same address when its unique_ptr moves into the workspace, so
    // the captured pointer stays valid for the watch's life.
    impl->fdWatch = runtime.watchReadable(XConnectionNumber(display), [raw] { raw->drain(); });
    // The reads above may already have queued events that the descriptor watch will not report.
    raw->drainQueuedSoon();
    logger().debug("Following the X display; desktop entries: %d",
                   static_cast<int>(raw->entries.entries().size()));
    return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(impl)));
}

X11Workspace::X11Workspace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Workspace::~X11Workspace() = default;

std::optional<RunningApplication> X11Workspace::activeApplication() {
    // activeWindow may answer from the cache; applicationOf queries the server only for a window
    // not seen before.
    auto app = impl_->applicationOf(impl_->activeWindow());
    impl_->drainQueuedSoon();
    return app;
}

std::optional<RunningApplication> X11Workspace::focusedApplication() {
    auto app = impl_->applicationOf(impl_->focusedClient());
    impl_->drainQueuedSoon();
    return app;
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
    auto running = impl_->readRunning();
    impl_->drainQueuedSoon();
    return running;
}

void X11Workspace::setDesktopEntries(DesktopEntryIndex entries) {
    // Only windows resolved after this use the new index; windows already cached keep their
    // identities.
    impl_->entries = std::move(entries);
}

std::optional<Seconds> X11Workspace::activationArrivedAt() const {
    return impl_->activationArrival;
}

Registration X11Workspace::addObserver(WorkspaceNotification notification, Observer observer) {
    return impl_->observers.add(notification, std::move(observer));
}

}  // namespace tesvano::platform

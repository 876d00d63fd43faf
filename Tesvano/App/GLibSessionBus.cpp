#include "Tesvano/App/GLibSessionBus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Log/Log.h"
#include "Platform/Runtime/Retry.h"

namespace tesvano {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("SessionBus");
    return logger;
}

// While there is no bus (it restarts), or another holder keeps the closed connection alive so
// that GLib still hands that one out, it is asked again; each ask costs next to nothing.
const std::vector<platform::Seconds> askAgainAfter{platform::Seconds(0.5), platform::Seconds(1),
                                                   platform::Seconds(2), platform::Seconds(5),
                                                   platform::Seconds(10)};

}  // namespace

struct GLibSessionBus::State {
    explicit State(platform::Runtime& r) : runtime(r) {}
    ~State() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        release();
    }

    void release() {
        if (connection != nullptr) {
            g_signal_handler_disconnect(connection, closedHandler);
            g_object_unref(connection);
            connection = nullptr;
        }
    }

    // Asks GLib for its connection until it hands out an open one.
    void follow() {
        const std::weak_ptr<State> weak = self;
        retry.emplace(
            runtime, askAgainAfter, platform::Retry::Forever{},
            [weak](platform::Retry::Done done) {
                if (auto state = weak.lock()) {
                    state->ask(std::move(done));
                }
            },
            [] {});
        retry->start();
    }

    // GLib looks the bus's address up before it starts, in the caller's thread; where the
    // session names none, that starts a bus for the display and waits for it. Asked from a
    // thread of its own, which has no context of its own, the answer comes to GLib's default
    // context: the main loop.
    void ask(platform::Retry::Done done) {
        auto* asked = new Asked{self, std::move(done)};
        GCancellable* stop = G_CANCELLABLE(g_object_ref(cancellable));
        std::thread([asked, stop] {
            g_bus_get(G_BUS_TYPE_SESSION, stop, &State::answered, asked);
            g_object_unref(stop);
        }).detach();
    }

    struct Asked {
        std::weak_ptr<State> state;
        platform::Retry::Done done;
    };

    static void answered(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        GDBusConnection* offered = g_bus_get_finish(result, &error);
        g_clear_error(&error);
        auto state = asked->state.lock();
        if (!state) {
            if (offered != nullptr) {
                g_object_unref(offered);
            }
            return;
        }
        asked->done(state->hold(offered));
    }

    bool hold(GDBusConnection* offered) {
        if (offered == nullptr) {
            return false;
        }
        // Set before anything else: a close that comes from now on leaves the process alone.
        g_dbus_connection_set_exit_on_close(offered, FALSE);
        if (g_dbus_connection_is_closed(offered)) {
            g_object_unref(offered);
            return false;
        }
        release();
        connection = offered;
        closedHandler =
            g_signal_connect(connection, "closed",
                             G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                 static_cast<State*>(data)->closed();
                             }),
                             this);
        return true;
    }

    // On the thread whose context made the connection (a library's worker may have made it):
    // the rest is done on the main thread, outside the signal's emission, where the next ask
    // makes a new connection once this one is let go.
    void closed() {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
                    log().notice(
                        "GLib's connection to the session bus closed; the next bus is "
                        "followed");
                    state->release();
                    state->follow();
                }
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<State>(self),
            +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }

    platform::Runtime& runtime;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* connection = nullptr;
    gulong closedHandler = 0;
    std::optional<platform::Retry> retry;
    std::weak_ptr<State> self;
};

void GLibSessionBus::useLocalFiles() {
    const char* chosen = std::getenv("GIO_USE_VFS");
    const std::optional<std::string> before =
        chosen != nullptr ? std::optional<std::string>(chosen) : std::nullopt;
    ::setenv("GIO_USE_VFS", "local", 1);
    // GIO picks its file system once, on the first use.
    g_vfs_get_default();
    if (before) {
        ::setenv("GIO_USE_VFS", before->c_str(), 1);
    } else {
        ::unsetenv("GIO_USE_VFS");
    }
}

GLibSessionBus::GLibSessionBus(platform::Runtime& runtime)
    : state_(std::make_shared<State>(runtime)) {
    state_->self = state_;
    state_->follow();
}

GLibSessionBus::~GLibSessionBus() = default;

}  // namespace tesvano

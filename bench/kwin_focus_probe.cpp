// Measures the engine program on a headless KDE Plasma Wayland session (KWin 5.27 with
// Xwayland), as KWin sees it: the time from KWin activating a window to KWin's layout being
// the one the window's rule names, over activations that go round a Wayland window
// (weston-terminal), a Qt window on Xwayland and xmessage (Xwayland, no _NET_WM_PID), each
// locked to another layout; and how many of them end right (the rule's layout still current
// once the engine has verified). Beside --busy N processes that only spin, for a loaded
// machine.
//   kwin_focus_probe [--activations N] [--busy N]
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DBus/SessionBus.h"
#include "TesvanoKit/Rules/LockConfiguration.h"
#include "bench/BusyLoops.h"
#include "bench/ProbeArguments.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/wayland/support/WaylandSession.h"

namespace {

using namespace tesvano;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One window the probe cycles through. kwinName is matched against KWin's resourceClass or
// resourceName, appId becomes the rule's key, and layout is the index KWin's layoutChanged must
// carry once `source` is current.
struct Window {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string kwinName;
    std::string appId;
    std::string source;
    unsigned layout;
};

// What the probe's connection heard: KWin's activations (from a script of the probe's own)
// and KWin's layout changes, each with the time it arrived.
struct Heard {
    // Both lists are in arrival order and are cleared before each activation. The times are taken
    // when the probe's loop handles each message, not when it was sent.
    std::vector<std::pair<Clock::time_point, std::string>> activations;
    std::vector<std::pair<Clock::time_point, unsigned>> layouts;
};

// Handles any call to /probe without checking its member. Every call gets an empty reply, even an
// unreadable one, so KWin's callDBus gets its answer.
int onActivated(sd_bus_message* message, void* data, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) > 0) {
        static_cast<Heard*>(data)->activations.emplace_back(Clock::now(), name);
    }
    return sd_bus_reply_method_return(message, "");
}

// Records only calls whose layout index could be read. Returning 0 lets other handlers see the
// signal.
int onLayout(sd_bus_message* message, void* data, sd_bus_error*) {
    std::uint32_t index = 0;
    if (sd_bus_message_read(message, "u", &index) > 0) {
        static_cast<Heard*>(data)->layouts.emplace_back(Clock::now(), index);
    }
    return 0;
}

// Handles what arrives on the connection for `duration`.
void pump(platform::dbus::Connection& bus, std::chrono::milliseconds duration) {
    // Keeps serving until the deadline. When the time left is negative it is clamped to 0, so the
    // last wait returns at once and the loop ends: with 2 ms left it blocks 2000 µs, with −1 ms it
    // blocks 0.
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        while (sd_bus_process(bus.get(), nullptr) > 0) {
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        sd_bus_wait(bus.get(), static_cast<std::uint64_t>(std::max<long>(left.count(), 0)));
    }
}

// Loads, runs and unloads a KWin script; false when KWin refused it.
bool runScript(platform::dbus::Connection& bus, const std::filesystem::path& file,
               const std::string& name) {
    const platform::dbus::Object scripting{"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"};
    const auto loaded = bus.call(scripting, platform::dbus::Method{"loadScript", "ss", "i"},
                                 file.c_str(), name.c_str());
    // KWin answers loadScript with the script's id; a negative id means the script was refused.
    std::int32_t id = -1;
    if (!loaded || sd_bus_message_read(loaded->get(), "i", &id) <= 0 || id < 0) {
        return false;
    }
    // Each loaded script is reachable as an object named after its id, for example id 3 as /3.
    const std::string path = "/" + std::to_string(id);
    const bool ran =
        bus.call(platform::dbus::Object{"org.kde.KWin", path.c_str(), "org.kde.kwin.Script"},
                 platform::dbus::Method{"run"})
            .has_value();
    (void)bus.call(scripting, platform::dbus::Method{"unloadScript", "s", "b"}, name.c_str());
    return ran;
}

// Same nearest-rank rule as the GNOME probe. With seven values and p 0.5: 3 + 0.5 gives index 3,
// the middle value.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    long activations = 21;
    long busy = 0;
    bench::ProbeArguments arguments("usage: kwin_focus_probe [--activations N] [--busy N]\n");
    // At least three, so each window is activated once. The default of 21 activates each window
    // seven times.
    arguments.number("--activations", activations, 3, 10000).number("--busy", busy, 0, 256);
    if (const auto exit = arguments.parse(argc, argv)) {
        return *exit;
    }
    if (auto ok = test::WaylandSession::available(test::Compositor::kwin); !ok) {
        std::cerr << "kwin_focus_probe: " << ok.error() << "\n";
        return 1;
    }
    auto started = test::WaylandSession::start({.compositor = test::Compositor::kwin});
    if (!started) {
        std::cerr << "kwin_focus_probe: " << started.error() << "\n";
        return 1;
    }
    auto& session = **started;
    // The Qt window is forced onto Xwayland by QT_QPA_PLATFORM=xcb. xmessage's second argument is
    // only the text it shows.
    const std::vector<Window> windows = {
        {{"xmessage", "xmessage without a pid"}, {}, "xmessage", "process:xmessage", "xkb:de", 1},
        {{"weston-terminal"},
         {},
         "org.freedesktop.weston.wayland-terminal",
         "process:weston-terminal",
         "xkb:ru",
         2},
        {{TESVANO_IM_WINDOW_PATH},
         {"QT_QPA_PLATFORM=xcb"},
         "tesvano-im-window",
         "process:tesvano-im-window",
         "xkb:us",
         0},
    };
    // Only app rules, with no default source, so each window's layout comes from its own rule.
    LockConfiguration configuration;
    configuration.isEnabled = true;
    for (const auto& window : windows) {
        configuration.appRules.push_back(
            AppRule{window.appId, AppRuleMode::locked, InputSourceID(window.source)});
    }
    const auto rules = session.home() / "rules.json";
    test::writeFile(rules, encodeConfiguration(configuration));
    auto engineArgv = session.inBox({TESVANO_ENGINE_PATH, "--sources", rules.string()});
    // The first word of the command line produced by inBox is given an absolute path under
    // /usr/bin.
    engineArgv.front() = "/usr/bin/" + engineArgv.front();
    // A line mentioning "sources" within 10 s counts as the engine being up.
    auto engine = test::JSONLineProcess::start(engineArgv, session.environment());
    if (!engine ||
        !(*engine)->awaitLine([](const auto& l) { return l.contains("sources"); }, 10s)) {
        std::cerr << "kwin_focus_probe: the engine did not start\n";
        return 1;
    }
    // Windows are launched one at a time, and each must draw a line with "reason" from the engine
    // within 10 s before the next starts.
    for (const auto& window : windows) {
        if (!session.launch(window.argv, -1, window.environment) ||
            !(*engine)->awaitLine([](const auto& l) { return l.contains("reason"); }, 10s)) {
            std::cerr << "kwin_focus_probe: " << window.argv.front() << " was not activated\n";
            return 1;
        }
    }

    // This connection's unique name is where the listener script sends its calls. It is also where
    // the probe hears KWin's layout changes.
    auto bus = platform::dbus::Connection::open(session.sessionBusAddress());
    if (!bus) {
        std::cerr << "kwin_focus_probe: " << bus.error() << "\n";
        return 1;
    }
    Heard heard;
    platform::dbus::Slot object;
    platform::dbus::Slot layoutSignal;
    const char* unique = nullptr;
    sd_bus_add_object(bus->get(), object.out(), "/probe", &onActivated, &heard);
    sd_bus_match_signal(bus->get(), layoutSignal.out(), "org.kde.keyboard", "/Layouts",
                        "org.kde.KeyboardLayouts", "layoutChanged", &onLayout, &heard);
    sd_bus_get_unique_name(bus->get(), &unique);
    // The probe's own listener, told in the same emission as the engine's script.
    const auto listener = session.home() / "probe-listener.js";
    // On every activation, KWin calls the probe's /probe object with the window's resourceClass.
    // onActivated does not check the member name.
    test::writeFile(listener, std::string("workspace.clientActivated.connect(function (c) {\n"
                                          "    if (c) callDBus(\"") +
                                  unique +
                                  "\", \"/probe\", \"probe.Probe\", \"Activated\", "
                                  "String(c.resourceClass));\n});\n");
    const platform::dbus::Object scripting{"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"};
    const auto loaded = bus->call(scripting, platform::dbus::Method{"loadScript", "ss", "i"},
                                  listener.c_str(), "probe-listener");
    std::int32_t listenerId = -1;
    // Unlike the activation scripts, this listener stays loaded for the whole run and is only
    // unloaded after the loop.
    if (!loaded || sd_bus_message_read(loaded->get(), "i", &listenerId) <= 0 || listenerId < 0 ||
        !bus->call(
            platform::dbus::Object{"org.kde.KWin", ("/" + std::to_string(listenerId)).c_str(),
                                   "org.kde.kwin.Script"},
            platform::dbus::Method{"run"})) {
        std::cerr << "kwin_focus_probe: KWin does not run the probe's listener\n";
        return 1;
    }

    bench::BusyLoops load(busy);
    // One list per window, indexed like `windows` and like the labels printed at the end.
    std::vector<double> latencies[3];
    int right = 0;
    for (long i = 0; i < activations; ++i) {
        // Rotates 0, 1, 2: xmessage, weston-terminal, then the Qt window. Each activation
        // therefore asks for a layout other than the current one, so a layoutChanged is expected.
        const std::size_t which = static_cast<std::size_t>(i) % windows.size();
        const auto& window = windows[which];
        // Cleared before the script is run, so only this round's reports are judged.
        heard = {};
        const auto file = session.home() / "activate.js";
        // Activates every client whose class or name matches; if several match, the last in KWin's
        // list stays active.
        test::writeFile(file,
                        "var cs = workspace.clientList();\n"
                        "for (var i = 0; i < cs.length; ++i) {\n"
                        "    if (cs[i].resourceClass == '" +
                            window.kwinName + "' || cs[i].resourceName == '" + window.kwinName +
                            "') { workspace.activeClient = cs[i]; }\n"
                            "}\n");
        // Each activation gets its own script name, since the previous one was unloaded by name.
        if (!runScript(*bus, file, "probe-activate-" + std::to_string(i))) {
            std::cerr << "kwin_focus_probe: KWin does not run the activation\n";
            return 1;
        }
        // Past the engine's verification (0.32 s) of its switch.
        pump(*bus, 600ms);
        // The first activation report naming this window, and the first change to its layout. The
        // latency runs between the two.
        const auto activated = std::ranges::find_if(
            heard.activations, [&](const auto& a) { return a.second == window.kwinName; });
        const auto switched = std::ranges::find_if(
            heard.layouts, [&](const auto& l) { return l.second == window.layout; });
        // The last layout heard must be the window's. With layouts 2, 1, 2 heard for a window
        // wanting 1, `switched` is found but `ends` is false, so a reverted switch is not right.
        const bool ends = !heard.layouts.empty() && heard.layouts.back().second == window.layout;
        // Latencies are only kept for activations that ended right.
        if (activated != heard.activations.end() && switched != heard.layouts.end() && ends) {
            ++right;
            latencies[which].push_back(
                std::chrono::duration<double, std::milli>(switched->first - activated->first)
                    .count());
        }
        (*engine)->takeLines();
    }
    (void)bus->call(scripting, platform::dbus::Method{"unloadScript", "s", "b"}, "probe-listener");

    // All windows' latencies pooled for the overall line.
    std::vector<double> all;
    const char* kinds[] = {"xmessage (Xwayland, no pid)", "weston-terminal (Wayland)",
                           "Qt window (Xwayland)"};
    std::printf("KWin 5.27 headless, %ld busy loops, %ld activations\n", busy, activations);
    for (std::size_t k = 0; k < 3; ++k) {
        all.insert(all.end(), latencies[k].begin(), latencies[k].end());
        std::printf("  %-30s median %6.2f ms  p90 %6.2f ms  (%zu)\n", kinds[k],
                    percentile(latencies[k], 0.5), percentile(latencies[k], 0.9),
                    latencies[k].size());
    }
    std::printf("  activation -> rule's layout current: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                percentile(all, 0.5), percentile(all, 0.9), percentile(all, 1.0));
    // Counts activations that ended on the rule's layout, whether or not the engine's own lines
    // showed a switch.
    std::printf("  right: %d of %ld\n", right, activations);
    (*engine)->stop();
    // Exits with 1 when any activation did not end right, the same code used for setup failures.
    return right == activations ? 0 : 1;
}

// Measures the lock engine on GNOME Shell 43's Wayland session, through our extension, as a
// client of the session bus sees it: the time from the shell's report of a newly focused
// window to its report of that window's rule's source current, over activations that alternate
// between a native Wayland window (zenity) and an Xwayland one (xmessage), each locked to its
// own source; and how many ended right (the rule's source current 0.35 s later), beside
// --busy N processes that only spin.
//   gnome_wayland_focus_probe [--activations N] [--busy N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DBus/SessionBus.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "TesvanoKit/Rules/LockConfiguration.h"
#include "bench/BusyLoops.h"
#include "bench/ProbeArguments.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/wayland/support/WaylandSession.h"

namespace {

using namespace tesvano;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace shell = platform::gnome_shell;

// Ties a window's WM class to the source its rule locks it to. The activation script and onSignal
// both compare the class exactly, and the source must match the rules written in main.
struct StandIn {
    const char* wmClass;
    const char* source;
};
constexpr double kDesignedDelayMs = 40.0;
// Activation i uses kApps[i % 2]: even activations go to zenity (native Wayland), odd ones to
// Xmessage (Xwayland). Each switch therefore asks for a source other than the one just current.
constexpr StandIn kApps[] = {{"zenity", "xkb:de"}, {"Xmessage", "xkb:ru"}};

// What the shell announced since the activation began.
struct Seen {
    // Points into kApps and is dereferenced without a check. The signal match is only processed
    // inside the loop, after this has been set.
    const StandIn* want = nullptr;
    // The first focus report for the wanted window; later ones are ignored, so the latency starts
    // at the earliest report.
    std::optional<Clock::time_point> focused;
    // Set only once `focused` is set, from the first report naming the wanted source.
    std::optional<Clock::time_point> current;
};

// Handles every signal from the shell's object. The time is taken before parsing, so the parsing
// cost is not counted. Returning 0 leaves the message to any other handler.
int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& seen = *static_cast<Seen*>(data);
    const auto now = Clock::now();
    if (sd_bus_message_is_signal(message, shell::interfaceName, "FocusChanged") > 0) {
        const char* wmClass = "";
        const char* unused = "";
        std::uint32_t pid = 0;
        // Of the four strings and the pid, only the third string, the WM class, is kept. A read
        // that fails or yields nothing leaves the state unchanged.
        if (sd_bus_message_read(message, "(ssssu)", &unused, &unused, &wmClass, &unused, &pid) >
                0 &&
            std::string(wmClass) == seen.want->wmClass && !seen.focused) {
            seen.focused = now;
        }
    } else if (sd_bus_message_is_signal(message, shell::interfaceName, "CurrentSourceChanged") >
               0) {
        const char* type = "";
        const char* id = "";
        // A source report that arrives before the focus report is ignored, so a switch cannot be
        // credited to an activation the shell has not yet reported.
        if (sd_bus_message_read(message, "(ss)", &type, &id) > 0 && seen.focused && !seen.current &&
            shell::sourceID({type, id}) == seen.want->source) {
            seen.current = now;
        }
    }
    return 0;
}

// Nearest rank with rounding, at index p·(n−1). With 10 values and p 0.9: 8.1 + 0.5 gives index 8.
// With p 1.0 it gives index 9, the maximum. The vector is taken by copy, so the caller's order is
// kept. An empty list yields 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    long activations = 20;
    long busy = 0;
    bench::ProbeArguments arguments(
        "usage: gnome_wayland_focus_probe [--activations N] [--busy N]\n");
    // At least two activations, so each window is activated at least once.
    arguments.number("--activations", activations, 2, 1000).number("--busy", busy, 0, 256);
    if (auto status = arguments.parse(argc, argv)) {
        return *status;
    }
    if (auto missing = test::WaylandSession::available(test::Compositor::gnomeShell); !missing) {
        std::fprintf(stderr, "cannot run: %s\n", missing.error().c_str());
        return 1;
    }
    // Our extension as this build carries it, and the tests' helper that opens the shell's Eval.
    const std::filesystem::path ours = TESVANO_GNOME_EXTENSION_DIR;
    const std::filesystem::path eval = TESVANO_GNOME_EVAL_HELPER_DIR;
    // Both folders are loaded into the session: the engine's extension and the helper that lets
    // Eval run.
    auto session = test::WaylandSession::start(
        {.compositor = test::Compositor::gnomeShell, .extensionFolders = {ours, eval}});
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    auto& box = **session;
    // Any window without its own rule is locked to xkb:us. The two app rules must name the same
    // sources as kApps, or no activation can end right.
    LockConfiguration rules;
    rules.isEnabled = true;
    rules.defaultSourceID = InputSourceID("xkb:us");
    rules.defaultAction = RuleAction::lock;
    rules.appRules.push_back(
        AppRule{"process:zenity", AppRuleMode::locked, InputSourceID("xkb:de")});
    rules.appRules.push_back(
        AppRule{"process:xmessage", AppRuleMode::locked, InputSourceID("xkb:ru")});
    // Written before the engine starts, because the engine gets this file's path as its argument.
    test::writeFile(box.home() / "rules.json", encodeConfiguration(rules));
    // Waits up to 30 s for the shell's bus name before launching anything. GDK_BACKEND keeps
    // zenity on Wayland, while xmessage, an X client, runs on Xwayland.
    if (!box.waitForBusName(shell::busName, 30s) ||
        !box.launch({"zenity", "--info", "--text", "Wayland"}, -1, {"GDK_BACKEND=wayland"}) ||
        !box.launch({"xmessage", "Xwayland"})) {
        std::fprintf(stderr, "the session did not come up\n");
        return 1;
    }
    // The probe's own connection, separate from the engine's.
    auto bus = platform::dbus::Connection::open(box.sessionBusAddress());
    if (!bus) {
        std::fprintf(stderr, "%s\n", bus.error().c_str());
        return 1;
    }
    const platform::dbus::Object shellObject{"org.gnome.Shell", "/org/gnome/Shell",
                                             "org.gnome.Shell"};
    // True only when the call returned and the shell's boolean reported success. The returned text
    // is ignored.
    const auto evaluate = [&](const std::string& script) {
        auto reply =
            bus->call(shellObject, platform::dbus::Method{"Eval", "s", "bs"}, script.c_str());
        int ok = 0;
        const char* text = "";
        return reply && sd_bus_message_read(reply->get(), "bs", &ok, &text) > 0 && ok;
    };
    // If no window has the class, find yields undefined and calling activate on it throws. Eval
    // then reports failure, which lets the wait below tell that a window is still missing.
    const auto activate = [&](const StandIn& app) {
        return evaluate(std::string("global.get_window_actors().map(a => a.meta_window)"
                                    ".find(w => w.get_wm_class() === '") +
                        app.wmClass + "').activate(global.get_current_time())");
    };
    evaluate("imports.ui.main.overview.hide()");
    // Retries every 200 ms for up to 30 s until both windows can be activated, which also shows
    // that both are mapped.
    if (!test::waitUntil(
            test::every(200ms), [&] { return activate(kApps[0]) && activate(kApps[1]); }, 30s)) {
        std::fprintf(stderr, "the windows did not appear\n");
        return 1;
    }
    // The engine starts only once the windows exist. Any first line within 30 s counts as started;
    // its content is not checked.
    auto engine = test::JSONLineProcess::start(
        {TESVANO_ENGINE_PATH, (box.home() / "rules.json").string()},
        box.environment({"XDG_DATA_DIRS=" + (box.home() / "none").string()}));
    if (!engine || !(*engine)->nextLine(30s)) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    Seen seen;
    platform::dbus::Slot match;
    // Matches every member of the shell's interface at its path, from any sender. The result is
    // not checked.
    sd_bus_match_signal(bus->get(), match.out(), nullptr, shell::objectPath, shell::interfaceName,
                        nullptr, onSignal, &seen);
    const bench::BusyLoops loops(busy);
    std::vector<double> latencies;
    long right = 0;
    for (long i = 0; i < activations; ++i) {
        const auto& app = kApps[i % 2];
        // Reset before activating, so reports left over from the previous activation are not
        // credited to this one.
        seen = Seen{&app, std::nullopt, std::nullopt};
        activate(app);
        const auto deadline = Clock::now() + 5s;
        while (!seen.current && Clock::now() < deadline) {
            while (sd_bus_process(bus->get(), nullptr) > 0) {
            }
            // Drains queued messages, then blocks up to 50 ms (the timeout is in microseconds)
            // before checking again, until the 5 s deadline.
            sd_bus_wait(bus->get(), 50'000);
        }
        // Past the engine's verification: what it settled on.
        std::this_thread::sleep_for(350ms);
        // Handles what arrived during the sleep, so the queue does not carry over into the next
        // activation.
        while (sd_bus_process(bus->get(), nullptr) > 0) {
        }
        // Asks the shell directly which source is current. The answer is compared with the wanted
        // one to judge where the engine ended up.
        const auto reply = bus->call(
            platform::dbus::Object{shell::busName, shell::objectPath, shell::interfaceName},
            shell::members::getCurrent);
        const char* type = "";
        const char* id = "";
        const bool settled = reply && sd_bus_message_read(reply->get(), "(ss)", &type, &id) > 0 &&
                             shell::sourceID({type, id}) == app.source;
        // A latency is only recorded when both reports came; a focus report alone adds nothing.
        if (seen.focused && seen.current) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(*seen.current - *seen.focused).count());
        }
        // Right needs both the shell's report of the source and that source still being current
        // 0.35 s later.
        right += settled && seen.current.has_value();
    }
    std::ifstream loadFile("/proc/loadavg");
    std::string load;
    std::getline(loadFile, load);
    std::printf(
        "GNOME Shell Wayland, focus report -> rule's source reported current (%zu of %ld "
        "measured), busy loops %ld, load %s\n",
        latencies.size(), activations, busy, load.c_str());
    std::printf("  median %.1f ms, p90 %.1f ms, max %.1f ms; right %ld of %ld\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0),
                right, activations);
    // The engine reads the active application 0.04 s after an activation, by design.
    std::printf("  without the design's %.0f ms wait after an activation: median %.1f ms\n",
                kDesignedDelayMs, percentile(latencies, 0.5) - kDesignedDelayMs);
    (*engine)->stop();
    // Exits with 3 when any activation ended wrong, apart from the 1 used for setup failures.
    return right == activations ? 0 : 3;
}

// The interface thread while the program's session-bus connections are set up on a bus that
// takes connections and never answers (a stuck daemon, or a socket-activated one that is still
// starting), from the start: the program's own loop (Qt's, through QtRuntime) and the
// backends it opens on the bus at start (Fcitx and its monitor, GNOME Shell's sources, KDE's
// keyboard daemon, the accessibility switch and its watch). A timer is due at once and every
// 50 ms after. Prints how long opening the backends took, how late the first turn of the loop
// came, how late the 50 ms timer was served over --seconds (long enough for the connections
// to be given up and tried again), and how many connections the silent bus took.
//   silent_bus_probe [--seconds N] [--busy N]
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Accessibility/AssistiveTechnologyStatus.h"
#include "Platform/TextInput/Fcitx/FcitxTextInputSources.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "Platform/TextInput/Kde/KdeKeyboardLayouts.h"
#include "Tesvano/App/QtRuntime.h"
#include "bench/BusyLoops.h"
#include "bench/ProbeArguments.h"
#include "tests/support/PrivateSession.h"

namespace {

using namespace tesvano;
using namespace tesvano::platform;
using Clock = std::chrono::steady_clock;

constexpr Seconds kInterval{0.05};

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 8;
    long busy = 0;
    if (const auto ended =
            tesvano::bench::ProbeArguments("usage: silent_bus_probe [--seconds N] [--busy N]\n"
                                           "  (defaults: 8 s, no busy loops)\n")
                .number("--seconds", seconds, 1, 600)
                .number("--busy", busy, 0, 256)
                .parse(argc, argv)) {
        return *ended;
    }
    auto silent = test::SilentSocket::listen();
    if (!silent) {
        std::fprintf(stderr, "%s\n", silent.error().c_str());
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (*silent)->address().c_str(), 1);
    QCoreApplication app(argc, argv);
    QtRuntime runtime;
    const tesvano::bench::BusyLoops loops(busy);

    const auto start = Clock::now();
    std::optional<double> firstTurn;
    std::vector<double> late;
    std::function<void()> schedule;
    Registration timer;
    schedule = [&] {
        const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(kInterval);
        timer = runtime.after(kInterval, [&, due] {
            late.push_back(milliseconds(Clock::now() - due));
            schedule();
        });
    };
    Registration first = runtime.after(Seconds(0), [&] {
        firstTurn = milliseconds(Clock::now() - start);
        schedule();
    });

    // As the program opens them at start.
    auto fcitx = FcitxTextInputSources::open(runtime);
    auto shell = GnomeShellTextInputSources::open(runtime, nullptr, nullptr);
    auto kde = KdeKeyboardLayouts::connect(runtime);
    SessionBusAssistiveTechnologyStatus status(runtime);
    auto watch = status.observe(runtime, [](bool) {});
    const double opened = milliseconds(Clock::now() - start);

    Registration end =
        runtime.after(Seconds(static_cast<double>(seconds)), [] { QCoreApplication::exit(0); });
    app.exec();

    std::ranges::sort(late);
    const auto at = [&late](double q) {
        return late.empty()
                   ? 0.0
                   : late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))];
    };
    const std::string load = busy > 0 ? ", " + std::to_string(busy) + " busy loops" : "";
    std::printf("a bus that takes connections and never answers, %ld s%s\n", seconds, load.c_str());
    std::printf("backends opened in %.2f ms (fcitx %s, shell %s, kde %s, a11y watch %s)\n", opened,
                fcitx ? "yes" : "no", shell ? "yes" : "no", kde ? "yes" : "no",
                watch ? "yes" : "no");
    std::printf("first turn of the loop after %.2f ms\n", firstTurn.value_or(-1));
    std::printf(
        "a timer due every 50 ms, %zu turns: median %.2f ms, p99 %.2f ms, max %.2f ms late\n",
        late.size(), at(0.5), at(0.99), late.empty() ? 0.0 : late.back());
    std::printf("connections the silent bus took: %d\n", (*silent)->connections());
    return firstTurn ? 0 : 1;
}

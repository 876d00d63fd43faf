/*
 * Builds a headless Wayland desktop session for tests inside a private mount and network
 * namespace, which a sleeping holder process keeps open. start runs the steps in a fixed order:
 * makeBox makes the folders and the namespace, startBuses launches two dbus-daemons, and
 * startCompositor configures and launches the chosen compositor, then calls findXwayland to locate
 * and probe its X display. Every later command enters the holder's namespaces through inBox and
 * gets the list kept in environment_, which each step extends through environment(). Programs from
 * launch are owned by programs_; endBox stops them and anything else still in the namespace when
 * the object is destroyed.
 */
#include "tests/wayland/support/WaylandSession.h"

#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "tests/support/Wait.h"

namespace tesvano::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Clamps to zero so that a passed deadline gives the remaining waits a zero timeout rather than a
// negative one; the socket, bus-name and Xwayland waits share one deadline, so together they stay
// within the caller's timeout.
std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::max(0ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Any error, such as a process that has already exited, is swallowed and yields an empty string,
// which makeBox treats as a failure.
std::string linkOf(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// The fallback return is reached only by an out-of-range enum value; each named case returns
// above.
const char* programOf(Compositor compositor) {
    switch (compositor) {
        case Compositor::gnomeShell:
            return "gnome-shell";
        case Compositor::kwin:
            return "kwin_wayland";
        case Compositor::weston:
            return "weston";
    }
    return "";
}

// Whether the file capabilities of `program` go beyond what this process may still gain (its
// bounding set): the kernel then refuses to run it ("Operation not permitted"), as in
// containers that drop CAP_SYS_RESOURCE, which kwin_wayland carries.
bool capabilitiesRefused(const std::string& program) {
    // The attribute follows the kernel's capability layout: a magic/version word, then permitted
    // and inheritable 32-bit words, with a second such pair holding the upper halves in the longer
    // form.
    std::uint32_t data[5] = {};
    const auto size = ::getxattr(program.c_str(), "security.capability", data, sizeof data);
    // Anything shorter than the first word pair, including a failed read returning -1, means there
    // are no file capabilities to refuse.
    if (size < static_cast<ssize_t>(3 * sizeof(std::uint32_t))) {
        return false;
    }
    // Only the permitted set is compared: word 1 is its low half, and word 3, present only in the
    // 20-byte form, is its high half.
    std::uint64_t wanted = data[1];
    if (size >= static_cast<ssize_t>(5 * sizeof(std::uint32_t))) {
        wanted |= static_cast<std::uint64_t>(data[3]) << 32;
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapBnd:")) {
            // The hex value follows the tab after the field name, which stoull skips; any
            // permitted bit missing from the bounding set makes the result true.
            const std::uint64_t bounding = std::stoull(line.substr(7), nullptr, 16);
            return (wanted & ~bounding) != 0;
        }
    }
    // Without a CapBnd line nothing is known, so the program is taken as runnable.
    return false;
}

// The folder directly under /tmp that holds `path`; empty when it is not under /tmp.
std::string topUnderTmp(const std::filesystem::path& path) {
    // weakly_canonical first resolves symlinks in the existing part, so a /tmp path reached
    // through a link is still recognised.
    const std::string text = std::filesystem::weakly_canonical(path).string();
    if (!text.starts_with("/tmp/")) {
        return {};
    }
    // The search starts past the 5 characters of "/tmp/": "/tmp/build/a/b" gives "/tmp/build", and
    // "/tmp/build" with no later slash gives itself, since substr treats npos as the rest.
    return text.substr(0, text.find('/', 5));
}

// Makes the box's /tmp: a tmpfs with the X socket folders, every kept folder bound in at its
// own path, then laid over /tmp; touches the mark once done and holds the namespaces open.
constexpr const char* kBoxScript = R"(N=$1; M=$2; shift 2
mount -t tmpfs tmpfs "$N" || exit 1
mkdir -p "$N/.X11-unix" "$N/.ICE-unix" && chmod 1777 "$N" "$N/.X11-unix" "$N/.ICE-unix" || exit 1
for k in "$@"; do mkdir -p "$N${k#/tmp}" && mount --bind "$k" "$N${k#/tmp}" || exit 1; done
mount --rbind "$N" /tmp || exit 1
ip link set lo up 2>/dev/null
: >"$M"
exec sleep infinity)";

}  // namespace

// The first missing tool is reported as is; the probe then runs true in a fresh mount and network
// namespace, so a missing privilege shows up here rather than halfway through start.
std::expected<void, std::string> WaylandSession::available(Compositor compositor) {
    if (auto installed = programsInstalled({"unshare", "nsenter", "dbus-daemon", "gdbus",
                                            "xdpyinfo", "Xwayland", programOf(compositor)});
        !installed) {
        return installed;
    }
    const auto probe = test::runProgram({"unshare", "--mount", "--net", "true"}, 10s);
    if (probe.exitCode != 0) {
        return std::unexpected("cannot make a private mount and network namespace (root needed): " +
                               probe.standardError);
    }
    return {};
}

std::expected<std::unique_ptr<WaylandSession>, std::string> WaylandSession::start(
    const WaylandOptions& options) {
    // The constructor is private, hence new instead of make_unique; when a later step fails,
    // returning the error destroys the session, and its destructor tears down whatever had
    // started.
    std::unique_ptr<WaylandSession> session(new WaylandSession());
    session->compositor_ = options.compositor;
    if (auto made = session->makeBox(); !made) {
        return std::unexpected(made.error());
    }
    // weston gets an empty XDG_CURRENT_DESKTOP.
    const char* desktop = options.compositor == Compositor::gnomeShell ? "GNOME"
                          : options.compositor == Compositor::kwin     ? "KDE"
                                                                       : "";
    const auto& home = session->home_;
    // The bus socket lies under the session folder, whose path is the same inside and outside the
    // box, so this address works from both sides.
    session->sessionBusAddress_ = "unix:path=" + (session->runtimeDir_ / "bus").string();
    session->environment_ = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + session->configHome().string(),
        "XDG_DATA_HOME=" + session->dataHome().string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_RUNTIME_DIR=" + session->runtimeDir_.string(),
        "XDG_SESSION_TYPE=wayland",
        std::string("XDG_CURRENT_DESKTOP=") + desktop,
        "DBUS_SESSION_BUS_ADDRESS=" + session->sessionBusAddress_,
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (session->runtimeDir_ / "system_bus").string(),
        // Nothing of the caller's desktop or the test runner's Qt platform leaks in.
        "DISPLAY=",
        "XAUTHORITY=",
        "WAYLAND_DISPLAY=",
        "SESSION_MANAGER=",
        "QT_QPA_PLATFORM=",
    };
    // The caller's entries are merged last so they replace same-named defaults; for example,
    // "QT_QPA_PLATFORM=wayland" replaces the empty entry.
    session->environment_ = session->environment(options.environment);
    // The order matters: the buses are launched through inBox, which needs the box's holder, and
    // the compositor's gsettings calls and the compositor itself use the session bus.
    if (auto buses = session->startBuses(); !buses) {
        return std::unexpected(buses.error());
    }
    if (auto started = session->startCompositor(options); !started) {
        return std::unexpected(started.error());
    }
    return session;
}

std::expected<void, std::string> WaylandSession::makeBox() {
    // Home and runtime folders live under the session folder, so binding that folder into the box
    // carries them inside.
    const auto& folder = folder_.path();
    home_ = folder / "home";
    runtimeDir_ = folder / "run";
    for (const auto& path : {home_ / ".config", home_ / ".local/share", home_ / ".cache",
                             runtimeDir_, folder / "nsroot"}) {
        std::filesystem::create_directories(path);
    }
    std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The session's folder, and a build tree or working folder that lives under /tmp, keep
    // their paths inside the box.
    std::vector<std::string> keep;
    // The candidates are the session folder, the working folder (which inBox passes to nsenter)
    // and the test binary's path; any of them under /tmp would vanish when the fresh tmpfs covers
    // /tmp.
    for (const auto& path : {std::filesystem::path(folder), std::filesystem::current_path(),
                             std::filesystem::read_symlink("/proc/self/exe")}) {
        const auto top = topUnderTmp(path);
        if (!top.empty() && std::ranges::count(keep, top) == 0) {
            // For the top folder that holds the session folder, only the session folder itself is
            // bound, not its whole top folder.
            keep.push_back(top == topUnderTmp(folder) ? folder.string() : top);
        }
    }
    const auto mark = folder / "box-ready";
    // "box" becomes the script's $0, then nsroot becomes N, the mark becomes M, and the kept
    // folders become the remaining arguments.
    std::vector<std::string> argv = {
        "unshare",    "--mount", "--net",    "--propagation", "private",
        "sh",         "-c",      kBoxScript, "box",           (folder / "nsroot").string(),
        mark.string()};
    argv.insert(argv.end(), keep.begin(), keep.end());
    auto holder = ProcessGroup::start(argv);
    if (!holder) {
        return std::unexpected(holder.error());
    }
    holder_ = std::move(*holder);
    // The mark appears only after every mount has succeeded, because the script exits at the first
    // failure before touching it.
    if (!waitUntil(
            every(5ms), [&] { return std::filesystem::exists(mark); }, 10s)) {
        return std::unexpected("the box did not come up (unshare needs root or user namespaces)");
    }
    // The holder's namespace link is recorded so that endBox can find every process sharing it; a
    // link equal to this process's own means unshare gave no separate namespace.
    netNamespace_ = linkOf("/proc/" + std::to_string(holder_->pid()) + "/ns/net");
    if (netNamespace_.empty() || netNamespace_ == linkOf("/proc/self/ns/net")) {
        return std::unexpected("the box has no network namespace of its own");
    }
    return {};
}

std::expected<void, std::string> WaylandSession::startBuses() {
    // Two daemons, both with session configuration: "bus" serves the session and "system_bus"
    // stands in for the system bus; each is awaited by its socket file before the next one starts.
    for (const char* name : {"bus", "system_bus"}) {
        const auto socket = runtimeDir_ / name;
        auto bus = launch({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=unix:path=" + socket.string()});
        if (!bus) {
            return std::unexpected(bus.error());
        }
        if (!waitUntil(
                every(5ms), [&] { return std::filesystem::exists(socket); }, 10s)) {
            return std::unexpected(std::string("the box's ") + name + " did not start");
        }
    }
    return {};
}

std::expected<void, std::string> WaylandSession::startCompositor(const WaylandOptions& options) {
    std::vector<std::string> argv;
    std::vector<std::string> extra;
    std::string readiness;
    switch (options.compositor) {
        case Compositor::gnomeShell: {
            waylandDisplay_ = "wayland-gnome";
            std::string enabled;
            // Each folder's name is taken as the extension's uuid; the folder is copied over any
            // earlier copy, and the uuid is appended to the quoted list, so "a" and "b" give "'a',
            // 'b'".
            for (const auto& extension : options.extensionFolders) {
                const auto uuid = extension.filename().string();
                std::filesystem::create_directories(dataHome() / "gnome-shell/extensions");
                std::filesystem::copy(extension, dataHome() / "gnome-shell/extensions" / uuid,
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing);
                enabled += (enabled.empty() ? "'" : ", '") + uuid + "'";
            }
            for (const auto& uuid : options.systemExtensions) {
                enabled += (enabled.empty() ? "'" : ", '") + uuid + "'";
            }
            std::string sources;
            for (const auto& layout : options.layouts) {
                // Layouts us and de give "('xkb', 'us'), ('xkb', 'de')", which is wrapped in
                // brackets below as the sources array.
                sources += (sources.empty() ? "('xkb', '" : ", ('xkb', '") + layout + "')";
            }
            const std::vector<std::vector<std::string>> settings = {
                {"org.gnome.desktop.input-sources", "sources", "[" + sources + "]"},
                {"org.gnome.desktop.input-sources", "per-window", "false"},
                {"org.gnome.desktop.interface", "enable-animations", "false"},
                {"org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"},
                {"org.gnome.shell", "disable-user-extensions", "false"},
                {"org.gnome.shell", "enabled-extensions", "[" + enabled + "]"},
            };
            // gsettings runs inside the box with the session environment before the shell starts,
            // so the shell reads these values at its start; the first failure ends start.
            for (const auto& setting : settings) {
                if (!run({"gsettings", "set", setting[0], setting[1], setting[2]})) {
                    return std::unexpected("gsettings failed: " + setting[1] + " " + setting[2]);
                }
            }
            extra = {"XDG_SESSION_DESKTOP=gnome", "DESKTOP_SESSION=gnome",
                     "GNOME_SHELL_SESSION_MODE=user"};
            argv = {"gnome-shell", "--wayland",         "--headless",   "--virtual-monitor",
                    "1280x800",    "--wayland-display", waylandDisplay_};
            readiness = "org.gnome.Shell";
            break;
        }
        case Compositor::kwin: {
            waylandDisplay_ = "wayland-kwin";
            std::string layouts;
            for (const auto& layout : options.layouts) {
                // The layouts are joined with commas: us, de and ru give "us,de,ru".
                layouts += (layouts.empty() ? "" : ",") + layout;
            }
            writeFile(configHome() / "kxkbrc",
                      "[Layout]\nUse=true\nLayoutList=" + layouts + "\nSwitchMode=Global\n");
            // A plain copy (cp drops file capabilities) where the kernel would refuse the
            // installed one.
            std::string program = programPath("kwin_wayland");
            if (capabilitiesRefused(program)) {
                const auto copy = folder_.path() / "kwin_wayland";
                std::filesystem::copy_file(program, copy);
                program = copy.string();
            }
            extra = {"KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5", "KWIN_COMPOSE=Q"};
            argv = {program, "--virtual", "--width",       "1280",      "--height",
                    "800",   "--socket",  waylandDisplay_, "--xwayland"};
            readiness = "org.kde.KWin";
            break;
        }
        // weston sets no readiness name, so the bus-name wait below is skipped for it.
        case Compositor::weston:
            waylandDisplay_ = "wayland-weston";
            argv = {"weston",
                    "--backend=headless-backend.so",
                    "--socket=" + waylandDisplay_,
                    "--xwayland",
                    "--width=1280",
                    "--height=800",
                    "--idle-time=0"};
            break;
    }
    // The per-compositor variables enter environment_ before launch, so the compositor and every
    // later command see them.
    environment_ = environment(extra);
    // Its output and standard error go to a log of its own.
    const auto log = folder_.path() / "compositor.log";
    // sh takes the log path as $0 and the compositor's argv as "$@", redirects both streams into
    // the log and execs, so the launched process becomes the compositor itself.
    std::vector<std::string> logged = {"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log.string()};
    logged.insert(logged.end(), argv.begin(), argv.end());
    // Both timings and the shared deadline count from just before launch.
    const auto started = Clock::now();
    const auto deadline = started + options.timeout;
    if (auto compositor = launch(logged); !compositor) {
        return std::unexpected(compositor.error());
    }
    const auto socket = runtimeDir_ / waylandDisplay_;
    if (!waitUntil(
            every(5ms), [&] { return std::filesystem::exists(socket); }, until(deadline))) {
        return std::unexpected(argv.front() +
                               " did not open its socket; its log: " + compositorLog());
    }
    socketAfter_ = since(started);
    // WAYLAND_DISPLAY is added only once the socket exists; from here on every command gets it.
    environment_ = environment({"WAYLAND_DISPLAY=" + waylandDisplay_});
    if (!readiness.empty() && !waitForBusName(readiness, until(deadline))) {
        return std::unexpected(readiness + " did not come on the bus; the log: " + compositorLog());
    }
    // The Xwayland search gets only what remains of options.timeout.
    if (auto xwayland = findXwayland(deadline); !xwayland) {
        return xwayland;
    }
    readyAfter_ = since(started);
    return {};
}

std::expected<void, std::string> WaylandSession::findXwayland(Clock::time_point deadline) {
    // The box's /tmp, seen from outside through its holder.
    const std::filesystem::path sockets =
        "/proc/" + std::to_string(holder_->pid()) + "/root/tmp/.X11-unix";
    // Each pass rescans the box's X socket folder through the holder's root; entries X0 and X1
    // give ":0", and atoi reads the digits after the X.
    const bool found = waitUntil(
        every(10ms),
        [&] {
            // The lowest number: GNOME also reserves the next one.
            std::optional<int> lowest;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(sockets, error)) {
                const auto name = entry.path().filename().string();
                // The size check skips a bare "X".
                if (name.size() > 1 && name[0] == 'X') {
                    const int number = std::atoi(name.c_str() + 1);
                    lowest = std::min(lowest.value_or(number), number);
                }
            }
            if (lowest) {
                display_ = ":" + std::to_string(*lowest);
            }
            return lowest.has_value();
        },
        until(deadline));
    if (!found) {
        return std::unexpected("no Xwayland came up; the log: " + compositorLog());
    }
    // GNOME's Xwayland wants the authority file mutter writes beside its socket (maybe a
    // moment after it); the others take local clients without one.
    const auto answers = [&] {
        std::error_code error;
        // The authority file is looked for again on every try, since it may appear late; when none
        // is there, XAUTHORITY is set empty.
        for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_, error)) {
            if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
                xauthority_ = entry.path().string();
            }
        }
        environment_ = environment({"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_});
        // xdpyinfo succeeds only when the X server accepts a connection; for a compositor that
        // starts Xwayland on the first X client, this probe is that client.
        return run({"xdpyinfo"}, 5s);
    };
    if (!waitUntil(every(20ms), answers, until(deadline))) {
        return std::unexpected("Xwayland on " + display_ +
                               " does not answer; the log: " + compositorLog());
    }
    return {};
}

WaylandSession::~WaylandSession() {
    endBox();
}

void WaylandSession::endBox() {
    // Programs stop newest first, so the compositor stops before the buses it uses.
    while (!programs_.empty()) {
        programs_.back()->stop();
        programs_.pop_back();
    }
    // Without a holder, makeBox failed before making a namespace, so nothing else is left to end.
    if (!holder_) {
        return;
    }
    const auto inTheBox = [this] {
        std::vector<pid_t> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const auto name = entry.path().filename().string();
            // Only numeric /proc entries are processes.
            if (name.empty() || !std::ranges::all_of(name, ::isdigit)) {
                continue;
            }
            const pid_t pid = std::stoi(name);
            // The holder is skipped so that the namespace, and the link compared here, stay alive
            // until all the other processes are gone.
            if (pid != holder_->pid() && linkOf(entry.path() / "ns/net") == netNamespace_) {
                out.push_back(pid);
            }
        }
        return out;
    };
    // Two rounds: SIGTERM, then a wait of up to 3 s for the namespace to empty, then SIGKILL for
    // whatever is left and another wait; processes that leave early are simply not found the next
    // time.
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : inTheBox()) {
            ::kill(pid, signal);
        }
        waitUntil(
            every(20ms), [&] { return inTheBox().empty(); }, 3s);
    }
    // Stopping the holder last ends the final process of the namespaces, and the box's /tmp mounts
    // go with them.
    holder_->stop();
    holder_.reset();
}

std::vector<std::string> WaylandSession::environment(const std::vector<std::string>& extra) const {
    auto out = environment_;
    for (const auto& entry : extra) {
        // The name keeps its '=', so "DISPLAY=:1" matches "DISPLAY=" but not "DISPLAYX=..."; the
        // old entry is removed and the new one appended at the end.
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(out, [&name](const std::string& e) { return e.starts_with(name); });
        out.push_back(entry);
    }
    return out;
}

// nsenter joins only the holder's mount and network namespaces; the current working folder
// resolves inside because kept folders keep their paths. holder_ must be set, so this works only
// after makeBox succeeded.
std::vector<std::string> WaylandSession::inBox(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = {
        "nsenter", "--target", std::to_string(holder_->pid()),
        "--mount", "--net",    "--wd=" + std::filesystem::current_path().string(),
        "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

bool WaylandSession::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& extra) const {
    // Only argv is wrapped for the box; nsenter execs the program with the environment it was
    // given.
    return runQuietly(inBox(argv), timeout, environment(extra));
}

ProgramResult WaylandSession::runProgram(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout,
                                         const std::vector<std::string>& extra,
                                         ReadStream read) const {
    return test::runProgram(inBox(argv), timeout, environment(extra), read);
}

std::optional<std::string> WaylandSession::output(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout,
                                                  const std::vector<std::string>& extra) const {
    auto result = runProgram(argv, timeout, extra, ReadStream::standardOutput);
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    auto& text = result.standardOutput;
    // Trailing newlines and spaces are trimmed, so "42\n" becomes "42"; all-blank output becomes
    // empty, because npos + 1 wraps to 0.
    text.erase(text.find_last_not_of("\n ") + 1);
    return std::move(text);
}

std::expected<ProcessGroup*, std::string> WaylandSession::launch(
    const std::vector<std::string>& argv, int outputFd, const std::vector<std::string>& extra) {
    auto started = ProcessGroup::start(inBox(argv), environment(extra), outputFd);
    if (!started) {
        return std::unexpected(started.error());
    }
    // programs_ keeps ownership; the returned pointer stays valid until endBox, since growing the
    // vector moves the unique_ptrs but not the objects they point to.
    programs_.push_back(std::move(*started));
    return programs_.back().get();
}

bool WaylandSession::waitForBusName(const std::string& name,
                                    std::chrono::milliseconds timeout) const {
    // GetNameOwner fails while the name has no owner, so gdbus's exit code alone drives the wait;
    // each try is limited to 5 s.
    const std::vector<std::string> ask = {"gdbus",
                                          "call",
                                          "--session",
                                          "--dest",
                                          "org.freedesktop.DBus",
                                          "--object-path",
                                          "/org/freedesktop/DBus",
                                          "--method",
                                          "org.freedesktop.DBus.GetNameOwner",
                                          name};
    // The bus's socket keeps its path outside the box: asked from here, without entering it.
    return waitUntil(
        every(20ms), [&] { return runQuietly(ask, 5s, environment_); }, timeout);
}

std::string WaylandSession::compositorLog() const {
    // The log is read afresh on each call, so error messages show the compositor's output up to
    // that moment.
    return readFile(folder_.path() / "compositor.log");
}

}  // namespace tesvano::test

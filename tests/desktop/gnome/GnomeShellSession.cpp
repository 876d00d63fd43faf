/*
 * Runs a real GNOME Shell on X11 inside a private test session. startGnomeShell writes the
 * extension files when asked, sets the input sources and shell settings with gsettings, launches
 * the shell with --replace and polls until it answers. The free functions read and switch the
 * current input source over D-Bus through gdbus, and watch or leave the overview.
 * GnomeShellSession::start does all this in a fresh session, then attaches a gdbus monitor that
 * writes into a non-blocking pipe; switches() drains that pipe and counts CurrentSourceChanged
 * signals.
 */
#include "tests/desktop/gnome/GnomeShellSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "Platform/GnomeShell/GnomeShellExtension.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace tesvano::test {

namespace {

namespace shell = platform::gnome_shell;

// Builds the argv for calling one method of the extension's interface at the shell's bus name and
// object path; callers append that method's arguments.
std::vector<std::string> gdbusCall(const std::string& method) {
    return {"gdbus",           "call",         "--session",
            "--dest",          shell::busName, "--object-path",
            shell::objectPath, "--method",     std::string(shell::interfaceName) + "." + method};
}

}  // namespace

std::expected<void, std::string> GnomeShellSession::available() {
    return programsInstalled({"gnome-shell", "gsettings", "gdbus", "dbus-daemon", "Xvfb"});
}

std::expected<void, std::string> startGnomeShell(PrivateSession& session,
                                                 const std::vector<std::string>& layouts,
                                                 bool perWindow, std::chrono::milliseconds timeout,
                                                 const std::vector<std::string>& extensions) {
    // The extension's files are written, and readiness is judged by its GetCurrent answer, only
    // when its UUID is in the list.
    const bool ourExtension = std::ranges::count(extensions, shell::extensionUUID) > 0;
    std::string enabled;
    for (const auto& uuid : extensions) {
        // Builds a GVariant string list without its closing bracket, which the settings table
        // adds: {"a", "b"} gives ['a', 'b' here.
        enabled += (enabled.empty() ? "['" : ", '") + uuid + "'";
    }
    // The extension exactly as the program installs it.
    const auto folder = session.dataHome() / "gnome-shell/extensions" / shell::extensionUUID;
    // Each file goes under the session's extension folder by its relative name; nothing is written
    // when the extension is not enabled.
    for (const auto& [name, content] : platform::gnomeShellExtensionFiles()) {
        if (ourExtension) {
            writeFile(folder / name, content);
        }
    }
    std::string sources = "[";
    for (const auto& layout : layouts) {
        // Each layout becomes an xkb tuple. A size above 1 means a tuple already follows the
        // bracket, so {"us", "de"} ends as [('xkb', 'us'), ('xkb', 'de')].
        sources += (sources.size() > 1 ? ", ('xkb', '" : "('xkb', '") + layout + "')";
    }
    sources += "]";
    const std::vector<std::vector<std::string>> settings = {
        {"gsettings", "set", "org.gnome.desktop.input-sources", "sources", sources},
        {"gsettings", "set", "org.gnome.desktop.input-sources", "per-window",
         perWindow ? "true" : "false"},
        {"gsettings", "set", "org.gnome.shell", "enabled-extensions",
         enabled.empty() ? "[]" : enabled + "]"},
        // No welcome tour, no animations to wait for.
        {"gsettings", "set", "org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"},
        {"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"},
    };
    for (const auto& argv : settings) {
        if (!session.run(argv)) {
            // argv[3] and argv[4] are the key and its value, so the error names the setting that
            // failed.
            return std::unexpected("gsettings failed: " + argv[3] + " " + argv[4]);
        }
    }
    // A shell that replaces a running one is ready once it holds the shell's bus name.
    const std::vector<std::string> shellOwner = {
        "sh", "-c",
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.GetNameOwner string:org.gnome.Shell"};
    // The bus name's owner before the launch; when a shell already owns it, ready waits until the
    // owner differs, so the old shell is not taken for the new one.
    const auto before = session.output(shellOwner);
    const auto ready = [&] {
        // When no owner answered before the launch, this check is passed at once.
        if (before && session.output(shellOwner) == before) {
            return false;
        }
        if (ourExtension) {
            return gnomeShellCurrent(session).has_value();
        }
        // Without the extension, the shell counts as ready once ibus reports an xkb engine.
        const auto engine = session.output({"ibus", "engine"});
        return engine && engine->starts_with("xkb:");
    };
    auto shellProcess = session.launch({"gnome-shell", "--x11", "--replace", "--sm-disable"});
    if (!shellProcess) {
        return std::unexpected(shellProcess.error());
    }
    // On timeout the shell is asked for the extension's info, so the error carries the shell's own
    // account.
    if (!waitUntil(every(std::chrono::milliseconds(200)), ready, timeout)) {
        const auto info =
            session.output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                            "--object-path", "/org/gnome/Shell", "--method",
                            "org.gnome.Shell.Extensions.GetExtensionInfo", shell::extensionUUID});
        return std::unexpected("the shell's extension did not answer within " +
                               std::to_string(timeout.count()) +
                               " ms; the shell says: " + info.value_or("(nothing)"));
    }
    return {};
}

std::optional<std::string> gnomeShellCurrent(const PrivateSession& session) {
    const auto text = session.output(gdbusCall("GetCurrent"), std::chrono::seconds(2));
    // Takes the first ('type', 'id') pair in gdbus's printed reply: "(('xkb', 'us'),)" gives xkb
    // and us. An empty type counts as no answer.
    static const std::regex pair(R"(\('([^']*)', '([^']*)'\))");
    std::smatch match;
    if (!text || !std::regex_search(*text, match, pair) || match[1].str().empty()) {
        return std::nullopt;
    }
    return shell::sourceID({match[1].str(), match[2].str()});
}

bool gnomeShellActivate(const PrivateSession& session, const std::string& type,
                        const std::string& id) {
    auto argv = gdbusCall("Activate");
    argv.push_back(type);
    argv.push_back(id);
    const auto text = session.output(argv, std::chrono::seconds(2));
    // Any reply containing "true" counts as success.
    return text && text->find("true") != std::string::npos;
}

std::optional<bool> gnomeShellOverviewActive(const PrivateSession& session) {
    const auto text =
        session.output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                        "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.gnome.Shell", "OverviewActive"},
                       std::chrono::seconds(2));
    if (!text) {
        return std::nullopt;
    }
    // Any reply without "true" counts as hidden; only a failed call gives nullopt.
    return text->find("true") != std::string::npos;
}

bool leaveGnomeShellOverview(const PrivateSession& session,
                             const std::function<void()>& pressEscape,
                             std::chrono::milliseconds timeout) {
    // Hidden at ten checks in a row, two seconds.
    int hidden = 0;
    return waitUntil(
        every(std::chrono::milliseconds(200)),
        [&] {
            // A nullopt reading is not equal to false, so an unknown state resets the count and
            // presses Escape, just as a shown overview does.
            if (gnomeShellOverviewActive(session) == false) {
                ++hidden;
            } else {
                hidden = 0;
                pressEscape();
            }
            // Ten hidden readings in a row, 200 ms apart, make the two seconds; any other reading
            // starts the count again.
            return hidden == 10;
        },
        timeout);
}

std::expected<std::unique_ptr<GnomeShellSession>, std::string> GnomeShellSession::start(
    const std::vector<std::string>& layouts, bool ourExtension, std::chrono::milliseconds timeout) {
    auto desktop = PrivateSession::start({.environment = gnomeEnvironment, .systemBus = true});
    if (!desktop) {
        return std::unexpected(desktop.error());
    }
    std::unique_ptr<GnomeShellSession> out(new GnomeShellSession());
    out->session_ = std::move(*desktop);
    PrivateSession& session = *out->session_;
    const auto extensions =
        ourExtension ? std::vector<std::string>{shell::extensionUUID} : std::vector<std::string>{};
    if (auto started = startGnomeShell(session, layouts, false, timeout, extensions); !started) {
        return std::unexpected(started.error());
    }
    int fds[2];
    // O_NONBLOCK lets readMonitor stop when the pipe is empty instead of blocking; O_CLOEXEC keeps
    // both ends out of programs launched later.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected("cannot create a pipe");
    }
    auto monitor = session.launch({"gdbus", "monitor", "--session", "--dest", shell::busName,
                                   "--object-path", shell::objectPath},
                                  fds[1]);
    ::close(fds[1]);
    // The read end is stored before monitor is checked, so the destructor closes it even when the
    // launch failed and out is dropped.
    out->monitorFd_ = fds[0];
    if (!monitor) {
        return std::unexpected(monitor.error());
    }
    return out;
}

GnomeShellSession::~GnomeShellSession() {
    if (session_) {
        // Programs are stopped before the monitor's pipe is closed.
        session_->stopPrograms();
    }
    if (monitorFd_ >= 0) {
        ::close(monitorFd_);
    }
}

std::optional<std::string> GnomeShellSession::current() {
    return gnomeShellCurrent(*session_);
}

bool GnomeShellSession::waitForCurrent(const std::string& id, std::chrono::milliseconds timeout) {
    // Polls every 20 ms; a nullopt reading never equals id.
    return waitUntil(
        every(std::chrono::milliseconds(20)), [&] { return current() == id; }, timeout);
}

bool GnomeShellSession::activate(const std::string& type, const std::string& id) {
    return gnomeShellActivate(*session_, type, id);
}

void GnomeShellSession::readMonitor() {
    char buffer[4096];
    ssize_t n = 0;
    // Reads until the pipe is empty (read fails with EAGAIN) or closed (read returns 0).
    while ((n = ::read(monitorFd_, buffer, sizeof buffer)) > 0) {
        monitorText_.append(buffer, static_cast<std::size_t>(n));
    }
    // Only complete lines are checked; a partial last line stays in monitorText_ until a later
    // call, so a signal split across reads is counted once.
    for (auto end = monitorText_.find('\n'); end != std::string::npos;
         end = monitorText_.find('\n')) {
        if (monitorText_.substr(0, end).find(".CurrentSourceChanged") != std::string::npos) {
            ++switches_;
        }
        monitorText_.erase(0, end + 1);
    }
}

int GnomeShellSession::switches() {
    // The count is cumulative since start, so callers compare it with an earlier value.
    readMonitor();
    return switches_;
}

}  // namespace tesvano::test

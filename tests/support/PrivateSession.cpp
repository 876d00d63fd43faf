/*
 * Builds and tears down a private test session. Processes are found through /proc by exact
 * environment entries and ended with SIGTERM, then SIGKILL. A dbus-daemon's address is read from a
 * pipe, and a stopped bus can be replaced by a silent socket at the same path.
 * PrivateSession::start brings up Xvfb, then the folders and the environment, then the session bus
 * (and optionally a second bus), and appends DBUS_SESSION_BUS_ADDRESS last. Teardown stops
 * launched programs latest first, then ends every leftover process whose environment names the
 * home, runtime folder or bus address.
 */
#include "tests/support/PrivateSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace tesvano::test {

namespace {

// A file that cannot be opened yields an empty string, which every caller treats as "nothing
// there".
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Running, as opposed to gone or a zombie waiting for its parent.
bool running(pid_t pid) {
    // The stat line reads "pid (comm) state …". Because comm may itself contain ')', the last ')'
    // is used: for "42 (a) b) R 1", the character two past it is 'R'. A missing file gives an
    // empty string and therefore false.
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

std::vector<SessionProcess> processesWithEnvironment(const std::vector<std::string>& entries) {
    std::vector<SessionProcess> out;
    std::error_code error;
    // The error_code overload makes an unreadable /proc give an empty result instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        // This process carries the session's environment too (see adoptEnvironment), so it must
        // not end itself.
        if (pid == ::getpid()) {
            continue;
        }
        // NUL-separated; unreadable (another user's, or gone) reads as empty.
        const std::string environ = readWhole(entry.path() / "environ");
        bool matches = false;
        // Each NUL-terminated entry is compared whole. For a final entry without a NUL, find
        // returns npos and min clamps the end to the size. The loop stops at the first match.
        for (std::size_t start = 0; start < environ.size() && !matches;) {
            const auto end = std::min(environ.find('\0', start), environ.size());
            matches =
                std::ranges::find(entries, environ.substr(start, end - start)) != entries.end();
            start = end + 1;
        }
        if (!matches || !running(pid)) {
            continue;
        }
        // Arguments in cmdline are NUL-separated with a trailing NUL, so "openbox\0--replace\0"
        // becomes "openbox --replace".
        std::string commandLine = readWhole(entry.path() / "cmdline");
        std::ranges::replace(commandLine, '\0', ' ');
        while (!commandLine.empty() && commandLine.back() == ' ') {
            commandLine.pop_back();
        }
        out.push_back({pid, std::move(commandLine)});
    }
    return out;
}

// Every process gets SIGTERM first so they wind down in parallel. Their state is then polled every
// 20 ms until none runs or `grace` passes, and only the survivors get SIGKILL.
void endProcesses(const std::vector<SessionProcess>& processes, std::chrono::milliseconds grace) {
    for (const auto& process : processes) {
        ::kill(process.pid, SIGTERM);
    }
    const auto anyRunning = [&processes] {
        return std::ranges::any_of(processes, [](const auto& p) { return running(p.pid); });
    };
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (anyRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& process : processes) {
        if (running(process.pid)) {
            ::kill(process.pid, SIGKILL);
        }
    }
}

std::expected<std::unique_ptr<ProcessGroup>, std::string> SessionBus::launch(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    std::string& address) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected("cannot create a pipe");
    }
    // The daemon gets the write end as its standard output. The parent closes its own copy at
    // once, so a read returns 0 once the daemon closes or exits. O_CLOEXEC keeps other children
    // from inheriting the pipe.
    auto daemon = ProcessGroup::start(argv, environment, fds[1]);
    ::close(fds[1]);
    if (!daemon) {
        ::close(fds[0]);
        return std::unexpected(daemon.error());
    }
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most 10 s for a whole first line; poll timeouts of 100 ms just loop, and end of
    // file stops the wait early.
    while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (printed.find('\n') == std::string::npos) {
        return std::unexpected("the session bus did not tell its address");
    }
    // Only the first line is the address, e.g. "unix:path=/tmp/x,guid=…".
    address = printed.substr(0, printed.find('\n'));
    return daemon;
}

std::expected<std::unique_ptr<SessionBus>, std::string> SessionBus::start(
    const std::vector<std::string>& environment, const std::string& configFile) {
    auto bus = std::make_unique<SessionBus>();
    // Kept so that restart() starts the daemon with the same configuration.
    bus->configuration_ = configFile.empty() ? "--session" : "--config-file=" + configFile;
    auto daemon =
        launch({"dbus-daemon", bus->configuration_, "--nofork", "--nopidfile", "--print-address=1"},
               environment, bus->address_);
    if (!daemon) {
        return std::unexpected(daemon.error());
    }
    bus->daemon_ = std::move(*daemon);
    bus->environment_ = environment;
    return bus;
}

void SessionBus::stop() {
    if (daemon_) {
        ::kill(-daemon_->pid(), SIGKILL);
        daemon_.reset();
    }
}

std::expected<std::unique_ptr<SilentSocket>, std::string> SilentSocket::listen(
    const std::string& address) {
    std::unique_ptr<SilentSocket> socket(new SilentSocket());
    constexpr std::string_view prefix = "unix:path=";
    if (address.empty()) {
        socket->folder_.emplace();
        socket->path_ = (socket->folder_->path() / "bus").string();
    } else if (address.starts_with(prefix)) {
        // Keeps the path up to the first comma: "unix:path=/r/bus,guid=1" gives "/r/bus". Without
        // a comma, find returns npos and substr reads to the end. Other address kinds are
        // rejected.
        socket->path_ = address.substr(prefix.size(), address.find(',') - prefix.size());
    } else {
        return std::unexpected("not a socket path: " + address);
    }
    socket->address_ = std::string(prefix) + socket->path_;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL that memcpy copies.
    if (socket->path_.size() >= sizeof name.sun_path) {
        return std::unexpected("socket path too long: " + socket->path_);
    }
    std::memcpy(name.sun_path, socket->path_.c_str(), socket->path_.size() + 1);
    ::unlink(socket->path_.c_str());
    // Non-blocking, so that accept4 in connections() returns -1 once the queue is empty instead of
    // waiting.
    socket->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket->listener_ < 0 ||
        ::bind(socket->listener_, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(socket->listener_, 64) != 0) {
        return std::unexpected("cannot listen at " + socket->path_ + ": " + std::strerror(errno));
    }
    return socket;
}

// Closing the taken descriptors drops every held connection at once. The path is unlinked only
// when a listener was created.
SilentSocket::~SilentSocket() {
    for (const int fd : taken_) {
        ::close(fd);
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

int SilentSocket::connections() {
    // Accepts until the queue is empty; the count grows across calls and is never reset.
    for (int fd = 0; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        taken_.push_back(fd);
    }
    return static_cast<int>(taken_.size());
}

std::expected<void, std::string> SessionBus::silence() {
    // The daemon must be gone first, because the silent socket unlinks and rebinds its path.
    stop();
    auto socket = SilentSocket::listen(address_);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    silent_ = std::move(*socket);
    return {};
}

int SessionBus::silentConnections() {
    return silent_ ? silent_->connections() : 0;
}

std::expected<void, std::string> SessionBus::restart() {
    stop();
    // Closing the silent socket unlinks its path before the new daemon binds there.
    silent_.reset();
    // The socket's place without the old daemon's guid, which the new one replaces.
    const std::string listen = address_.substr(0, address_.find(",guid="));
    auto daemon = launch({"dbus-daemon", configuration_, "--nofork", "--nopidfile",
                          "--address=" + listen, "--print-address=1"},
                         environment_, address_);
    if (!daemon) {
        return std::unexpected(daemon.error());
    }
    daemon_ = std::move(*daemon);
    return {};
}

std::expected<std::unique_ptr<PrivateSession>, std::string> PrivateSession::start(
    const SessionOptions& options) {
    std::unique_ptr<PrivateSession> session(new PrivateSession());
    auto server = XvfbServer::start(std::chrono::seconds(10), options.screen);
    if (!server) {
        return std::unexpected(server.error());
    }
    session->server_ = std::move(*server);
    const auto& home = session->home();
    for (const char* folder : {".config", ".local/share", ".cache", "runtime"}) {
        std::filesystem::create_directories(home / folder);
    }
    // The runtime folder is set to exactly owner read, write and search (0700), replacing any
    // other bits, as an XDG runtime folder is expected to be.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    session->environment_ = {
        "DISPLAY=" + session->display(),
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + session->configHome().string(),
        "XDG_DATA_HOME=" + session->dataHome().string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "XDG_SESSION_TYPE=x11",
        // Nothing of the caller's desktop leaks in.
        "WAYLAND_DISPLAY=",
    };
    // Options are appended after the defaults without removing same-named entries, unlike
    // environment().
    session->environment_.insert(session->environment_.end(), options.environment.begin(),
                                 options.environment.end());
    // Services the buses start (dconf above all) live in the session too.
    auto sessionBus = SessionBus::start(session->environment_);
    if (!sessionBus) {
        return std::unexpected(sessionBus.error());
    }
    session->sessionBus_ = std::move(*sessionBus);
    if (options.systemBus) {
        auto systemBus = SessionBus::start(session->environment_);
        if (!systemBus) {
            return std::unexpected(systemBus.error());
        }
        session->systemBus_ = std::move(*systemBus);
        session->environment_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" +
                                        session->systemBus_->address());
    }
    session->environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + session->sessionBusAddress());
    return session;
}

PrivateSession::~PrivateSession() {
    // Launched groups go first; whatever escaped them is then found by its environment.
    stopPrograms();
    endSessionProcesses();
}

void PrivateSession::endSessionProcesses() {
    std::vector<std::string> marks{"HOME=" + home().string(),
                                   "XDG_RUNTIME_DIR=" + (home() / "runtime").string()};
    if (sessionBus_) {
        marks.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus_->address());
    }
    endProcesses(processesWithEnvironment(marks));
}

std::vector<std::string> PrivateSession::environment(const std::vector<std::string>& extra) const {
    auto out = environment_;
    for (const auto& entry : extra) {
        // The name keeps its '=', so "DISPLAY=:5" replaces "DISPLAY=…" but leaves any longer name
        // beginning with DISPLAY untouched.
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(out, [&name](const std::string& e) { return e.starts_with(name); });
        out.push_back(entry);
    }
    return out;
}

void PrivateSession::adoptEnvironment() const {
    for (const auto& entry : environment_) {
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

bool PrivateSession::run(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout) const {
    return runQuietly(argv, timeout, environment_);
}

std::optional<std::string> PrivateSession::output(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout) const {
    auto result = runProgram(argv, timeout, environment_, ReadStream::standardOutput);
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    auto& text = result.standardOutput;
    // Trims trailing newlines and spaces: "ibus\n" becomes "ibus". Output made only of such
    // characters becomes empty, since npos + 1 is 0.
    text.erase(text.find_last_not_of("\n ") + 1);
    return std::move(text);
}

std::expected<ProcessGroup*, std::string> PrivateSession::launch(
    const std::vector<std::string>& argv, int outputFd) {
    auto started = ProcessGroup::start(argv, environment_, outputFd);
    if (!started) {
        return std::unexpected(started.error());
    }
    // The session keeps ownership; the returned pointer stays valid until stopPrograms() or
    // destruction.
    programs_.push_back(std::move(*started));
    return programs_.back().get();
}

std::expected<ProcessGroup*, std::string> PrivateSession::startWindowManager(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto started = launch(argv);
    // When the window manager does not announce itself in time, it stays in programs_ and is
    // stopped with the session.
    if (started && !windowManagerRuns(display(), timeout)) {
        return std::unexpected(argv.front() + " did not start managing windows");
    }
    return started;
}

void PrivateSession::stopPrograms() {
    // Stops them in reverse order of launch, so later programs that may rely on earlier ones end
    // first.
    while (!programs_.empty()) {
        programs_.back()->stop();
        programs_.pop_back();
    }
}

}  // namespace tesvano::test

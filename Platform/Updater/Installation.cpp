/*
 * Keeps versioned copies of the program side by side under one root, with a `current` symlink
 * naming the active one, and guards each switch between them. adopt moves an unpacked version in
 * and records it; switchTo writes a marker (previous, next, unconfirmed starts, build) and
 * repoints the link. Each start of the new version calls checkStartup, which puts it on probation
 * or asks for a roll-back; then confirmStart, forgetStart or rollBack settles the marker. The
 * marker, fault note and failure list are changed under one file lock. A version is removed only
 * when it is recorded, not current and not running.
 */
#include "Platform/Updater/Installation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "Platform/Log/Log.h"
#include "Platform/Updater/TreeRemoval.h"

// The process environment, passed unchanged to the programs started by execve.
extern char** environ;

namespace tesvano::platform {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    static const Logger logger("Updater");
    return logger;
}

// The pending switch: the previous version, the new one, how many starts of the new one have
// not confirmed, and which build of it this is.
struct Marker {
    std::string previous;
    std::string next;
    int attempts = 0;
    // One word, because readMarker reads it with >>; empty when unknown.
    std::string build;
};

// Reads four lines: previous, next, attempts and build. A missing file or a bad attempts line
// gives nothing, while a missing build leaves it empty.
std::optional<Marker> readMarker(const fs::path& path) {
    std::ifstream in(path);
    Marker m;
    if (!in || !std::getline(in, m.previous) || !std::getline(in, m.next) || !(in >> m.attempts)) {
        return std::nullopt;
    }
    in >> m.build;
    return m;
}

// An exclusive lock on a file, held while the object lives: the pending switch is read and
// changed by the new version, the relaunch step and the updater, one at a time.
class FileLock {
public:
    // Retries flock only when a signal interrupted it; closing the descriptor in the destructor
    // releases the lock. O_NOFOLLOW refuses a symlink at the lock path.
    explicit FileLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Whether any process we may look at runs a program from inside `folder`.
bool runsFrom(const fs::path& folder) {
    std::error_code ec;
    // The trailing slash keeps a sibling from matching: with folder .../1.2, a program in
    // .../1.20/bin does not start with ".../1.2/".
    const std::string inside = fs::weakly_canonical(folder, ec).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // This process is about to start another version, or is the one deciding.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            name == std::to_string(::getpid())) {
            continue;
        }
        std::error_code ignored;
        // A process whose exe link cannot be read gives an empty path and does not count.
        const std::string exe = fs::read_symlink(entry.path() / "exe", ignored).string();
        if (exe.starts_with(inside)) {
            return true;
        }
    }
    return false;
}

// Replaces a small file in one rename: a reader sees the old content or the new.
bool writeAtomically(const fs::path& path, const std::string& text) {
    // The temporary sits beside the target so the rename stays in one folder; a failed write or
    // rename returns false and leaves the old file.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!(out << text) || !out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// Writes the four lines readMarker expects, each ending in a newline.
bool writeMarker(const fs::path& path, const Marker& m) {
    return writeAtomically(path, m.previous + '\n' + m.next + '\n' + std::to_string(m.attempts) +
                                     '\n' + m.build + '\n');
}

// The target is the bare version name, so the link is relative to the root and currentVersion can
// reject any target with a folder part.
std::expected<void, std::string> pointLink(const fs::path& link, const std::string& target) {
    // The pid in the temporary's name keeps two processes from building the same link; a leftover
    // from an earlier process with this pid is removed first.
    const fs::path temporary = link.string() + ".new-" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::create_directory_symlink(target, temporary, ec);
    if (ec) {
        return std::unexpected("cannot make the link " + temporary.string() + ": " + ec.message());
    }
    // rename(2) replaces the old link in one step: `current` is never missing.
    fs::rename(temporary, link, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::unexpected("cannot switch " + link.string() + ": " + ec.message());
    }
    return {};
}

// Keeps only lines that are plain versions, sorted and without repeats.
std::set<std::string> readLines(const fs::path& path) {
    std::set<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (Installation::isPlainVersion(line)) {
            lines.insert(line);
        }
    }
    return lines;
}

// The record of failed versions: a version on each line, with the build that failed when known.
std::vector<std::pair<std::string, std::string>> readFailures(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> failures;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // "1.4.0 abc" gives ("1.4.0", "abc") and "1.4.0" gives ("1.4.0", ""); a line whose first
        // word is not a plain version is dropped.
        const auto space = line.find(' ');
        std::string version = line.substr(0, space);
        if (Installation::isPlainVersion(version)) {
            failures.emplace_back(std::move(version),
                                  space == std::string::npos ? "" : line.substr(space + 1));
        }
    }
    return failures;
}

// The inverse of readFailures: the build follows a space only when it is known.
bool writeFailures(const fs::path& path,
                   const std::vector<std::pair<std::string, std::string>>& failures) {
    std::string text;
    for (const auto& [version, build] : failures) {
        text += build.empty() ? version + '\n' : version + ' ' + build + '\n';
    }
    return writeAtomically(path, text);
}

bool writeLines(const fs::path& path, const std::set<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + '\n';
    }
    return writeAtomically(path, text);
}

// False when HOME gives no root or the paths cannot be compared, as when either does not exist.
bool isStandardRoot(const fs::path& root) {
    const auto standard = Installation::standardRoot();
    std::error_code ec;
    return standard && fs::equivalent(*standard, root, ec);
}

}  // namespace

// Only an absolute HOME counts, so a relative or empty one yields no root.
std::optional<fs::path> Installation::standardRoot() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "opt" / "tesvano";
}

// Rejects names that cannot be a version folder: empty, over 128 characters, a leading dot (so
// ".", ".." and the hidden .staging- folders), and "current", the link's own name. "1.4.0+rc_2"
// passes; "1.4/x" fails on the slash.
bool Installation::isPlainVersion(std::string_view version) {
    if (version.empty() || version.size() > 128 || version.front() == '.' || version == "current") {
        return false;
    }
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

std::optional<Installation> Installation::containing(const fs::path& executable) {
    std::error_code ec;
    // Symlinks are resolved first, so a path through current lands in the real version folder.
    const fs::path real = fs::weakly_canonical(executable, ec);
    if (ec) {
        return std::nullopt;
    }
    // Expects root/<version>/bin/<program>: .../tesvano/1.4.0/bin/tesvano gives bin, version
    // folder 1.4.0 and root .../tesvano. At the filesystem root a path's parent is itself, which
    // root == versionFolder catches.
    const fs::path bin = real.parent_path();
    const fs::path versionFolder = bin.parent_path();
    const fs::path root = versionFolder.parent_path();
    if (bin.filename() != "bin" || root.empty() || root == versionFolder ||
        !isPlainVersion(versionFolder.filename().string())) {
        return std::nullopt;
    }
    if (!fs::is_symlink(root / "current", ec)) {
        return std::nullopt;
    }
    // Outside the standard root, the record file must exist as a regular file, not a symlink,
    // before the folder counts as an installation.
    const auto record = fs::symlink_status(root / recordName, ec);
    if (!isStandardRoot(root) && !fs::is_regular_file(record)) {
        return std::nullopt;
    }
    return Installation(root);
}

// Falls back to the given path when it is not inside an installation.
fs::path Installation::stableExecutable(const fs::path& running) {
    const auto installation = containing(running);
    return installation ? installation->currentExecutable() : running;
}

fs::path Installation::versionFolder(const std::string& version) const {
    return root_ / version;
}

// Only a bare name counts: a target such as ../x or /opt/x gives nothing, as does a missing link.
std::optional<std::string> Installation::currentVersion() const {
    std::error_code ec;
    const fs::path target = fs::read_symlink(currentLink(), ec);
    if (ec || target.has_parent_path()) {
        return std::nullopt;
    }
    return target.string();
}

std::set<std::string> Installation::recordedVersions() const {
    return readLines(root_ / recordName);
}

std::set<std::string> Installation::failedVersions() const {
    std::set<std::string> versions;
    for (const auto& failure : readFailures(failedPath())) {
        versions.insert(failure.first);
    }
    return versions;
}

// An entry without a build marks every build of that version as failed, while one with a build
// marks only that build.
bool Installation::failedBefore(const std::string& version, const std::string& build) const {
    return std::ranges::any_of(readFailures(failedPath()), [&](const auto& failure) {
        return failure.first == version && (failure.second.empty() || failure.second == build);
    });
}

std::expected<void, std::string> Installation::adopt(const fs::path& unpacked,
                                                     const std::string& version) {
    if (!isPlainVersion(version)) {
        return std::unexpected("the version \"" + version + "\" cannot name a folder");
    }
    std::error_code ec;
    // The unpacked tree must hold the program at bin/tesvano before anything on disk changes.
    if (!fs::is_regular_file(unpacked / "bin" / "tesvano", ec)) {
        return std::unexpected(std::string("the archive holds no bin/tesvano"));
    }
    if (currentVersion() == version) {
        return std::unexpected("version " + version + " is the one running");
    }
    const fs::path target = versionFolder(version);
    // Anything already at the target is removed only if the record lists that version; otherwise
    // adopt refuses.
    if (fs::exists(fs::symlink_status(target, ec))) {
        if (!recordedVersions().contains(version)) {
            return std::unexpected(target.string() + " exists and was not put there by Tesvano");
        }
        fs::remove_all(target, ec);
    }
    // The record is written before the move, so a folder in place is always recorded; a failed
    // move leaves a recorded name without a folder.
    auto versions = recordedVersions();
    versions.insert(version);
    if (!writeLines(root_ / recordName, versions)) {
        return std::unexpected("cannot note the new version in " + (root_ / recordName).string());
    }
    fs::rename(unpacked, target, ec);
    if (ec) {
        return std::unexpected("cannot move the new version in place: " + ec.message());
    }
    return {};
}

// Does nothing for names not in the record, for the version current points at, or for one some
// process still runs from. The record drops the name only after the folder is gone.
void Installation::discard(const std::string& version) {
    auto versions = recordedVersions();
    if (!isPlainVersion(version) || !versions.contains(version) || currentVersion() == version) {
        return;
    }
    if (runsFrom(versionFolder(version))) {
        return;  // kept, and recorded, until nothing runs from it
    }
    // On failure the name stays recorded, so a later discard or sweep can try again.
    if (removeTree(versionFolder(version))) {
        versions.erase(version);
        writeLines(root_ / recordName, versions);
    }
}

std::expected<void, std::string> Installation::switchTo(const std::string& version,
                                                        const std::string& previous,
                                                        const std::string& build) {
    if (!isPlainVersion(version)) {
        return std::unexpected("the version \"" + version + "\" cannot name a folder");
    }
    // The lock keeps checkStartup, confirmStart and rollBack from reading a half-done switch.
    FileLock lock(lockPath());
    // A signature is base64: one word.
    const bool plainBuild = build.find_first_of(" \t\r\n") == std::string::npos;
    std::error_code ec;
    // A fault note left by an earlier switch must not count against this one.
    fs::remove(faultPath(), ec);
    // A build containing whitespace could not be read back as one word, so it is stored empty,
    // which failedBefore treats as every build.
    if (!writeMarker(markerPath(), Marker{previous, version, 0, plainBuild ? build : ""})) {
        return std::unexpected("cannot note the switch in " + markerPath().string());
    }
    // The marker is written before the link moves, so a start of the new version always finds it;
    // if the link cannot move, the marker is removed and nothing stays pending.
    if (auto switched = pointLink(currentLink(), version); !switched) {
        fs::remove(markerPath(), ec);
        return switched;
    }
    return {};
}

// Example: marker previous 1.3, next 1.4, attempts 1. A start of 1.3 clears the marker. A start of
// 1.4 rolls back if the fault note names 1.4; otherwise it resets the count to 0, counts itself,
// writes attempts 1 and returns probation.
Installation::StartupVerdict Installation::checkStartup(const std::string& runningVersion) {
    FileLock lock(lockPath());
    auto marker = readMarker(markerPath());
    std::error_code ec;
    // An unreadable marker is treated as none and removed together with any fault note.
    if (!marker) {
        fs::remove(markerPath(), ec);
        fs::remove(faultPath(), ec);
        return StartupVerdict::nothingPending;
    }
    // A third version leaves the marker alone, while the previous version running means the switch
    // was undone, so its files are cleared.
    if (runningVersion != marker->next) {
        if (runningVersion == marker->previous) {
            fs::remove(markerPath(), ec);
            fs::remove(faultPath(), ec);
        }
        return StartupVerdict::nothingPending;
    }
    // Only one copy runs at a time: an earlier start that was counted has ended without
    // confirming, whoever started it. Its own fault when it noted one; otherwise it was
    // killed or its session ended, which says nothing about it, and this start is on
    // probation in its place.
    if (marker->attempts > 0) {
        if (const auto note = readFaultNote(faultPath()); note && note->version == marker->next) {
            return StartupVerdict::rollBack;
        }
        marker->attempts = 0;
    }
    // Only what this start notes may count against it: a note from before (left by a start
    // judged from outside since) would roll back a start that is merely killed.
    fs::remove(faultPath(), ec);
    ++marker->attempts;
    writeMarker(markerPath(), *marker);  // a full disk leaves this start uncounted
    return StartupVerdict::probation;
}

void Installation::watchOwnStart(const std::string& runningVersion) const {
    platform::watchOwnStart(faultPath(), runningVersion);
}

// Describes a fault only when the note names the pending version; a note from any other version
// says nothing about this switch.
std::optional<std::string> Installation::recordedFault() const {
    const auto marker = readMarker(markerPath());
    const auto note = readFaultNote(faultPath());
    if (!marker || !note || note->version != marker->next) {
        return std::nullopt;
    }
    return note->ending.describe() + " before it confirmed its start";
}

// Stops watching before taking the lock and acts only when the marker names this version. The
// version leaves the failure list. The previous one is discarded only when current really points
// here and it is another version, and discard still keeps it while something runs from it.
void Installation::confirmStart(const std::string& runningVersion) {
    stopWatchingOwnStart(runningVersion);
    FileLock lock(lockPath());
    const auto marker = readMarker(markerPath());
    if (!marker || marker->next != runningVersion) {
        return;
    }
    std::error_code ec;
    fs::remove(markerPath(), ec);
    fs::remove(faultPath(), ec);
    auto failures = readFailures(failedPath());
    if (std::erase_if(failures, [&](const auto& f) { return f.first == runningVersion; }) > 0) {
        writeFailures(failedPath(), failures);
    }
    if (marker->previous != runningVersion && currentVersion() == runningVersion) {
        discard(marker->previous);
    }
}

// Takes back one start counted by checkStartup, never going below zero.
void Installation::forgetStart(const std::string& runningVersion) {
    FileLock lock(lockPath());
    auto marker = readMarker(markerPath());
    if (marker && marker->next == runningVersion && marker->attempts > 0) {
        --marker->attempts;
        writeMarker(markerPath(), *marker);
        // Whatever that start noted of itself is not held against it either.
        std::error_code ec;
        fs::remove(faultPath(), ec);
    }
}

std::optional<std::string> Installation::pendingVersion() const {
    const auto marker = readMarker(markerPath());
    return marker ? std::optional<std::string>(marker->next) : std::nullopt;
}

int Installation::unconfirmedStarts() const {
    const auto marker = readMarker(markerPath());
    return marker ? marker->attempts : 0;
}

// Takes a separate lock, .relaunch-lock in the root, and returns its descriptor, so the caller
// holds the lock until it closes it. stopWaiting is asked only after a signal interrupts the wait;
// a yes, any other flock error or a failed open gives -1.
int Installation::holdRelaunchLock(const std::function<bool()>& stopWaiting) const {
    const fs::path path = root_ / ".relaunch-lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR || (stopWaiting && stopWaiting())) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Points current back at the previous version, records the failed one with its build and appends
// why to failed-versions.log. It then clears the marker and fault note and discards the failed
// folder, or leaves it for sweep while something runs from it. Returns the previous version's
// name.
std::expected<std::string, std::string> Installation::rollBack(const std::string& why) {
    FileLock lock(lockPath());
    const auto marker = readMarker(markerPath());
    if (!marker) {
        return std::unexpected(std::string("no switch is pending"));
    }
    std::error_code ec;
    // Refuses when the previous folder no longer holds the program, so current is never pointed at
    // a version that cannot start.
    if (!isPlainVersion(marker->previous) ||
        !fs::is_regular_file(versionFolder(marker->previous) / "bin" / "tesvano", ec)) {
        return std::unexpected("the previous version " + marker->previous + " is gone");
    }
    if (auto switched = pointLink(currentLink(), marker->previous); !switched) {
        return std::unexpected(switched.error());
    }
    if (isPlainVersion(marker->next)) {
        auto failures = readFailures(failedPath());
        // An older entry for the same version is replaced, so the list holds one line per version
        // with the latest build.
        std::erase_if(failures, [&](const auto& f) { return f.first == marker->next; });
        failures.emplace_back(marker->next, marker->build);
        writeFailures(failedPath(), failures);
        std::ofstream(root_ / "failed-versions.log", std::ios::app)
            << marker->next << ": " << why << '\n';
    }
    fs::remove(markerPath(), ec);
    fs::remove(faultPath(), ec);
    discard(marker->next);
    return marker->previous;
}

void Installation::sweep() {
    // Failed versions whose folder was kept while they still ran.
    const auto pending = pendingVersion();
    for (const auto& version : failedVersions()) {
        if (version != currentVersion() && version != pending) {
            discard(version);
        }
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
        const std::string name = entry.path().filename().string();
        // However deep an earlier run left it (removeTree holds no descriptor per level).
        if (name.starts_with(".staging-") && !entry.is_symlink(ec)) {
            if (auto removed = removeTree(entry.path()); !removed) {
                log().error("Cannot remove an interrupted update's folder: %{public}s",
                            removed.error());
            }
        }
    }
}

// Made inside the root so adopt's rename stays on one filesystem; mkdtemp fills in the Xs and
// creates the folder with mode 0700.
std::expected<fs::path, std::string> Installation::makeStaging() const {
    std::string pattern = (root_ / ".staging-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot make a staging folder in " + root_.string() + ": " +
                               std::strerror(errno));
    }
    return fs::path(pattern);
}

// Returns only when execve fails. arguments is taken by value so the pointers into its strings
// stay valid, and arguments[0] becomes argv[0] whatever executable is.
void execInstead(const fs::path& executable, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& word : arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execve(executable.c_str(), argv.data(), environ);
}

// Starts request.helper detached, with root, waitFor, the probation count, "--" and the caller's
// arguments as its words, and reports whether its execve succeeded.
std::expected<void, std::string> spawnRelaunch(const RelaunchRequest& request) {
    // Everything the children need is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> words = {
        request.helper.string(), request.root.string(), std::to_string(request.waitFor),
        std::to_string(static_cast<long>(request.probation.count())), "--"};
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The write end closes on a successful exec because of O_CLOEXEC, so the parent's read sees
    // end of file; a failed exec writes errno into it instead.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(std::string("cannot fork: ") + std::strerror(error));
    }
    if (child == 0) {
        // The grandchild is nobody's child once we are gone: no zombie is left behind.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        // stdin and stdout go to /dev/null, while stderr is kept.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
        }
        ::execve(argv[0], argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // Waits only for the intermediate child, which exits right after forking.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    // Blocks until the grandchild execs or reports, since it holds the only write end still open.
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A full errno means the exec failed, while zero bytes means it succeeded.
    if (n == static_cast<ssize_t>(sizeof error)) {
        return std::unexpected("cannot start " + request.helper.string() + ": " +
                               std::strerror(error));
    }
    // This is the intermediate child's own status: anything but a clean exit 0 counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(std::string("the relaunch step did not start"));
    }
    return {};
}

}  // namespace tesvano::platform

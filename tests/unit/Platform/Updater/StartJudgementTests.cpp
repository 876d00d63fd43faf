/*
 * Tests for judging a start on probation. judgeStartEnd is checked directly on a ProcessEnding and
 * whether the display is there; endOnProbation forks a child that sets its display variables,
 * calls Installation::watchOwnStart("1.1") and then ends in the way a case asks, and the parent
 * reads back the fault note the child left in update-pending.fault. ListeningDisplay and
 * ListeningCompositor give the child a display that takes connections. The last two tests drive an
 * Installation through switchTo, checkStartup before each start, endOnProbation, then
 * recordedFault and rollBack or forgetStart.
 */
#include "Platform/Updater/StartJudgement.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Platform/Session/CompositorSocket.h"
#include "Platform/Updater/Installation.h"
#include "tests/support/TempDir.h"

namespace tesvano::platform {
namespace {

namespace fs = std::filesystem;

// The address sanitizer takes a crash signal over to report it, and ends the process its own
// way, so a crash cannot be told from outside there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool crashesAreTheSanitizers = true;
#else
// When true, the probation loop skips every case that expects SIGSEGV.
constexpr bool crashesAreTheSanitizers = false;
#endif

// Exit statuses other than 0 and the signals SIGSEGV, SIGABRT and SIGBUS count as a fault only
// while the display is there; SIGKILL, SIGTERM, SIGHUP and SIGINT come from outside even then, and
// status 0 is clean either way.
TEST(StartJudgement, OnlyAFaultOfItsOwnWhileItsDisplayIsThereCountsAgainstAVersion) {
    struct Case {
        ProcessEnding ending;
        bool displayThere;
        StartEnd expected;
    };
    const Case cases[] = {
        {{0, 0}, true, StartEnd::clean},
        {{0, 0}, false, StartEnd::clean},
        {{3, 0}, true, StartEnd::fault},
        {{127, 0}, true, StartEnd::fault},
        {{1, 0}, false, StartEnd::fromOutside},  // its display went: the session ended
        {{0, SIGSEGV}, true, StartEnd::fault},
        {{0, SIGABRT}, true, StartEnd::fault},
        {{0, SIGBUS}, true, StartEnd::fault},
        {{0, SIGSEGV}, false, StartEnd::fromOutside},
        {{0, SIGKILL}, true, StartEnd::fromOutside},
        {{0, SIGTERM}, true, StartEnd::fromOutside},
        {{0, SIGHUP}, true, StartEnd::fromOutside},
        {{0, SIGINT}, true, StartEnd::fromOutside},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judgeStartEnd(c.ending, c.displayThere), c.expected)
            << c.ending.describe() << (c.displayThere ? "" : ", no display");
    }
    // The first field of ProcessEnding is the exit status and the second the signal, as the two
    // describe() texts show.
    EXPECT_EQ(ProcessEnding{}.describe(), "ended with status 0");
    EXPECT_EQ((ProcessEnding{0, 9}).describe(), "was ended by signal 9");
}

// A port that takes connections, named as an X display is ("127.0.0.1:N").
class ListeningDisplay {
public:
    ListeningDisplay() {
        // Tries numbers 40 to 99, that is TCP ports 6040 to 6099 by the X convention of 6000 plus
        // the display number, stopping at the first that binds; name_ stays empty if none does,
        // which the tests assert against.
        for (int number = 40; number < 100 && name_.empty(); ++number) {
            // A fresh socket each try, because a failed try closes its socket.
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // listen() alone is enough: connection attempts complete in the backlog without any
            // accept().
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 16) == 0) {
                name_ = "127.0.0.1:" + std::to_string(number);
            } else {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~ListeningDisplay() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// A Wayland compositor's socket that takes connections (and accepts them, for a test that
// hangs one up).
class ListeningCompositor {
public:
    // On a failed bind or listen path_ is cleared, so display() returns the bare "wayland=" that
    // the probation test checks for.
    explicit ListeningCompositor(const fs::path& path) : path_(path.string()) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed first and the copy leaves the last byte free, so sun_path stays
        // terminated even for a long path.
        std::memcpy(address.sun_path, path_.c_str(),
                    std::min(path_.size(), sizeof address.sun_path - 1));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0) {
            path_.clear();
        }
    }
    ~ListeningCompositor() { ::close(fd_); }
    // WAYLAND_DISPLAY for it, as endOnProbation takes it.
    std::string display() const { return "wayland=" + path_; }
    // Used by the case that hangs up a connection it accepted.
    int accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    std::string path_;
    int fd_ = -1;
};

// How a child that watched its own start on probation ended, and what it noted.
struct Watched {
    ProcessEnding ending;
    std::optional<FaultNote> note;
};

// Each call first removes any earlier note, so the note read afterwards can only come from this
// child; if `end` returns, the child exits with status 0.
Watched endOnProbation(const fs::path& root, const std::string& display,
                       const std::function<void()>& end) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing.
    fs::remove(root / "update-pending.fault", ec);
    const pid_t child = ::fork();
    if (child == 0) {
        // "wayland=PATH": a Wayland session whose compositor listens at PATH.
        if (display.starts_with("wayland=")) {
            ::setenv("WAYLAND_DISPLAY", display.c_str() + 8, 1);
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
        }
        // The version given here is what a note carries; the loop checks it against "1.1".
        Installation(root).watchOwnStart("1.1");
        end();
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // readFaultNote yields an empty optional when the child left no note.
    return {ProcessEnding::fromWaitStatus(status), readFaultNote(root / "update-pending.fault")};
}

TEST(StartJudgement, AVersionOnProbationNotesItsOwnFaultsAndNothingElse) {
    test::TempDir dir;
    ListeningDisplay display;
    ASSERT_FALSE(display.name().empty());
    const ListeningCompositor compositor(dir.path() / "wayland-1");
    ASSERT_NE(compositor.display(), "wayland=");
    struct Case {
        const char* name;
        std::function<void()> end;
        ProcessEnding ending;
        bool noted;
        std::string displayName;
    };
    const Case cases[] = {
        {"quits", [] { std::exit(0); }, {0, 0}, false, display.name()},
        {"fails", [] { std::exit(3); }, {3, 0}, true, display.name()},
        {"returns a status from main", [] { std::exit(256 + 4); }, {4, 0}, true, display.name()},
        {"aborts", [] { std::abort(); }, {0, SIGABRT}, true, display.name()},
        {"crashes", [] { ::raise(SIGSEGV); }, {0, SIGSEGV}, true, display.name()},
        {"overflows its stack",
         [] {
             // The call is not in tail position, so every level keeps its frame and the recursion
             // ends in SIGSEGV.
             std::function<int(int)> deeper = [&](int n) { return n + deeper(n + 1) + 1; };
             std::exit(deeper(0));
         },
         {0, SIGSEGV},
         true,
         display.name()},
        {"is killed", [] { ::kill(::getpid(), SIGKILL); }, {0, SIGKILL}, false, display.name()},
        {"is asked to end",
         [] { ::kill(::getpid(), SIGTERM); },
         {0, SIGTERM},
         false,
         display.name()},
        {"fails after its display went", [] { std::exit(1); }, {1, 0}, false, ""},
        // A server that shuts down still takes connections: what counts is the connection.
        {"fails after an I/O error on its display",
         [] {
             // The port still accepts connections here; noteDisplayLost alone is what keeps this
             // exit 1 from being noted.
             noteDisplayLost();
             std::exit(1);
         },
         {1, 0},
         false,
         display.name()},
        {"fails once the server hung up its connection",
         [] {
             // One end of a socket pair stands for the display connection; closing the other end
             // is the server hanging up.
             int ends[2];
             ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
             watchDisplayConnection(ends[0]);
             ::close(ends[1]);
             std::exit(1);
         },
         {1, 0},
         false,
         display.name()},
        {"crashes once the server hung up its connection",
         [] {
             int ends[2];
             ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
             // Unread data is left before the hang-up, and even a crash after it is not noted.
             watchDisplayConnection(ends[0]);
             ::send(ends[1], "unread", 6, 0);
             ::close(ends[1]);
             ::raise(SIGSEGV);
         },
         {0, SIGSEGV},
         false,
         display.name()},
        {"fails while its compositor runs",
         [] { std::exit(1); },
         {1, 0},
         true,
         compositor.display()},
        {"fails after its compositor went",
         [] { std::exit(1); },
         {1, 0},
         false,
         "wayland=" + (dir.path() / "wayland-gone").string()},
        {"fails once its compositor hung up the connection it watches",
         [&dir] {
             // A socket of its own: the shared one holds the probes' connections unaccepted.
             const ListeningCompositor own(dir.path() / "wayland-2");
             // substr(8) drops the "wayland=" prefix to leave the socket path; an exit with status
             // 2 when the connect failed makes the expected {1, 0} fail.
             const int fd = connectToCompositor(own.display().substr(8));
             watchDisplayConnection(fd);
             ::close(own.accept());
             std::exit(fd >= 0 ? 1 : 2);
         },
         {1, 0},
         false,
         compositor.display()},
        {"fails while its connection is open",
         [] {
             // The peer end stays open with data waiting, so this exit 1 still counts as a fault.
             int ends[2];
             ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
             ::send(ends[1], "unread", 6, 0);
             watchDisplayConnection(ends[0]);
             std::exit(1);
         },
         {1, 0},
         true,
         display.name()},
        {"overflows the stack of a thread of its own",
         [] {
             // The overflow happens on a thread other than the main one, with a ThreadSignalStack
             // held for the thread's whole life, and must still be noted as SIGSEGV.
             std::thread([] {
                 const ThreadSignalStack signalStack;
                 std::function<int(int)> deeper = [&](int n) { return n + deeper(n + 1) + 1; };
                 std::exit(deeper(0));
             }).join();
         },
         {0, SIGSEGV},
         true,
         display.name()},
        {"fails once confirmed",
         [] {
             // After stopWatchingOwnStart("1.1") the start counts as confirmed, and a later exit 3
             // leaves no note.
             stopWatchingOwnStart("1.1");
             std::exit(3);
         },
         {3, 0},
         false,
         display.name()},
    };
    for (const auto& c : cases) {
        // The sanitizer's handling of crash signals hides SIGSEGV from the parent.
        if (crashesAreTheSanitizers && c.ending.signal == SIGSEGV) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const auto watched = endOnProbation(dir.path(), c.displayName, c.end);
        EXPECT_EQ(watched.ending, c.ending) << watched.ending.describe();
        // An assertion rather than an expectation, so note-> is never reached when no note exists.
        ASSERT_EQ(watched.note.has_value(), c.noted);
        if (c.noted) {
            EXPECT_EQ(watched.note->version, "1.1");
            EXPECT_EQ(watched.note->ending, c.ending);
        }
    }
}

// Versions 1.0 (current) and 1.1 installed in `root`.
void installTwoVersions(const fs::path& root) {
    // Each version gets bin/tesvano holding its own name, and "current" is a relative symlink to
    // 1.0.
    for (const char* version : {"1.0", "1.1"}) {
        fs::create_directories(root / version / "bin");
        std::ofstream(root / version / "bin" / "tesvano") << version;
    }
    fs::create_directory_symlink("1.0", root / "current");
}

TEST(StartJudgement, TheNextStartRollsBackOnlyAfterANotedFault) {
    test::TempDir dir;
    const fs::path root = dir.path();
    installTwoVersions(root);
    Installation installation(root);
    ListeningDisplay display;
    // The probation starts below need this switch to have succeeded.
    ASSERT_TRUE(installation.switchTo("1.1", "1.0"));
    // Killed during every start: the version stays, however often.
    for (int i = 0; i < 3; ++i) {
        // Every start asks checkStartup first; a SIGKILL ending is judged from outside, so three
        // of them leave no note and the version stays.
        ASSERT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::probation);
        endOnProbation(root, display.name(), [] { ::kill(::getpid(), SIGKILL); });
    }
    EXPECT_EQ(installation.currentVersion(), "1.1");
    ASSERT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::probation);
    // An abort while the display is there is noted, and recordedFault words it with the signal
    // number and "before it confirmed its start".
    endOnProbation(root, display.name(), [] { std::abort(); });
    EXPECT_EQ(installation.recordedFault(),
              "was ended by signal " + std::to_string(SIGABRT) + " before it confirmed its start");
    EXPECT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::rollBack);
    // rollBack takes the recorded text; afterwards current is 1.0 again and no fault remains
    // recorded.
    ASSERT_TRUE(installation.rollBack(*installation.recordedFault()));
    EXPECT_EQ(installation.currentVersion(), "1.0");
    EXPECT_FALSE(installation.recordedFault());
}

TEST(StartJudgement, OnlyWhatTheStartItselfNotedCountsAgainstIt) {
    test::TempDir dir;
    const fs::path root = dir.path();
    installTwoVersions(root);
    Installation installation(root);
    ListeningDisplay display;
    ASSERT_TRUE(installation.switchTo("1.1", "1.0"));
    const auto killedStartsKeepTheVersion = [&] {
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::probation);
            endOnProbation(root, display.name(), [] { ::kill(::getpid(), SIGKILL); });
        }
        EXPECT_EQ(installation.currentVersion(), "1.1");
    };

    // A note from before the first start (of a version of that name).
    std::ofstream(root / "update-pending.fault") << "1.1 0 11\n";
    ASSERT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::probation);
    EXPECT_FALSE(readFaultNote(root / "update-pending.fault")) << "cleared as the probation began";
    killedStartsKeepTheVersion();

    // A start whose end the relaunch step judged from outside, though it noted a fault.
    ASSERT_EQ(installation.checkStartup("1.1"), Installation::StartupVerdict::probation);
    // This child's exit 3 does leave a note, and forgetStart("1.1") then drops it, so nothing is
    // recorded.
    ASSERT_TRUE(endOnProbation(root, display.name(), [] { std::exit(3); }).note);
    installation.forgetStart("1.1");
    EXPECT_FALSE(installation.recordedFault());
    killedStartsKeepTheVersion();
    // The version's files stay installed through all of this.
    EXPECT_TRUE(fs::exists(root / "1.1" / "bin" / "tesvano"));
}

}  // namespace
}  // namespace tesvano::platform

// The program itself, started as the user would, on a private X server: the hand-over of a
// second launch, the Settings window that opens when there is no icon, and the ways it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Defaults/Defaults.h"
#include "TesvanoKit/Rules/RuleStore.h"
#include "tests/support/PrivateSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/X11Test.h"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tesvano::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks `done` every 20 ms until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return waitUntil(every(20ms), done, timeout);
}

// Fixture that starts the program built as TESVANO_PROGRAM with a private home from a temporary
// folder and the X server X11Test provides. Each launch gets its own log file. Every child pid is
// kept until it is reaped, and TearDown kills whatever is still listed.
class ProgramTest : public X11Test {
protected:
    // With no program in the build, every test of this fixture is skipped before any folder or X
    // connection is made.
    void SetUp() override {
#ifndef TESVANO_PROGRAM
        GTEST_SKIP() << "the program is not part of this build";
#else
        X11Test::SetUp();
        // X11Test::SetUp may itself skip or fail; returning here leaves x_ null, which TearDown
        // relies on to leave the error handler alone.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // These folders back the XDG variables that launch passes, so the program's settings,
        // data, cache and runtime files stay inside home_.
        for (const char* sub : {"config", "data", "cache", "run"}) {
            fs::create_directories(home_ / sub);
        }
        ::chmod((home_ / "run").c_str(), 0700);
        // The test's own X connection, used to look for the Settings window, to send it a close
        // request and to kill the program's X client.
        x_ = openClient();
        ASSERT_NE(x_, nullptr);
        // Windows of the program come and go while we look at them.
        previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
#endif
    }

    // Kills and reaps each child still listed. waitExit drops the pids it has reaped, so a pid the
    // kernel may have reused is not killed here.
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        children_.clear();
        // The handler was only replaced after x_ was opened, so it is only put back in that case.
        if (x_ != nullptr) {
            XSetErrorHandler(previousHandler_);
        }
        X11Test::TearDown();
    }

    // The same settings.json the tests seed before a launch and check after it. It lies under
    // home_/config, which launch passes as XDG_CONFIG_HOME.
    platform::FileDefaults settings() {
        return platform::FileDefaults(home_ / "config" / "tesvano" / "settings.json");
    }
    // An empty path for a pid that launch did not record.
    fs::path logOf(pid_t pid) const {
        auto it = logs_.find(pid);
        return it != logs_.end() ? it->second : fs::path();
    }

    // `changed` replaces variables of the same name ("NAME=value").
    pid_t launch(const std::vector<std::string>& arguments = {},
                 const std::vector<std::string>& changed = {}) {
#ifdef TESVANO_PROGRAM
        // argv[0] is the program's path, followed by the test's arguments.
        std::vector<std::string> words{TESVANO_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The environment is built from scratch rather than inherited, so only these variables and
        // PATH reach the program. TESVANO_LOG=stderr sends its log lines into the launch's log
        // file.
        std::vector<std::string> variables{
            "DISPLAY=" + display(),
            "HOME=" + home_.path().string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "QT_QPA_PLATFORM=xcb",
            "TESVANO_LOG=stderr",
        };
        if (const char* path = std::getenv("PATH")) {
            variables.push_back(std::string("PATH=") + path);
        }
        // The prefix includes the '=', so "XDG_RUNTIME_DIR=..." replaces only that variable and no
        // longer name that begins the same way. An entry without '=' gives npos + 1 == 0, an empty
        // prefix that matches and removes every variable.
        for (const auto& variable : changed) {
            const auto name = variable.substr(0, variable.find('=') + 1);
            std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
            variables.push_back(variable);
        }
        // argv and envp point into words and variables, which stay alive in the child's copy of
        // memory until execve.
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        // execve needs both arrays ended by a null pointer.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);

        // A fresh file per launch, numbered in order: the third launch of a test writes
        // launch-3.log.
        const fs::path log = home_ / ("launch-" + std::to_string(++launches_) + ".log");
        // Taken before fork so the child can tell whether its parent is still the test process.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Dies with the test, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the test died before prctl took hold, the child has been reparented and getppid
            // differs. It then exits instead of running on unwatched.
            if (::getppid() != parent) {
                ::_exit(127);
            }
            // stdin reads nothing, and stdout and stderr both go to the log file, so log(pid) sees
            // everything the program prints.
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // A failed redirection ends the child with 127, the same status as a failed execve, so
            // waitExit reports either as 127.
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(out, 2) < 0) {
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // A failed fork returns -1. The test is marked failed and nothing is recorded for
        // TearDown.
        EXPECT_GT(pid, 0);
        if (pid > 0) {
            children_.push_back(pid);
            logs_[pid] = log;
        }
        return pid;
#else
        (void)arguments;
        (void)changed;
        // Without the program this is never reached in practice, because SetUp skips the test
        // first.
        return -1;
#endif
    }

    // The exit status once the process ends within `timeout`; none while it runs.
    std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
        // Filled by the waitpid that reaps the child; read only once it has ended.
        int status = 0;
        const bool ended =
            waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        // A child still running stays in children_, so TearDown kills it.
        if (!ended) {
            return std::nullopt;
        }
        // Reaped, so its pid must no longer be killed or waited for.
        std::erase(children_, pid);
        // A normal exit gives its code, e.g. 2 for a refused option. A death by signal gives 128
        // plus the signal number, e.g. 137 for SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // 0 means the child exists and has not ended. If it has ended, this call reaps it and does not
    // remove it from children_, so a later waitExit on it cannot see its status.
    bool running(pid_t pid) {
        return ::waitpid(pid, nullptr, WNOHANG) == 0;
    }

    // Rereads the whole file on each call, so polling checks see lines written since the previous
    // read.
    std::string log(pid_t pid) const {
        return readFile(logOf(pid));
    }

    // The running program listens for later launches once it is up.
    bool waitUntilReady(std::chrono::milliseconds timeout = 15s) {
        // The program is taken as ready once the instance file under its runtime folder exists.
        // The help/version test also checks that this file is absent when nothing was started.
        return waitFor([&] { return fs::exists(home_ / "run" / "tesvano" / "instance"); }, timeout);
    }

    // The mapped Settings window, found by the role the program gives it.
    std::optional<Window> settingsWindow() {
        // Waits until the server has handled every earlier request, so the tree read next is
        // current.
        XSync(x_, False);
        return findSettings(DefaultRootWindow(x_), 0);
    }

    // Depth-first search from `parent`, looking at windows up to three levels below the root, so a
    // client window inside one or two frame windows is still found. It stops at the first viewable
    // window whose WM_WINDOW_ROLE is tesvano-settings.
    std::optional<Window> findSettings(Window parent, int depth) {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Zero when the window has gone meanwhile; the error handler set in SetUp keeps that from
        // aborting the test.
        if (XQueryTree(x_, parent, &root, &up, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        const Atom role = XInternAtom(x_, "WM_WINDOW_ROLE", False);
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            // Unmapped windows are skipped together with their children, so a Settings window that
            // still exists but is hidden counts as absent.
            if (XGetWindowAttributes(x_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            XTextProperty text{};
            // A non-zero return means the property was read; its value is freed whether or not it
            // matches.
            if (XGetTextProperty(x_, children[i], &text, role) != 0 && text.value != nullptr) {
                if (std::string(reinterpret_cast<char*>(text.value)) == "tesvano-settings") {
                    found = children[i];
                }
                XFree(text.value);
            }
            // Recursion stops at depth 2: root children are at 0, their children at 1, and those
            // children's children at 2.
            if (!found && depth < 2) {
                found = findSettings(children[i], depth + 1);
            }
        }
        // XQueryTree allocates the children list, which must be freed with XFree.
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // What the title bar's close button sends.
    void closeWindow(Window window) {
        // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW and a timestamp. Format 32 is
        // needed so data.l holds longs.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window, i.e. the
        // program.
        XSendEvent(x_, window, False, NoEventMask, &event);
        // No reply is awaited, so the request is flushed to make it leave now.
        XFlush(x_);
    }

    // A fresh temporary home for each test, holding the program's folders, the launch logs and any
    // files a test writes.
    TempDir home_;
    Display* x_ = nullptr;
    XErrorHandler previousHandler_ = nullptr;
    std::vector<pid_t> children_;
    std::map<pid_t, fs::path> logs_;
    // Counts launches to number their log files.
    int launches_ = 0;
};

TEST_F(ProgramTest, ASecondLaunchHandsItsURLToTheRunningOneAndExits) {
    const pid_t first = launch();
    ASSERT_TRUE(waitUntilReady()) << log(first);

    // It ends while the first runs on, not when the first quits.
    const pid_t second = launch({"tesvano://ping"});
    // Status 0 within 15 s means the hand-over finished while the first launch keeps running.
    EXPECT_EQ(waitExit(second, 15s), 0) << log(second);
    EXPECT_TRUE(waitFor(
        [&] {
            return log(first).find("URL command received: tesvano://ping") != std::string::npos;
        },
        5s))
        << log(first);
    // A handed-over command must not end the receiving program.
    EXPECT_TRUE(running(first));

    const pid_t bad = launch({"ping"});
    // An argument without a scheme is refused with status 2 and never handed over.
    EXPECT_EQ(waitExit(bad, 5s), 2);
    EXPECT_NE(log(bad).find("not a URL"), std::string::npos) << log(bad);
}

TEST_F(ProgramTest, HelpAndVersionPrintAndExitAndAnUnknownOptionIsRefused) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"--help", 0, "Usage: tesvano"},
        {"-h", 0, "Usage: tesvano"},
        {"--version", 0, "Tesvano "},
        {"--frobnicate", 2, "unknown option \"--frobnicate\""},
    };
    // Each option runs as a separate launch with its own log; the expected text may appear
    // anywhere in that log.
    for (const auto& [option, status, says] : cases) {
        const pid_t program = launch({option});
        EXPECT_EQ(waitExit(program, 10s), status) << option << ": " << log(program);
        EXPECT_NE(log(program).find(says), std::string::npos) << option << ": " << log(program);
    }
    // None of these launches may leave a running instance behind.
    EXPECT_FALSE(fs::exists(home_ / "run" / "tesvano" / "instance")) << "nothing was started";
    EXPECT_FALSE(settingsWindow().has_value());
}

TEST_F(ProgramTest, ACommandWhileNoneRunsReturnsOnceTakenAndTesvanoGoesOn) {
    // As xdg-open runs the entry's Exec and waits for it to end.
    settings().set("apiEnabled", true);
    // With nothing running, this launch becomes the program itself, and it must still return 0
    // once the command is taken.
    const pid_t command = launch({"tesvano://ping"});
    EXPECT_EQ(waitExit(command, 20s), 0) << log(command);
    EXPECT_NE(log(command).find("URL command received: tesvano://ping"), std::string::npos)
        << log(command);
    // The instance is already up by now, so one second is enough.
    ASSERT_TRUE(waitUntilReady(1s));

    // Tesvano went on in the background (its log still goes where the first launch's went).
    const pid_t quit = launch({"tesvano://quit"});
    EXPECT_EQ(waitExit(quit, 5s), 0) << log(quit);
    EXPECT_TRUE(waitFor(
        [&] {
            // The quit command is logged to the first launch's file: the part that went on still
            // writes to that launch's stderr.
            return log(command).find("URL command received: tesvano://quit") != std::string::npos;
        },
        5s))
        << log(command);
}

TEST_F(ProgramTest, ACopyThatCannotReachTheRunningOneLeavesItsSettingsAlone) {
    settings().set("apiEnabled", true);
    const pid_t first = launch();
    ASSERT_TRUE(waitUntilReady()) << log(first);
    // The settings file the second launch must not touch.
    const fs::path file = home_ / "config" / "tesvano" / "settings.json";
    // The first writes the configuration it started with a moment after it is ready.
    ASSERT_TRUE(
        waitFor([&] { return readFile(file).find("lockConfiguration") != std::string::npos; }, 10s))
        << log(first);
    // Snapshot taken after the first launch's own write, so any later difference comes from the
    // second launch.
    const std::string before = readFile(file);

    // Another runtime folder: the socket of the first is out of sight.
    fs::create_directories(home_ / "run2");
    ::chmod((home_ / "run2").c_str(), 0700);
    const pid_t second = launch({"tesvano://set-app-rule?bundle=org.example.app&mode=ignore"},
                                {"XDG_RUNTIME_DIR=" + (home_ / "run2").string()});
    // Status 1, and no command received: it neither handed over nor acted on its own.
    EXPECT_EQ(waitExit(second, 10s), 1) << log(second);
    EXPECT_NE(log(second).find("another Tesvano is already running"), std::string::npos)
        << log(second);
    EXPECT_EQ(log(second).find("URL command received"), std::string::npos);
    // Compared byte for byte with the snapshot.
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(running(first));
}

// Three rounds on the same home, one per way of ending. Each round starts from a deleted settings
// file, so the rule found at the end can only come from that round's command.
TEST_F(ProgramTest, AChangeJustBeforeTheEndIsOnDiskHoweverTheProgramEnds) {
    struct Ending {
        const char* name;
        std::function<void(pid_t)> end;
    };
    const std::vector<Ending> endings{
        {"SIGTERM", [](pid_t program) { ASSERT_EQ(::kill(program, SIGTERM), 0); }},
        {"SIGHUP", [](pid_t program) { ASSERT_EQ(::kill(program, SIGHUP), 0); }},
        {"the X connection breaks",
         [this](pid_t) {
             const auto window = settingsWindow();
             ASSERT_TRUE(window.has_value());
             // Kills the X client that owns the Settings window, i.e. the program's own X
             // connection.
             XKillClient(x_, *window);
             XSync(x_, False);
         }},
    };
    const fs::path file = home_ / "config" / "tesvano" / "settings.json";
    for (const Ending& ending : endings) {
        fs::remove(file);
        settings().set("apiEnabled", true);
        // Settings open at launch: a window of the program's own X connection.
        settings().set("menuBarIconHidden", true);
        const pid_t program = launch();
        ASSERT_TRUE(waitUntilReady()) << log(program);
        ASSERT_TRUE(waitFor([&] { return settingsWindow().has_value(); }, 15s)) << log(program);
        // Hands over a rule change, which the program writes with a delay.
        const pid_t command = launch({"tesvano://set-app-rule?bundle=org.example.app&mode=ignore"});
        EXPECT_EQ(waitExit(command, 5s), 0) << log(command);
        ASSERT_TRUE(waitFor(
            [&] { return log(program).find("URL command received") != std::string::npos; }, 5s));
        // Well within the second the delayed write waits.
        ending.end(program);
        // Only an exit within 10 s is required; the status may differ per ending.
        EXPECT_TRUE(waitExit(program, 10s).has_value()) << ending.name << log(program);
        auto stored = settings();
        // A non-null rule for the bundle means the change was written before the program ended.
        EXPECT_NE(RuleStore(stored, "lockConfiguration").load().appRule("org.example.app"), nullptr)
            << ending.name << "\n"
            << log(program);
    }
}

TEST_F(ProgramTest, ASettingsFolderThatCannotHoldTheLockStartsAndKeepsChangesInMemory) {
    settings().set("apiEnabled", true);
    const fs::path folder = home_ / "config" / "tesvano";
    // The lock file cannot be made, as in a read-only or full folder (even for root).
    fs::create_directories(folder / "instance.lock" / "in-the-way");
    // The settings file as seeded, to show afterwards that the program never wrote it.
    const std::string before = readFile(folder / "settings.json");

    const pid_t program = launch();
    ASSERT_TRUE(waitUntilReady()) << log(program);
    // The program still starts and reports that its changes cannot be kept.
    EXPECT_NE(log(program).find("cannot be kept"), std::string::npos) << log(program);
    const pid_t command = launch({"tesvano://set-app-rule?bundle=org.example.app&mode=ignore"});
    EXPECT_EQ(waitExit(command, 5s), 0) << log(command);
    ASSERT_TRUE(waitFor(
        [&] { return log(program).find("URL command received") != std::string::npos; }, 5s));
    EXPECT_EQ(log(program).find("disabled"), std::string::npos) << "the settings were read";
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    // SIGTERM still ends it with status 0 when no lock is held.
    EXPECT_EQ(waitExit(program, 10s), 0) << log(program);
    EXPECT_EQ(readFile(folder / "settings.json"), before) << "kept in memory only";
}

TEST_F(ProgramTest, WithTheIconHiddenSettingsOpenAboutASecondAfterLaunch) {
    settings().set("menuBarIconHidden", true);
    // Taken before the launch, so the measured time includes the program's start-up.
    const auto started = Clock::now();
    const pid_t program = launch();
    ASSERT_TRUE(waitFor([&] { return settingsWindow().has_value(); }, 15s)) << log(program);
    // For example, a window found 1.2 s after the launch passes; one found after 0.5 s fails.
    EXPECT_GE(Clock::now() - started, 900ms);
}

TEST_F(ProgramTest, LaunchedAtLoginSettingsStayClosedUntilAReopen) {
    settings().set("menuBarIconHidden", true);
    // An autostart entry in the user's config folder marks this launch as one made at login.
    fs::create_directories(home_ / "config" / "autostart");
    writeFile(home_ / "config" / "autostart" / "tesvano.desktop",
              "[Desktop Entry]\nType=Application\nName=Tesvano\nExec=tesvano\n");
    const pid_t program = launch();
    ASSERT_TRUE(waitUntilReady()) << log(program);
    // No window may appear within 2.5 s, well past the delay after which Settings open on a normal
    // launch.
    EXPECT_FALSE(waitFor([&] { return settingsWindow().has_value(); }, 2500ms));

    // A later launch without URLs is a reopen: Settings come forward.
    const pid_t again = launch();
    // The reopen hands over and exits with 0 like any later launch.
    EXPECT_EQ(waitExit(again, 5s), 0) << log(again);
    EXPECT_TRUE(waitFor([&] { return settingsWindow().has_value(); }, 5s)) << log(program);
}

TEST_F(ProgramTest, SIGTERMEndsTheProgramEvenWithTheIconHidden) {
    settings().set("menuBarIconHidden", true);
    const pid_t program = launch();
    ASSERT_TRUE(waitUntilReady()) << log(program);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(waitExit(program, 10s), 0) << log(program);
}

TEST_F(ProgramTest, WithTheIconHiddenClosingSettingsDoesNotQuit) {
    settings().set("menuBarIconHidden", true);
    const pid_t program = launch();
    std::optional<Window> window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = settingsWindow();
            return window.has_value();
        },
        15s))
        << log(program);
    // The same request a title bar's close button sends, without any window manager involved.
    closeWindow(*window);
    // The window must disappear, while the program itself stays.
    ASSERT_TRUE(waitFor([&] { return !settingsWindow().has_value(); }, 5s));

    // Still there, and still answering.
    const pid_t ping = launch({"tesvano://ping"});
    EXPECT_EQ(waitExit(ping, 5s), 0) << log(ping);
    EXPECT_TRUE(
        waitFor([&] { return log(program).find("URL command received") != std::string::npos; }, 5s))
        << log(program);
    EXPECT_TRUE(running(program));
}

TEST_F(ProgramTest, ItOutlivesItsSessionBusAndAnswersCommandsWhileTheBusRestarts) {
    // The bus gets the display and the program's runtime folder, so what it starts runs in the
    // same session.
    auto bus =
        SessionBus::start({"DISPLAY=" + display(), "XDG_RUNTIME_DIR=" + (home_ / "run").string()});
    ASSERT_TRUE(bus) << bus.error();
    // Given to every launch here, so the program and each ping use this bus.
    const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + (*bus)->address()};
    settings().set("apiEnabled", true);
    const pid_t program = launch({}, onBus);
    ASSERT_TRUE(waitUntilReady()) << log(program);
    // Counts every "URL command received" line so far; after the n-th restart exactly n pings have
    // been answered.
    const auto answered = [&] {
        std::size_t count = 0;
        for (auto at = log(program).find("URL command received"); at != std::string::npos;
             at = log(program).find("URL command received", at + 1)) {
            ++count;
        }
        return count;
    };
    // Whether the program holds a connection to the daemon now at the address.
    const auto connected = [&] {
        // Opens a fresh client to whatever daemon now listens at the address, lists its names, and
        // asks the pid behind each unique name (those starting with ':'), looking for the
        // program's pid.
        sd_bus* client = nullptr;
        sd_bus_message* reply = nullptr;
        bool found = false;
        if (sd_bus_new(&client) >= 0 &&
            sd_bus_set_address(client, (*bus)->address().c_str()) >= 0 &&
            sd_bus_set_bus_client(client, 1) >= 0 && sd_bus_start(client) >= 0 &&
            sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") >= 0) {
            char** names = nullptr;
            if (sd_bus_message_read_strv(reply, &names) >= 0 && names != nullptr) {
                for (char** name = names; *name != nullptr; ++name) {
                    std::uint32_t pid = 0;
                    sd_bus_message* owner = nullptr;
                    // Once found is true, the || skips the remaining calls, but every name string
                    // is still freed.
                    found = found || (**name == ':' &&
                                      sd_bus_call_method(
                                          client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                          nullptr, &owner, "s", *name) >= 0 &&
                                      sd_bus_message_read(owner, "u", &pid) >= 0 &&
                                      static_cast<pid_t>(pid) == program);
                    // owner stays null when the call was skipped; unref accepts null.
                    sd_bus_message_unref(owner);
                    // sd_bus_message_read_strv hands over both the strings and the array, and the
                    // caller frees them.
                    std::free(*name);
                }
                std::free(names);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(client);
        return found;
    };
    // Three restarts in a row, each followed by a ping that must be answered and by a wait for the
    // program to be connected again.
    for (std::size_t restart = 1; restart <= 3; ++restart) {
        // Killed, as a bus that crashes, and started again at the same address.
        ASSERT_TRUE((*bus)->restart());
        const pid_t ping = launch({"tesvano://ping"}, onBus);
        EXPECT_EQ(waitExit(ping, 10s), 0) << log(ping);
        // The count equals the restart number only if this round's ping was received too.
        EXPECT_TRUE(waitFor([&] { return answered() == restart; }, 5s)) << log(program);
        ASSERT_TRUE(running(program)) << "restart " << restart << "\n" << log(program);
        // Reconnecting may take longer than answering, so this wait allows 15 s.
        EXPECT_TRUE(waitFor(connected, 15s)) << "back on the new bus, restart " << restart;
    }
}

// A session bus that takes connections and never answers (a user bus being restarted, a stuck
// daemon): the program starts, and a later launch's command is handed over and carried out,
// where Qt's own bus connection used to hold the interface thread beyond the hand-over's time.
TEST_F(ProgramTest, ASilentSessionBusHoldsNeitherTheStartNorAHandOver) {
    // A socket that accepts connections and never answers, given as the session bus address.
    auto silent = SilentSocket::listen();
    ASSERT_TRUE(silent) << silent.error();
    const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + (*silent)->address()};
    settings().set("apiEnabled", true);
    const pid_t program = launch({}, onBus);
    ASSERT_TRUE(waitUntilReady()) << log(program);
    const pid_t ping = launch({"tesvano://ping"}, onBus);
    // The ping gets the same 15 s as a normal hand-over despite the silent bus.
    EXPECT_EQ(waitExit(ping, 15s), 0) << log(ping) << log(program);
    EXPECT_TRUE(
        waitFor([&] { return log(program).find("URL command received") != std::string::npos; }, 5s))
        << log(program);
    // Shows that the program really tried the bus, so the test did not pass merely because the bus
    // was never used.
    EXPECT_GT((*silent)->connections(), 0) << "the bus was never asked";
}

TEST_F(ProgramTest, AReplyReachesTheHandlerOfTheCallersScheme) {
    // A caller's own scheme, handled by a script that writes down what it was given.
    const fs::path replies = home_ / "replies.txt";
    const fs::path script = home_ / "testcb-handler";
    // The handler appends its first argument, the URL it was opened with, as one line of
    // replies.txt.
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + replies.string() + "'\n");
    ::chmod(script.c_str(), 0700);
    // The handler's desktop entry claims the testcb scheme; it lives in XDG_DATA_HOME/applications
    // so the program's environment finds it.
    writeFile(home_ / "data" / "applications" / "testcb-handler.desktop",
              "[Desktop Entry]\nType=Application\nName=Test callback\nExec=" + script.string() +
                  " %u\nMimeType=x-scheme-handler/testcb;\nNoDisplay=true\n");
    // Makes that entry the default handler for testcb in the program's config folder.
    writeFile(home_ / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/testcb=testcb-handler.desktop\n");
    settings().set("apiEnabled", true);

    const pid_t program = launch();
    ASSERT_TRUE(waitUntilReady()) << log(program);
    // x-success names the URL the program opens once the command succeeds.
    const pid_t caller = launch({"tesvano://ping?x-success=testcb://ok"});
    EXPECT_EQ(waitExit(caller, 5s), 0) << log(caller);
    ASSERT_TRUE(waitFor([&] { return fs::exists(replies); }, 10s)) << log(program);
    EXPECT_EQ(readFile(replies).substr(0, 11), "testcb://ok") << readFile(replies);
}

}  // namespace
}  // namespace tesvano::test

/*
 * Tests the login-item feature at three levels: the mapping from raw status numbers to
 * LoginItemState, LoginItemController deciding when its service must be called, and
 * XdgAutostartLoginItem, which keeps a desktop entry file in a given autostart folder. Controller
 * tests drive a FakeLoginItemService through its rawStatus and failure fields and read its call
 * counters. Other tests point a real XdgAutostartLoginItem at a TempDir and inspect the files it
 * leaves. followingEntry is checked as a pure text rewrite, and followInstallation as the same
 * rewrite done on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Platform/LoginItems/FakeLoginItemService.h"
#include "TesvanoKit/LoginItem/LoginItemController.h"
#include "tests/support/TempDir.h"

namespace tesvano {
namespace {

using platform::FakeLoginItemService;
using platform::XdgAutostartLoginItem;

// Statuses 0 to 3 each name one state; any other number, above or below that range, falls to
// unknown.
TEST(LoginItem, StatusNumbersMapOntoStates) {
    EXPECT_EQ(loginItemStateFromStatus(0), LoginItemState::disabled);
    EXPECT_EQ(loginItemStateFromStatus(1), LoginItemState::enabled);
    EXPECT_EQ(loginItemStateFromStatus(2), LoginItemState::requiresApproval);
    EXPECT_EQ(loginItemStateFromStatus(3), LoginItemState::notFound);
    EXPECT_EQ(loginItemStateFromStatus(4), LoginItemState::unknown);
    EXPECT_EQ(loginItemStateFromStatus(-1), LoginItemState::unknown);
}

// The service is called only when the state must change, and a failed call leaves the reported
// state as it was.
TEST(LoginItem, ControllerOnlyCallsTheServiceWhenTheStateMustChange) {
    FakeLoginItemService service;
    LoginItemController controller(service);
    // Disabled, requiresApproval and notFound all need nothing done to reach disabled, so
    // unregisterCalls stays 0 through the loop.
    for (int status : {0, 2, 3}) {
        service.rawStatus = status;
        EXPECT_TRUE(controller.setEnabled(false).has_value());
    }
    EXPECT_EQ(service.unregisterCalls, 0);

    service.rawStatus = 2;  // approval pending: enabling registers again
    EXPECT_TRUE(controller.setEnabled(true).has_value());
    EXPECT_EQ(service.registerCalls, 1);
    // A second request for the state just reached makes no further register call.
    EXPECT_TRUE(controller.setEnabled(true).has_value());
    EXPECT_EQ(service.registerCalls, 1);

    // With failure set the unregister is refused, the error carries the fake's text, and isEnabled
    // still reports the item as on.
    service.failure = "denied";
    auto failed = controller.setEnabled(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "denied");
    EXPECT_TRUE(controller.isEnabled());
}

TEST(LoginItem, AutostartEntryIsWrittenOnceAndRemoved) {
    test::TempDir dir;
    // The program path holds a space, so the entry checked below must quote it on its Exec line.
    XdgAutostartLoginItem service(dir / "autostart", "tesvano", "/opt/tes vano/tesvano");
    LoginItemController controller(service);
    // A fresh folder holds no entry, which reads as disabled.
    EXPECT_EQ(controller.state(), LoginItemState::disabled);
    EXPECT_TRUE(controller.setEnabled(false).has_value()) << "no entry: nothing to do";

    ASSERT_TRUE(controller.setEnabled(true).has_value());
    EXPECT_EQ(controller.state(), LoginItemState::enabled);
    const std::string entry = test::readFile(service.entryPath());
    EXPECT_NE(entry.find("Exec=\"/opt/tes vano/tesvano\"\n"), std::string::npos) << entry;
    // It describes the program as its launcher entry does.
    const std::string launcher = test::readFile(TESVANO_DESKTOP_TEMPLATE);
    // comment points at the newline before Comment=, so the text searched for in the entry runs
    // from that newline up to the end of the line, without its trailing newline.
    const auto comment = launcher.find("\nComment=");
    ASSERT_NE(comment, std::string::npos);
    // The length is the index of the next newline minus comment: for "\nComment=Hi\n" starting at
    // 10, the next newline is at 21 and the substring is 11 characters.
    EXPECT_NE(entry.find(launcher.substr(comment, launcher.find('\n', comment + 1) - comment)),
              std::string::npos)
        << entry;
    // The write time is recorded so that enabling again can be shown to leave the file untouched.
    const auto written = std::filesystem::last_write_time(service.entryPath());
    ASSERT_TRUE(controller.setEnabled(true).has_value());
    EXPECT_EQ(std::filesystem::last_write_time(service.entryPath()), written);

    ASSERT_TRUE(controller.setEnabled(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(service.entryPath()));

    // An entry the user switched off in the desktop's settings counts as disabled.
    test::writeFile(service.entryPath(), "[Desktop Entry]\nType=Application\nHidden=true\n");
    // The file exists, yet Hidden=true makes it count as disabled.
    EXPECT_EQ(controller.state(), LoginItemState::disabled);
}

// The service is given an installation root, so entries that run a program inside a version folder
// under it are rewritten to run the stable current link instead.
TEST(LoginItem, AnEntryNamingAVersionFolderIsMadeToNameTheCurrentLink) {
    test::TempDir dir;
    const std::filesystem::path root = dir / "opt" / "tesvano";
    // Only 1.2.0 exists on disk, yet the entry naming 0.1.0 is still rewritten, so the old folder
    // need not exist.
    std::filesystem::create_directories(root / "1.2.0" / "bin");
    const std::string stable = (root / "current" / "bin" / "tesvano").string();
    const std::string old = (root / "0.1.0" / "bin" / "tesvano").string();
    // Fourth argument is the installation root; the service built without it further down never
    // rewrites.
    XdgAutostartLoginItem service(dir / "autostart", "tesvano", stable, root);
    const std::string head = "[Desktop Entry]\nType=Application\nName=Tesvano\n";
    struct Case {
        const char* name;
        std::string entry;
        std::optional<std::string> expected;
    };
    // followingEntry returns the whole rewritten text, or nullopt when nothing is to change. Only
    // Exec and TryExec in the first group change, an unquoted Exec gains quotes while keeping its
    // arguments, and the other keys and a missing final newline are kept. Wrappers, other roots,
    // relative paths, other groups and unclosed quotes all stay as they are.
    const Case cases[] = {
        {"as an older version wrote it", head + "Exec=\"" + old + "\"\nIcon=tesvano\n",
         head + "Exec=\"" + stable + "\"\nIcon=tesvano\n"},
        {"unquoted, with arguments and TryExec, no newline at the end",
         head + "TryExec=" + old + "\nExec=" + old + " --hidden %u\nX-Mine=kept",
         head + "TryExec=" + stable + "\nExec=\"" + stable + "\" --hidden %u\nX-Mine=kept"},
        {"the version that runs now",
         head + "Exec=\"" + (root / "1.2.0/bin/tesvano").string() + "\"\n",
         head + "Exec=\"" + stable + "\"\n"},
        {"already the current link", head + "Exec=\"" + stable + "\"\n", std::nullopt},
        {"another program", head + "Exec=/usr/bin/tesvano\n", std::nullopt},
        {"a wrapper of the user's", head + "Exec=sh -c \"" + old + "\"\n", std::nullopt},
        {"another installation", head + "Exec=/elsewhere/0.1.0/bin/tesvano\n", std::nullopt},
        {"relative", head + "Exec=0.1.0/bin/tesvano\n", std::nullopt},
        {"another group's Exec", head + "[Desktop Action quit]\nExec=" + old + "\n", std::nullopt},
        {"an unclosed quote", head + "Exec=\"" + old + "\n", std::nullopt},
    };
    // Each case's name is printed on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(service.followingEntry(c.entry), c.expected) << c.name;
    }

    // On disk: rewritten once, with its mode; a link or no installation is left alone.
    EXPECT_EQ(service.followInstallation(), false) << "no entry";
    std::filesystem::create_directories(dir / "autostart");
    test::writeFile(service.entryPath(), cases[0].entry);
    ::chmod(service.entryPath().c_str(), 0600);
    // Without an installation root the same old entry is left as it stands.
    EXPECT_EQ(XdgAutostartLoginItem(dir / "autostart", "tesvano", "/usr/bin/tesvano")
                  .followInstallation(),
              false);
    EXPECT_EQ(test::readFile(service.entryPath()), cases[0].entry);
    // The first rewrite reports true; the repeat below reports false because the entry already
    // names the stable path.
    EXPECT_EQ(service.followInstallation(), true);
    EXPECT_EQ(test::readFile(service.entryPath()), *cases[0].expected);
    struct stat info {};
    ASSERT_EQ(::stat(service.entryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(service.followInstallation(), false);
    test::writeFile(dir / "mine.desktop", cases[0].entry);
    std::filesystem::remove(service.entryPath());
    // The entry path becomes a link to a file of the user's; the link is declined and the file it
    // names keeps its text.
    std::filesystem::create_symlink(dir / "mine.desktop", service.entryPath());
    EXPECT_EQ(service.followInstallation(), false);
    EXPECT_EQ(test::readFile(dir / "mine.desktop"), cases[0].entry);

    // Registering writes the stable path.
    std::filesystem::remove(service.entryPath());
    // Registering afresh quotes the stable path, not the versioned one.
    ASSERT_TRUE(service.registerItem());
    EXPECT_NE(test::readFile(service.entryPath()).find("Exec=\"" + stable + "\"\n"),
              std::string::npos);
}

// Found at the entry's place at start: read without blocking, a link judged by the entry it
// leads to and never written through.
TEST(LoginItem, AnythingButAnEntryOrALinkToOneIsNotOursAndNeverBlocks) {
    namespace fs = std::filesystem;
    // Each planted thing sits at the entry path before the service looks; only a link to an entry
    // without Hidden=true counts as enabled.
    test::TempDir dir;
    const fs::path root = dir / "opt";
    fs::create_directories(root / "0.1.0" / "bin");
    const std::string old = (root / "0.1.0/bin/tesvano").string();
    const std::string mine = "[Desktop Entry]\nExec=\"" + old + "\"\n";
    test::writeFile(dir / "mine.desktop", mine);
    test::writeFile(dir / "off.desktop", mine + "Hidden=true\n");
    // Builds a planter that makes the given path a link to a file under dir; the target may not
    // exist, as with gone.desktop.
    const auto link = [&](const char* target) {
        return [&dir, target](const fs::path& p) { fs::create_symlink(dir / target, p); };
    };
    struct Plant {
        std::string name;
        std::function<void(const fs::path&)> plant;
        int status;
    };
    const std::vector<Plant> plants{
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         XdgAutostartLoginItem::notRegistered},
        {"link to an entry", link("mine.desktop"), XdgAutostartLoginItem::enabled},
        {"link to a switched-off entry", link("off.desktop"), XdgAutostartLoginItem::notRegistered},
        {"dangling link", link("gone.desktop"), XdgAutostartLoginItem::notRegistered},
        {"link to a fifo",
         [&](const fs::path& p) {
             // The fifo lives under dir and is removed at the start of each round, so mkfifo finds
             // the name free.
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "fifo", p);
         },
         XdgAutostartLoginItem::notRegistered},
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         XdgAutostartLoginItem::notRegistered},
    };
    // Each round starts from an empty autostart folder and a new service.
    for (const auto& [name, plant, status] : plants) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "autostart");
        fs::remove(dir / "fifo");
        fs::create_directories(dir / "autostart");
        XdgAutostartLoginItem service(dir / "autostart", "tesvano",
                                      (root / "current/bin/tesvano").string(), root);
        plant(service.entryPath());
        // For the fifo this must return without waiting, since opening a fifo for reading blocks
        // until a writer opens it.
        EXPECT_EQ(service.status(), status);
        // Nothing is rewritten, even though mine.desktop names an old version under root.
        EXPECT_EQ(service.followInstallation(), false);
        if (status == XdgAutostartLoginItem::enabled) {
            // Switching it off takes the link away, not the entry it names.
            LoginItemController controller(service);
            ASSERT_TRUE(controller.setEnabled(false).has_value());
            // symlink_status looks at the link itself, so this shows the link is gone rather than
            // its target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(service.entryPath())));
            // The link is planted again so the registration below meets it.
            plant(service.entryPath());
        }
        // Switching it on puts an entry of ours in its place, or says why it cannot.
        const auto registered = service.registerItem();
        // Only a folder in the way makes registering fail; a fifo or any link is replaced.
        EXPECT_EQ(registered.has_value(), name != "folder");
        EXPECT_EQ(service.status(), registered ? XdgAutostartLoginItem::enabled
                                               : XdgAutostartLoginItem::notRegistered);
        // Neither linked file is changed by registering over the link.
        EXPECT_EQ(test::readFile(dir / "mine.desktop"), mine);
        EXPECT_EQ(test::readFile(dir / "off.desktop"), mine + "Hidden=true\n");
    }
    // A regular entry that cannot be read is still there to remove.
    if (::geteuid() != 0) {
        XdgAutostartLoginItem service(dir / "autostart", "tesvano", "/usr/bin/tesvano");
        ASSERT_TRUE(service.registerItem());
        ::chmod(service.entryPath().c_str(), 0);
        EXPECT_EQ(service.status(), XdgAutostartLoginItem::enabled);
    }
}

// A temporary name taken by a link (or a second name of another file) before a rewrite: the
// file it names keeps its text and mode, and the entry is a file of its own.
TEST(LoginItem, ARewriteNeverWritesThroughWhatStandsAtItsTemporaryName) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path root = dir / "opt";
    fs::create_directories(root / "0.1.0" / "bin");
    fs::create_directories(dir / "autostart");
    const std::string stable = (root / "current/bin/tesvano").string();
    XdgAutostartLoginItem service(dir / "autostart", "tesvano", stable, root);
    const std::string entry =
        "[Desktop Entry]\nExec=\"" + (root / "0.1.0/bin/tesvano").string() + "\"\n";
    // The rewrite's temporary name is the entry path with .tmp appended; each round plants a link
    // there first.
    fs::path temporary = service.entryPath();
    temporary += ".tmp";
    // Both a symbolic link and a hard link to the victim file are tried.
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "link");
        const fs::path victim = dir / "elsewhere";
        test::writeFile(victim, "secret\n");
        ::chmod(victim.c_str(), 0600);
        test::writeFile(service.entryPath(), entry);
        // Clears whatever the previous round left at the temporary name.
        fs::remove(temporary);
        hard ? fs::create_hard_link(victim, temporary) : fs::create_symlink(victim, temporary);

        // The rewrite still succeeds with the temporary name taken.
        EXPECT_EQ(service.followInstallation(), true);
        EXPECT_EQ(test::readFile(victim), "secret\n");
        struct stat info {};
        ASSERT_EQ(::stat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The entry ends up a regular file, not a link to the victim.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(service.entryPath())));
        EXPECT_NE(test::readFile(service.entryPath()).find(stable), std::string::npos);
        // Nothing is left at the temporary name afterwards.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

        hard ? fs::create_hard_link(victim, temporary) : fs::create_symlink(victim, temporary);
        // Registering meets the same planted link and also leaves the victim's text alone.
        ASSERT_TRUE(service.registerItem());
        EXPECT_EQ(test::readFile(victim), "secret\n");
        // Removing the victim lets the next round recreate it with its own mode.
        fs::remove(victim);
    }
}

TEST(LoginItem, UnwritableFolderIsReported) {
    test::TempDir dir;
    // A file where the folder should be makes the folder impossible to create, even as root.
    test::writeFile(dir / "autostart", "not a folder");
    XdgAutostartLoginItem service(dir / "autostart", "tesvano", "/usr/bin/tesvano");
    LoginItemController controller(service);
    auto result = controller.setEnabled(true);
    ASSERT_FALSE(result.has_value());
    // The error message names the autostart folder it could not create.
    EXPECT_NE(result.error().message.find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace tesvano

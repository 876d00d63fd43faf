/*
 * Unit tests for the GNOME Shell backend: converting between shell input sources and the program's
 * source ids, spotting GNOME in the desktop list, turning extension facts into a state, checking
 * the shipped extension files against the client's calls and signals, building accelerator
 * strings, and following the shell on the session bus. Several tests are tables run under
 * SCOPED_TRACE, so a failure names its case. The last test starts a private session bus, points
 * DBUS_SESSION_BUS_ADDRESS at it before creating the extension, and puts the old value back at the
 * end.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "Platform/GnomeShell/GnomeShellExtension.h"
#include "Platform/GnomeShell/ShellExtensionClient.h"
#include "Platform/HotKeys/GnomeShell/GnomeShellHotKeys.h"
#include "Platform/TextInput/GnomeShell/GnomeShellTextInputSources.h"
#include "tests/support/PrivateSession.h"
#include "tests/support/Wait.h"

namespace tesvano::platform {
namespace {

namespace shell = gnome_shell;

// The shell's ExtensionState numbers.
constexpr int enabled = 1;
constexpr int disabled = 2;
constexpr int error = 3;
constexpr int outOfDate = 4;

// Every case is checked both ways, so a mapping that works in only one direction fails. For
// example, layout "de+nodeadkeys" becomes "xkb:de(nodeadkeys)" and turns back into the same
// source, while an ibus engine name keeps its '+' and colons unchanged.
TEST(GnomeShellSourceIDs, MapBothWaysLikeTheOtherBackends) {
    struct Case {
        shell::ShellSource source;
        const char* id;
    };
    const Case cases[] = {
        {{"xkb", "us"}, "xkb:us"},
        {{"xkb", "de+nodeadkeys"}, "xkb:de(nodeadkeys)"},
        {{"xkb", "us+altgr-intl"}, "xkb:us(altgr-intl)"},
        {{"ibus", "anthy"}, "ibus:anthy"},
        // An engine's own name keeps its punctuation: only XKB ids carry a variant.
        {{"ibus", "xkb:us::eng"}, "ibus:xkb:us::eng"},
        {{"ibus", "m17n:hi:inscript+x"}, "ibus:m17n:hi:inscript+x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(shell::sourceID(c.source), c.id);
        EXPECT_EQ(shell::shellSource(c.id), c.source);
    }
}

// These ids lack a type prefix, have an empty layout, or have an empty or unclosed variant. Each
// must give nullopt rather than a partly filled source.
TEST(GnomeShellSourceIDs, IdsNoShellSourceCanHaveAreRefused) {
    for (const char* id :
         {"", "us", ":us", "xkb:", "xkb:(intl)", "xkb:us(", "xkb:us()", "xkb:us(intl"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(shell::shellSource(id), std::nullopt);
    }
}

// The desktop value is a colon-separated list, and only an entry exactly equal to "GNOME" counts.
// That is why "GNOME-Flashback" and the lowercase "gnome" in "XFCE:gnome" do not match.
TEST(GnomeShellSourceIDs, GnomeIsOneEntryOfTheDesktopList) {
    const std::pair<const char*, bool> cases[] = {
        {"GNOME", true},
        {"ubuntu:GNOME", true},
        {"GNOME-Classic:GNOME", true},
        {"GNOME-Flashback", false},
        {"KDE", false},
        {"", false},
        {"XFCE:gnome", false},
    };
    for (const auto& [desktop, gnome] : cases) {
        SCOPED_TRACE(desktop);
        EXPECT_EQ(shell::isGnomeDesktop(desktop), gnome);
    }
}

TEST(GnomeShellExtensionState, FollowsWhatTheSessionSays) {
    using State = GnomeShellExtensionState;
    struct Case {
        const char* name;
        GnomeShellExtensionFacts facts;
        State state;
    };
    // Each case starts from default facts with only gnome set, and the lambda sets just the fields
    // that matter. Every field it leaves alone keeps its default, and that default is part of the
    // case.
    const auto gnome = [](auto change) {
        GnomeShellExtensionFacts facts;
        facts.gnome = true;
        change(facts);
        return facts;
    };
    // "enabled but silent" and "answers" differ only in answers, so enabled alone is not enough
    // for active. "system-wide copy" sets no files yet still comes out disabled, so the shell's
    // own state counts without user files.
    const Case cases[] = {
        {"another desktop", GnomeShellExtensionFacts{}, State::notGnome},
        {"nothing installed", gnome([](auto&) {}), State::notInstalled},
        {"files, not listed", gnome([](auto& f) { f.filesInstalled = true; }), State::disabled},
        {"listed, the shell has not read it yet", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
         }),
         State::needsShellRestart},
        {"listed, the shell knows it disabled", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
             f.shellState = disabled;
         }),
         State::disabled},
        {"system-wide copy the shell knows", gnome([](auto& f) { f.shellState = disabled; }),
         State::disabled},
        {"user extensions off", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
             f.userExtensionsDisabled = true;
         }),
         State::userExtensionsOff},
        {"error", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
             f.shellState = error;
         }),
         State::failed},
        {"unsupported shell", gnome([](auto& f) {
             f.filesInstalled = true;
             f.shellState = outOfDate;
         }),
         State::failed},
        {"enabled but silent", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
             f.shellState = enabled;
         }),
         State::failed},
        {"answers", gnome([](auto& f) {
             f.filesInstalled = true;
             f.listedAsEnabled = true;
             f.shellState = enabled;
             f.answers = true;
         }),
         State::active},
        // A copy older than the one that reports windows serves X11 but not Wayland; a newer
        // copy installed waits for the shell's next start.
        {"old copy runs on X11", gnome([](auto& f) {
             // Neither listedAsEnabled nor shellState is set here, yet the result is active. An
             // answer from the running copy is enough on X11 when installed and running versions
             // match.
             f.filesInstalled = true;
             f.answers = true;
             f.installedVersion = f.runningVersion = 2;
         }),
         State::active},
        {"old copy runs on Wayland", gnome([](auto& f) {
             f.filesInstalled = f.wayland = f.answers = true;
             f.installedVersion = f.runningVersion = 2;
         }),
         State::outdated},
        {"new copy installed, old one runs", gnome([](auto& f) {
             f.filesInstalled = f.wayland = f.answers = true;
             // The installed version 3 is newer than the running 2, so the outcome is a restart
             // even though the running copy answers.
             f.installedVersion = 3;
             f.runningVersion = 2;
         }),
         State::needsShellRestart},
        {"old copy installed on Wayland", gnome([](auto& f) {
             f.filesInstalled = f.wayland = f.listedAsEnabled = true;
             f.installedVersion = 2;
         }),
         State::outdated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.facts), c.state);
    }
}

TEST(GnomeShellExtensionFiles, DeclareTheUuidAndTheBusNameTheProgramUses) {
    const auto& files = gnomeShellExtensionFiles();
    // The files are read by position: metadata first, then the script, then the interface XML
    // whose file name the script has to mention.
    ASSERT_EQ(files.size(), 3U);
    const auto& metadata = files[0].second;
    EXPECT_NE(metadata.find(std::string("\"uuid\": \"") + shell::extensionUUID + "\""),
              std::string::npos);
    EXPECT_NE(metadata.find("\"43\""), std::string::npos);
    // The program trusts the announcements of the version it carries.
    std::smatch version;
    ASSERT_TRUE(std::regex_search(metadata, version, std::regex(R"("version": (\d+))")));
    // The shipped metadata version must be at least the version the client trusts to announce
    // every change. A lower number would break that trust.
    EXPECT_GE(std::stoi(version[1]), shell::announcesEveryChangeSince);
    const auto& script = files[1].second;
    for (const char* name : {shell::busName, shell::objectPath, files[2].first.c_str()}) {
        EXPECT_NE(script.find(name), std::string::npos) << name;
    }
    EXPECT_NE(files[2].second.find(std::string("<interface name=\"") + shell::interfaceName),
              std::string::npos);
}

// Each method's and signal's signatures as the extension's interface declares them, by
// "method Name" or "signal Name": the arguments' (a signal's own) and a method's reply's.
std::map<std::string, std::pair<std::string, std::string>> declaredMembers(const std::string& xml) {
    // The backreference \1 makes the closing tag match the opening kind. The alternation accepts
    // both a self-closing member and one with a body.
    const std::regex member(R"re(<(method|signal) name="(\w+)"\s*(/>|>([\s\S]*?)</\1>))re");
    const std::regex arg(R"re(<arg\b[^>]*\btype="([^"]+)"[^>]*>)re");
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (std::sregex_iterator m(xml.begin(), xml.end(), member), end; m != end; ++m) {
        // Indexing with [] creates the entry even when the member has no args, so a member without
        // arguments is still found, with two empty signatures.
        auto& [arguments, reply] = out[(*m)[1].str() + " " + (*m)[2].str()];
        // Group 4 is empty for a self-closing member, so the inner loop then finds no args.
        const std::string body = (*m)[4];
        for (std::sregex_iterator a(body.begin(), body.end(), arg); a != end; ++a) {
            // Only a method's direction="out" args go to the reply; every signal arg goes to
            // arguments. For example, a method with an in "s" and an out "b" gives {"s", "b"}.
            // Signatures are joined in document order.
            const bool returned = a->str().find("direction=\"out\"") != std::string::npos;
            ((*m)[1] == "method" && returned ? reply : arguments) += (*a)[1];
        }
    }
    return out;
}

// The client's tables are built into the same shape as declaredMembers' output. A signal's empty
// reply then equals the empty second string the parser leaves for signals.
TEST(GnomeShellExtensionFiles, InterfaceDeclaresWhatTheClientCallsAndFollows) {
    std::map<std::string, std::pair<std::string, std::string>> used;
    for (const auto& call : shell::members::calls) {
        used["method " + std::string(call.name)] = {call.arguments, call.reply};
    }
    for (const auto& signal : shell::members::followed) {
        used["signal " + std::string(signal.name)] = {signal.signature, ""};
    }
    for (const auto& call : shell::window_members::calls) {
        used["method " + std::string(call.name)] = {call.arguments, call.reply};
    }
    for (const auto& signal : shell::window_members::followed) {
        used["signal " + std::string(signal.name)] = {signal.signature, ""};
    }
    const auto declared = declaredMembers(gnomeShellExtensionFiles()[2].second);
    for (const auto& [name, signatures] : used) {
        SCOPED_TRACE(name);
        const auto it = declared.find(name);
        // ASSERT stops this case when the member is missing, before it->second is read.
        ASSERT_NE(it, declared.end());
        EXPECT_EQ(it->second, signatures);
    }
}

// GNOME's window manager reads a key code in hex after its modifiers; a lock modifier or a
// one-digit code would make it another key or none.
TEST(GnomeShellAccelerators, NameTheKeyByItsCodeAfterTheModifiers) {
    using K = KeyCombination;
    EXPECT_EQ(gnomeAccelerator({0x2e, K::controlMask | K::mod1Mask}), "<Control><Alt>0x2e");
    EXPECT_EQ(gnomeAccelerator({0x41, K::shiftMask | K::mod4Mask}), "<Shift><Super>0x41");
    EXPECT_EQ(gnomeAccelerator({9, 0}), "0x09");
    // The Caps Lock bit is dropped, so only Control appears before the code.
    EXPECT_EQ(gnomeAccelerator({0x2e, K::controlMask | 0x2U /* Caps Lock */}), "<Control>0x2e");
    // Codes above 0xff keep all their digits; padding only brings short codes up to two, as 9
    // became "0x09".
    EXPECT_EQ(gnomeAccelerator({0x17a, K::controlMask}), "<Control>0x17a");
}

}  // namespace
// The extension's watch follows the session bus without holding the interface thread: asked
// for on the loop, told of the shell's name, and once the bus restarts, on the new one.
TEST(GnomeShellExtensionWatch, FollowsTheShellOnTheBusAndOnTheNextOne) {
    auto started = test::SessionBus::start();
    ASSERT_TRUE(started) << started.error();
    auto& bus = **started;
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    int changes = 0;
    // The extension is created after the variable points at the private bus, so it connects there.
    SessionGnomeShellExtension extension;
    auto watch = extension.watch([&] { ++changes; });
    // A single non-blocking iteration of the default main context, where the watch's callbacks
    // run.
    const auto pump = [] { g_main_context_iteration(nullptr, FALSE); };
    // This waits up to ten seconds, pumping, until changes rises above the count given.
    const auto toldOnce = [&](int after) {
        return test::waitUntil(
            pump, [&] { return changes > after; }, std::chrono::seconds(10));
    };
    // Taking the shell's name on the bus the watch is on is news.
    const auto takeShellName = [&] {
        // A separate client connection owns the shell's name, so the watch sees another peer take
        // it.
        GDBusConnection* shell = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (shell != nullptr) {
            g_bus_own_name_on_connection(shell, "org.gnome.Shell", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
        }
        return shell;
    };
    // Passing -1 accepts the very first change, which reports that the watch got its connection.
    ASSERT_TRUE(toldOnce(-1)) << "the connection was never had";
    int before = changes;
    GDBusConnection* shell = takeShellName();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(toldOnce(before)) << "the shell's name on the first bus";
    g_object_unref(shell);
    // The shell's connection is dropped before the restart. The restart itself then has to be
    // reported as news.
    ASSERT_TRUE(bus.restart());
    before = changes;
    EXPECT_TRUE(toldOnce(before)) << "the bus's end";
    before = changes;
    shell = takeShellName();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(toldOnce(before)) << "the shell's name on the restarted bus";
    // The watch is dropped first, and the context is pumped so queued work runs while changes and
    // bus still exist.
    watch.reset();
    g_object_unref(shell);
    for (int i = 0; i < 20; ++i) {
        pump();
    }
    // The variable is restored, or unset if it was absent before, so later tests see the original
    // environment.
    if (previous != nullptr) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace tesvano::platform

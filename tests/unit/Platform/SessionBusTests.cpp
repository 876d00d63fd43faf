// The session-bus helper's loop on a private bus: a flood from another client is served in
// batches with the program's timers between them, a connection the bus drops is opened again
// with its matches, and a bus that never answers never holds the loop.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <optional>
#include <thread>
#include <vector>

#include "Platform/DBus/SessionBus.h"
#include "Platform/HotKeys/GnomeShell/GnomeShellHotKeys.h"
#include "Platform/HotKeys/KGlobalAccel/KGlobalAccelHotKeys.h"
#include "Platform/Runtime/ManualRunLoop.h"
#include "Platform/TextInput/Kde/KdeKeyboardTextInputSources.h"
#include "Platform/Workspace/GnomeShell/GnomeShellWorkspace.h"
#include "Platform/Workspace/KWin/KWinWorkspace.h"
#include "tests/support/PrivateSession.h"
#include "tests/support/Wait.h"

namespace tesvano::platform::dbus {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/com/quorvel/Tesvano/Test";
constexpr const char* kInterface = "com.quorvel.Tesvano.Test";

// A client of its own on the bus: it sends what a test asks and is closed with the object.
class OtherClient {
public:
    explicit OtherClient(const std::string& address) {
        if (sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0) {
            ready_ = true;
        }
    }
    ~OtherClient() { sd_bus_flush_close_unref(bus_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ready() const { return ready_; }

    // Small calls that want no answer, as a menu host sends them, all written to the bus.
    bool flood(const std::string& destination, int count) {
        for (int i = 0; i < count; ++i) {
            sd_bus_message* call = nullptr;
            int r = sd_bus_message_new_method_call(bus_, &call, destination.c_str(), kPath,
                                                   kInterface, "GetLayout");
            r = r < 0 ? r : sd_bus_message_append(call, "i", i);
            r = r < 0 ? r : sd_bus_message_set_expect_reply(call, 0);
            r = r < 0 ? r : sd_bus_send(bus_, call, nullptr);
            sd_bus_message_unref(call);
            if (r < 0) {
                return false;
            }
        }
        return sd_bus_flush(bus_) >= 0;
    }

    bool takeName(const char* name) {
        return sd_bus_request_name(bus_, name, 0) >= 0 && sd_bus_flush(bus_) >= 0;
    }

    bool ping() {
        return sd_bus_emit_signal(bus_, kPath, kInterface, "Ping", "") >= 0 &&
               sd_bus_flush(bus_) >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

class BusLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = test::SessionBus::start();
        ASSERT_TRUE(started) << started.error();
        bus = std::move(*started);
        auto opened = Connection::open(bus->address());
        ASSERT_TRUE(opened) << opened.error();
        connection.emplace(std::move(*opened));
    }

    // Runs the loop's due timers and its readable sockets until `done` or a few seconds.
    bool pumpUntil(const std::function<bool()>& done) {
        return test::waitUntil(
            [this] {
                loop.runDue();
                loop.pumpFds(20ms);
                loop.runDue();
            },
            done, 10s);
    }

    // The same, with virtual time passing too: pauses before attempts to connect again.
    bool pumpAndAdvanceUntil(const std::function<bool()>& done) {
        return test::waitUntil(
            [this] {
                loop.pumpFds(20ms);
                loop.advance(50ms);
            },
            done, 10s);
    }

    ManualRunLoop loop;
    std::unique_ptr<test::SessionBus> bus;
    std::optional<Connection> connection;
};

struct Served {
    ManualRunLoop* loop = nullptr;
    int calls = 0;
    // How many calls had been served when the timer that the first one set ran.
    std::optional<int> servedWhenTimerRan;
    Registration timer;
};

int onGetLayout(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* served = static_cast<Served*>(data);
    if (++served->calls == 1) {
        // As a foreign switch announced on the bus makes the lock schedule its revert.
        served->timer = served->loop->after(
            Seconds(0), [served] { served->servedWhenTimerRan = served->calls; });
    }
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "i", "", &onGetLayout, 0),
    SD_BUS_VTABLE_END,
};

TEST_F(BusLoopTest, AFloodOfCallsIsServedInBatchesWithATimerDueMeanwhileBetweenThem) {
    constexpr int kCalls = 20'000;
    Served served;
    served.loop = &loop;
    Slot object;
    ASSERT_GE(sd_bus_add_object_vtable(connection->get(), object.out(), kPath, kInterface, kVtable,
                                       &served),
              0);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(connection->get(), &unique), 0);
    std::vector<int> results;
    BusLoop busLoop(loop, *connection, [&results](int r) { results.push_back(r); });

    // Connected until the end: the bus drops what a client that left had not yet passed on.
    OtherClient other(bus->address());
    ASSERT_TRUE(other.ready());
    bool sent = false;
    std::thread flooder([&] { sent = other.flood(unique, kCalls); });
    flooder.join();
    ASSERT_TRUE(sent);

    // Every call is served, each turn a batch, and the timer that the first call set ran
    // after the first batch rather than after the flood.
    ASSERT_TRUE(pumpUntil([&] { return served.calls == kCalls; })) << served.calls;
    ASSERT_TRUE(served.servedWhenTimerRan);
    EXPECT_LE(*served.servedWhenTimerRan, BusLoop::batchMessages);
    EXPECT_GE(results.size(), static_cast<std::size_t>(kCalls / BusLoop::batchMessages));
    EXPECT_TRUE(std::ranges::none_of(results, [](int r) { return r < 0; }));
}

TEST_F(BusLoopTest, AConnectionTheBusDroppedIsOpenedAgainWithItsMatchesAfterAPause) {
    int pings = 0;
    int attached = 0;
    std::vector<int> results;
    Slot match;
    const auto attach = [&] {
        ++attached;
        return sd_bus_match_signal(
            connection->get(), match.out(), nullptr, kPath, kInterface, "Ping",
            +[](sd_bus_message*, void* data, sd_bus_error*) {
                ++*static_cast<int*>(data);
                return 0;
            },
            &pings);
    };
    ASSERT_GE(attach(), 0);
    BusLoop busLoop(
        loop, *connection, [&results](int r) { results.push_back(r); }, attach);
    {
        OtherClient other(bus->address());
        ASSERT_TRUE(other.ping());
        ASSERT_TRUE(pumpUntil([&] { return pings == 1; }));
    }

    bus->stop();
    ASSERT_TRUE(pumpUntil([&] { return busLoop.lost(); }));
    ASSERT_FALSE(results.empty());
    EXPECT_LT(results.back(), 0);
    EXPECT_FALSE(connection->isOpen());

    // An attempt while nobody listens at the address fails and is made again later, after a
    // longer pause.
    loop.advance(BusLoop::reconnectDelays[0]);
    EXPECT_TRUE(busLoop.lost());
    EXPECT_EQ(attached, 1);
    auto restarted = bus->restart();
    ASSERT_TRUE(restarted) << restarted.error();
    loop.advance(BusLoop::reconnectDelays[1] - 1ms);
    EXPECT_TRUE(busLoop.lost());
    EXPECT_EQ(attached, 1);
    loop.advance(1ms);
    EXPECT_TRUE(connection->isOpen()) << "being set up";
    ASSERT_TRUE(pumpUntil([&] { return !busLoop.lost(); }));
    EXPECT_EQ(attached, 2);

    // The new bus knows the match again: a signal sent there is heard.
    OtherClient other(bus->address());
    ASSERT_TRUE(other.ping());
    EXPECT_TRUE(pumpUntil([&] { return pings == 2; }));
    EXPECT_GE(results.back(), 0);
}

// A bus that takes connections and never answers (a stuck daemon, or a socket-activated one
// still starting), from the start and after the bus the connection was on goes silent: every
// turn of the loop returns at once and the 50 ms timer runs on each, a connection the bus does
// not answer in time is given up and tried again, and once a daemon answers at the address the
// connection is attached, with its name watcher asking and following again.
TEST_F(BusLoopTest, ASilentBusNeverHoldsTheLoopAndTheConnectionIsAttachedOnceADaemonAnswers) {
    constexpr const char* kName = "com.quorvel.Tesvano.Watched";
    ASSERT_TRUE(bus->silence());
    connection.reset();
    auto opened = Connection::open(bus->address());
    ASSERT_TRUE(opened) << opened.error();
    connection.emplace(std::move(*opened));
    std::vector<std::string> owners;
    NameWatcher watcher(kName, [&owners](const std::string& owner) { owners.push_back(owner); });
    int attached = 0;
    BusLoop busLoop(loop, *connection, {}, [&] {
        ++attached;
        return watcher.start(*connection);
    });

    // Until the bus was given two more attempts (each given up after the time it has to answer,
    // after a pause): the timer due every 50 ms runs on every turn, and the whole passes in less
    // real time than one wait for the bus.
    const auto silently = [&] {
        const int before = bus->silentConnections();
        int ticks = 0;
        Registration tick;
        std::function<void()> every = [&] {
            ++ticks;
            tick = loop.after(50ms, every);
        };
        tick = loop.after(50ms, every);
        const auto began = std::chrono::steady_clock::now();
        for (int turn = 1; bus->silentConnections() - before < 2; ++turn) {
            ASSERT_LT(turn * 50ms, 2min) << "no attempt to connect again";
            loop.advance(50ms);
            loop.pumpFds(0ms);
            ASSERT_EQ(ticks, turn);
            ASSERT_FALSE(busLoop.ready());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, BusLoop::readyTimeout);
    };
    ASSERT_NO_FATAL_FAILURE(silently());
    EXPECT_EQ(attached, 0);

    // Whoever holds the name before the watcher asks is its first owner.
    ASSERT_TRUE(bus->restart());
    OtherClient holder(bus->address());
    ASSERT_TRUE(holder.takeName(kName));
    ASSERT_TRUE(pumpAndAdvanceUntil([&] { return !owners.empty(); }));
    EXPECT_EQ(attached, 1);
    EXPECT_TRUE(busLoop.ready());
    EXPECT_FALSE(owners.back().empty());

    // Silent again under the ready connection: dropped, and the same again.
    ASSERT_TRUE(bus->silence());
    ASSERT_TRUE(pumpUntil([&] { return busLoop.lost(); }));
    ASSERT_NO_FATAL_FAILURE(silently());
    EXPECT_EQ(attached, 1);
    ASSERT_TRUE(bus->restart());
    ASSERT_TRUE(pumpAndAdvanceUntil([&] { return busLoop.ready(); }));
    EXPECT_EQ(attached, 2);
    OtherClient next(bus->address());
    const std::size_t heard = owners.size();
    ASSERT_TRUE(next.takeName(kName));
    ASSERT_TRUE(pumpUntil([&] { return owners.size() > heard && !owners.back().empty(); }));
}

// The desktops' backends on a bus that takes connections and never answers: each opens at
// once, what the user asks of it is answered at once (a shortcut waits for the bus), and once a
// bus answers without the shell's extension on it, a shortcut is refused as before.
TEST_F(BusLoopTest, TheDesktopsBackendsOpenOnASilentBusAtOnceAndFollowItOnceItAnswers) {
    ASSERT_TRUE(bus->silence());
    const auto began = std::chrono::steady_clock::now();
    auto kwin = KWinWorkspace::open(loop, {}, {}, bus->address());
    auto kdeLayouts = KdeKeyboardTextInputSources::open(loop, bus->address());
    auto kdeKeys = KGlobalAccelHotKeys::open(loop, {"us"}, bus->address());
    auto shellWindows = GnomeShellWorkspace::open(loop, {}, bus->address());
    auto shellKeys = GnomeShellHotKeys::open(loop, bus->address());
    ASSERT_TRUE(kwin && kdeLayouts && kdeKeys && shellWindows && shellKeys);
    const KeyCombination combination{46, KeyCombination::controlMask | KeyCombination::mod1Mask};
    EXPECT_FALSE((*kwin)->activeApplication());
    EXPECT_TRUE((*kdeLayouts)->sources().empty());
    TextInputSource us;
    us.id = "xkb:us";
    EXPECT_EQ((*kdeLayouts)->select(us), SelectStatus::failed);
    EXPECT_FALSE((*kdeKeys)->heldElsewhere(combination));
    EXPECT_TRUE((*kdeKeys)->grab(combination, [](HotKeyEvent) {}).active());
    EXPECT_FALSE((*shellWindows)->activeApplication());
    EXPECT_TRUE((*shellKeys)->grab(combination, [](HotKeyEvent) {}).active());
    EXPECT_LT(std::chrono::steady_clock::now() - began, BusLoop::readyTimeout);

    ASSERT_TRUE(bus->restart());
    EXPECT_TRUE(pumpAndAdvanceUntil(
        [&] { return !(*shellKeys)->grab(combination, [](HotKeyEvent) {}).active(); }));
}

}  // namespace
}  // namespace tesvano::platform::dbus

/*
 * Wraps sd-bus for session-bus connections. Connection opens a bus from an address, or from
 * DBUS_SESSION_BUS_ADDRESS or XDG_RUNTIME_DIR, and makes blocking calls that first finish the
 * handshake within the call timeout; it also makes asynchronous calls and matches whose handlers
 * run when the socket is processed. BusLoop drives a connection from the Runtime: it watches the
 * socket, processes in bounded batches and arms timers for reply timeouts. After a failure it
 * closes the connection and reconnects with backing-off delays, running attach each time the bus
 * answers. NameWatcher follows a name's owner from NameOwnerChanged plus one GetNameOwner.
 * Lifetime runs actions only while its token lives.
 */
#include "Platform/DBus/SessionBus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "Platform/Log/Log.h"

namespace tesvano::platform::dbus {

namespace {

const Logger& logger() {
    static const Logger log("SessionBus");
    return log;
}

constexpr Object kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus"};

struct Error {
    // Freed when the holder goes out of scope, so each return path releases the error's strings.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&error); }
};

CallError failure(int r, const sd_bus_error* error = nullptr) {
    // Prefers the bus's own message; otherwise the text for -r, since sd-bus reports negative
    // errno codes.
    return CallError{r, error && error->message ? error->message : std::strerror(-r)};
}

// The address without the id of the bus it was made for ("guid="): a bus that restarts at
// the same place has another id, which sd-bus would take for the wrong bus.
std::string withoutServerID(std::string address) {
    // Only a whole "guid=" key counts, not one ending a longer key. For example
    // "unix:path=/run/b,guid=x1" loses ",guid=x1", and "unix:guid=x1,path=/run/b" loses "guid=x1,"
    // to become "unix:path=/run/b".
    for (std::size_t at = address.find("guid="); at != std::string::npos;
         at = address.find("guid=", at)) {
        if (at == 0 || (address[at - 1] != ',' && address[at - 1] != ':')) {
            ++at;
            continue;
        }
        // The value ends at the next "," or at ";", which starts another address, so later
        // addresses are kept.
        std::size_t end = std::min(address.find_first_of(",;", at), address.size());
        if (address[at - 1] == ',') {
            --at;
        } else if (end < address.size() && address[end] == ',') {
            ++end;
        }
        address.erase(at, end - at);
    }
    return address;
}

Object properties(const Object& object) {
    // The standard Properties interface at the same destination and path; its Get and Set take the
    // object's own interface as the first argument.
    return Object{object.destination, object.path, "org.freedesktop.DBus.Properties"};
}

}  // namespace

sd_bus* closeWithoutWaiting(sd_bus* bus) {
    // Deleter for Owned connections: closes and drops the reference without flushing queued
    // messages.
    return bus != nullptr ? sd_bus_close_unref(bus) : nullptr;
}

std::expected<Connection, std::string> Connection::open(const std::string& address,
                                                        CallOptions options) {
    return make(address, options, false);
}

std::expected<Connection, std::string> Connection::openMonitor(const std::string& address) {
    return make(address, CallOptions{}, true);
}

std::expected<Connection, std::string> Connection::make(const std::string& address,
                                                        CallOptions options, bool monitor) {
    Connection connection;
    connection.address_ = address;
    connection.options_ = options;
    connection.monitor_ = monitor;
    // Only the handshake is begun, so a returned Connection may not be ready yet; a missing
    // address reads as the ENOMEDIUM text.
    if (const int r = connection.start(false); r < 0) {
        return std::unexpected(std::string("no session bus: ") + std::strerror(-r));
    }
    return connection;
}

int Connection::start(bool again) {
    std::string address = address_;
    // As sd_bus_open_user has it: the user's own bus checks no caller per method.
    const bool user = address.empty();
    // An empty address means the user's bus: the environment variable first, then
    // $XDG_RUNTIME_DIR/bus, otherwise -ENOMEDIUM.
    if (user) {
        if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            address = named;
        } else if (const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR")) {
            address = std::string("unix:path=") + runtimeDir + "/bus";
        } else {
            return -ENOMEDIUM;
        }
    }
    if (again) {
        // Only reopening strips the guid; the first open uses the address as given.
        address = withoutServerID(address);
    }
    // The half-built bus is closed if any step fails. bus_ takes it only on success, so a failed
    // start leaves bus_ untouched.
    Owned<sd_bus, closeWithoutWaiting> opened;
    sd_bus** bus = opened.out();
    int r = sd_bus_new(bus);
    // Each step runs only if every earlier one succeeded; r carries the first failure.
    r = r >= 0 ? sd_bus_set_address(*bus, address.c_str()) : r;
    r = r >= 0 ? sd_bus_set_bus_client(*bus, 1) : r;
    r = r >= 0 ? sd_bus_set_trusted(*bus, user) : r;
    r = r >= 0 && monitor_ ? sd_bus_set_monitor(*bus, 1) : r;
    // Connects the socket and sends the authentication; the rest comes as the socket is read.
    r = r >= 0 ? sd_bus_start(*bus) : r;
    if (r < 0) {
        return r;
    }
    // For what sd-bus asks the bus itself (names, matches) as for our calls.
    sd_bus_set_method_call_timeout(*bus, microseconds(options_.timeout));
    bus_ = std::move(opened);
    return 0;
}

int Connection::reopen() {
    return start(true);
}

int Connection::waitUntilReady() {
    using Clock = std::chrono::steady_clock;
    // A single deadline, one call timeout away, covers all rounds of processing and waiting.
    const auto until = Clock::now() + options_.timeout;
    for (;;) {
        if (!isOpen()) {
            return -ENOTCONN;
        }
        if (isReady()) {
            return 0;
        }
        // Only the handshake is handled here: the loop stops once the bus answered.
        if (const int r = sd_bus_process(get(), nullptr); r != 0) {
            if (r < 0) {
                return r;
            }
            // Something was processed, so the state is checked again without waiting.
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return -ETIMEDOUT;
        }
        // Waits on the socket for at most the time left, in microseconds.
        if (const int r = sd_bus_wait(get(), static_cast<std::uint64_t>(left.count())); r < 0) {
            return r;
        }
    }
}

int Connection::newCall(const Object& object, const Method& method, Reply& request) {
    // No open connection to build a call on.
    if (get() == nullptr) {
        return -ENOTCONN;
    }
    int r = sd_bus_message_new_method_call(get(), request.out(), object.destination, object.path,
                                           object.interface, method.name);
    // The bus would start a service for a name nobody holds: a session without it, or one
    // whose service just quit.
    if (r >= 0 && !options_.autoStart) {
        r = sd_bus_message_set_auto_start(request.get(), 0);
    }
    return r;
}

std::expected<Reply, CallError> Connection::send(const Method& method, Reply& request, int r) {
    // r is the result of building the request; a failed build is returned before anything is sent.
    if (r < 0) {
        return std::unexpected(failure(r));
    }
    // sd_bus_call would wait for the handshake with sd-bus's own timeout (90 s), whatever ours.
    if (r = waitUntilReady(); r < 0) {
        return std::unexpected(failure(r));
    }
    Error error;
    Reply reply;
    r = sd_bus_call(get(), request.get(), microseconds(options_.timeout), &error.error,
                    reply.out());
    // Runs after every blocking call, failed or not; BusLoop uses it to dispatch what the call
    // left queued.
    if (afterCall_) {
        afterCall_();
    }
    if (r < 0) {
        return std::unexpected(failure(r, &error.error));
    }
    // For example, a Get expecting v that is answered with s fails with -EBADMSG and a message
    // naming both signatures.
    if (method.reply && sd_bus_message_has_signature(reply.get(), method.reply) <= 0) {
        return std::unexpected(CallError{
            -EBADMSG, std::string(method.name) + " replied " +
                          sd_bus_message_get_signature(reply.get(), 1) + ", not " + method.reply});
    }
    return reply;
}

namespace {

struct PendingCall {
    const char* name;
    const char* signature;
    ReplyHandler handler;
};

int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    const auto* call = static_cast<PendingCall*>(data);
    // Error replies become the negated errno of the error, or -EIO when it maps to none.
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        const int code = sd_bus_error_get_errno(error);
        call->handler(std::unexpected(failure(code > 0 ? -code : -EIO, error)));
    } else if (call->signature && sd_bus_message_has_signature(reply, call->signature) <= 0) {
        call->handler(std::unexpected(CallError{
            -EBADMSG, std::string(call->name) + " replied " +
                          sd_bus_message_get_signature(reply, 1) + ", not " + call->signature}));
    } else {
        call->handler(reply);
    }
    return 0;
}

}  // namespace

int Connection::sendAsync(Slot* pending, const Method& method, Reply& request,
                          ReplyHandler handler) {
    Slot slot;
    // The unique_ptr owns the call until the destroy callback is installed; on any failure it
    // frees it here.
    auto call =
        std::make_unique<PendingCall>(PendingCall{method.name, method.reply, std::move(handler)});
    int r = sd_bus_call_async(get(), slot.out(), request.get(), &onReply, call.get(),
                              microseconds(options_.timeout));
    if (r >= 0) {
        // The handler goes with the slot: when the reply came, or the call was dropped.
        r = sd_bus_slot_set_destroy_callback(
            slot.get(), +[](void* data) { delete static_cast<PendingCall*>(data); });
    }
    if (r < 0) {
        return r;
    }
    // From here the slot's destroy callback owns the PendingCall.
    call.release();
    // With a caller's slot, dropping that slot cancels the call and frees the handler.
    if (pending != nullptr) {
        *pending = std::move(slot);
    } else {
        // Kept by the connection until the reply comes.
        sd_bus_slot_set_floating(slot.get(), 1);
    }
    return 0;
}

int Connection::matchSignal(Slot& slot, const char* sender, const char* path, const char* interface,
                            const char* member, sd_bus_message_handler_t handler, void* data) {
    if (get() == nullptr) {
        return -ENOTCONN;
    }
    // Installed asynchronously: the handler can fire only once the bus has processed the match,
    // and freeing the slot removes it.
    return sd_bus_match_signal_async(get(), slot.out(), sender, path, interface, member, handler,
                                     nullptr, data);
}

int Connection::addMatch(Slot& slot, const std::string& rule, sd_bus_message_handler_t handler,
                         void* data) {
    if (get() == nullptr) {
        return -ENOTCONN;
    }
    return sd_bus_add_match_async(get(), slot.out(), rule.c_str(), handler, nullptr, data);
}

std::optional<std::string> Connection::nameOwner(const char* name) {
    // Blocking; an error reply, such as when nobody owns the name, or an unreadable reply gives
    // nothing.
    const auto reply = call(kBusDaemon, Method{"GetNameOwner", "s", "s"}, name);
    const char* unique = nullptr;
    if (!reply || sd_bus_message_read(reply->get(), "s", &unique) <= 0 || !unique) {
        return std::nullopt;
    }
    return std::string(unique);
}

namespace {

std::expected<bool, CallError> readBoolReply(sd_bus_message* reply) {
    int value = 0;
    // The variant must hold a boolean; any other type fails the read.
    if (const int r = sd_bus_message_read(reply, "v", "b", &value); r < 0) {
        return std::unexpected(failure(r));
    }
    return value != 0;
}

}  // namespace

std::expected<bool, CallError> Connection::readBool(const Object& object, const char* property) {
    auto reply = call(properties(object), Method{"Get", "ss", "v"}, object.interface, property);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return readBoolReply(reply->get());
}

int Connection::readBoolAsync(Slot* pending, const Object& object, const char* property,
                              std::function<void(std::expected<bool, CallError>)> handler) {
    return callAsync(
        pending, properties(object), Method{"Get", "ss", "v"},
        [handler = std::move(handler)](std::expected<sd_bus_message*, CallError> reply) {
            handler(reply ? readBoolReply(*reply) : std::unexpected(reply.error()));
        },
        object.interface, property);
}

std::expected<void, CallError> Connection::writeBool(const Object& object, const char* property,
                                                     bool value) {
    // Set declares no reply signature, so any successful reply counts as done.
    const auto reply = call(properties(object), Method{"Set", "ssv"}, object.interface, property,
                            "b", static_cast<int>(value));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

int NameWatcher::start(Connection& bus) {
    // known_ stays false until the GetNameOwner answer arrives.
    known_ = false;
    // An owner on a connection that is gone: whoever holds the name now is told afresh.
    if (!owner_.empty()) {
        owner_.clear();
        changed_(owner_);
    }
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
        name_ + "'";
    // arg0 limits the signals to this name; the owner is asked only once the match is queued.
    int r = bus.addMatch(slot_, rule, &NameWatcher::onOwnerChanged, this);
    // Asked once the match is in place (the bus handles our messages in order), so no change
    // between the two goes unseen.
    if (r >= 0) {
        r = bus.callAsync(
            &asking_, kBusDaemon, Method{"GetNameOwner", "s", "s"},
            [this](std::expected<sd_bus_message*, CallError> reply) {
                const char* unique = nullptr;
                // An error: nobody holds the name (or the bus could not say).
                if (!reply || sd_bus_message_read(*reply, "s", &unique) <= 0 || !unique) {
                    unique = "";
                }
                // An unowned name is known too: the owner is set to empty.
                known_ = true;
                set(unique);
            },
            name_.c_str());
    }
    return r;
}

void NameWatcher::set(const std::string& owner) {
    // An unchanged owner is not told again.
    if (owner == owner_) {
        return;
    }
    // A switch straight from one owner to another is told as two changes, so listeners always see
    // the old owner leave: ":1.5" to ":1.9" gives "" then ":1.9".
    if (!owner_.empty() && !owner.empty()) {
        owner_.clear();
        changed_(owner_);
    }
    owner_ = owner;
    changed_(owner_);
}

int NameWatcher::onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<NameWatcher*>(data);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // Signals for other names are dropped even though the rule already filters on arg0.
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || self->name_ != name) {
        return 0;
    }
    // Before the answer to our question: the answer comes after it and says the same.
    if (*before != '\0' && *after != '\0') {
        self->owner_.clear();
        self->changed_(self->owner_);
    }
    // Told even when the owner is the same as before; unlike set(), nothing compares them here.
    self->owner_ = after;
    self->changed_(self->owner_);
    return 0;
}

BusLoop::BusLoop(Runtime& runtime, Connection& bus, std::function<void(int)> settled,
                 std::function<int()> attach)
    : runtime_(runtime), bus_(bus), settled_(std::move(settled)), attach_(std::move(attach)) {
    bus.setAfterCall([this] {
        std::uint64_t timeout = 0;
        // A timeout of zero: messages wait in the queue. A call made while the connection was
        // set up may have finished the set-up, which the socket will not tell again.
        if (bus_.get() != nullptr &&
            ((sd_bus_get_timeout(bus_.get(), &timeout) >= 0 && timeout == 0) ||
             (state_ == State::settingUp && bus_.isReady()))) {
            dispatchLater();
        }
    });
    // A connection that is already ready is watched at once, and attach is not run for it.
    if (bus.isReady()) {
        state_ = State::ready;
        readable_ = runtime_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { dispatch(); });
    } else {
        setUp();
    }
}

BusLoop::~BusLoop() {
    // The after-call hook captures this, so it is removed before the loop goes.
    bus_.setAfterCall({});
}

void BusLoop::setUp() {
    state_ = State::settingUp;
    // The socket is watched from the start so handshake replies are processed as they arrive;
    // deadline_ fails the attempt if the bus stays silent for readyTimeout.
    readable_ = runtime_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { dispatch(); });
    deadline_ = runtime_.after(readyTimeout, [this] {
        logger().notice("the session bus did not answer within %.0f s",
                        static_cast<double>(readyTimeout.count()));
        fail(-ETIMEDOUT);
    });
    // The bus may have answered already.
    dispatchLater();
}

void BusLoop::dispatch() {
    // This run covers any dispatch already deferred.
    later_.cancel();
    // A closed connection waiting to reconnect is not processed.
    if (state_ == State::waiting) {
        return;
    }
    // Each run handles at most batchMessages messages within batchTime. It stops as soon as set-up
    // completes, so attach runs before later messages are handled.
    const Seconds until = runtime_.uptime() + batchTime;
    int r = 0;
    for (int handled = 0; handled < batchMessages; ++handled) {
        r = sd_bus_process(bus_.get(), nullptr);
        if (r <= 0 || runtime_.uptime() >= until ||
            (state_ == State::settingUp && bus_.isReady())) {
            break;
        }
    }
    // During set-up, becoming ready leads to attach and an error fails the attempt. More work is
    // deferred; with nothing processed and no readiness, the socket watch waits.
    if (state_ == State::settingUp) {
        if (r >= 0 && bus_.isReady()) {
            becomeReady();
        } else if (r < 0) {
            fail(r);
        } else if (r > 0) {
            dispatchLater();
        }
        return;
    }
    if (r > 0) {
        // More may wait, in the socket or already in sd-bus's queue (where the socket no
        // longer tells of it): the rest of the program goes first.
        dispatchLater();
    } else if (r < 0) {
        logger().notice("the session bus went away: %{public}s", std::string(std::strerror(-r)));
        fail(r);
    } else {
        // Nothing left to process: only a reply timeout can need attention before the socket turns
        // readable.
        armTimeout();
    }
    // Told after each dispatch once ready, never during set-up.
    if (settled_) {
        settled_(r);
    }
}

void BusLoop::armTimeout() {
    // When the first call waiting for a reply runs out of time: sd-bus tells its handler so
    // only while it processes.
    std::uint64_t at = 0;
    // UINT64_MAX means no call awaits a reply, so no timer is needed.
    if (sd_bus_get_timeout(bus_.get(), &at) < 0 || at == UINT64_MAX) {
        timeout_.cancel();
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The deadline is CLOCK_MONOTONIC microseconds, so the current time is converted likewise. A
    // deadline 250000 µs ahead waits 0.25 s, and one already past waits 0.
    const auto current = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
                         static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
    const Seconds in(at > current ? static_cast<double>(at - current) / 1e6 : 0.0);
    timeout_ = runtime_.after(in, [this] { dispatch(); });
}

void BusLoop::dispatchLater() {
    // At most one deferred dispatch at a time, and none while waiting to reconnect.
    if (!later_.active() && state_ != State::waiting) {
        later_ = runtime_.after(Seconds(0), [this] { dispatch(); });
    }
}

void BusLoop::becomeReady() {
    deadline_.cancel();
    // Runs after every successful set-up, reconnections included, so whatever the connection needs
    // is installed again; a failure closes it like any other.
    const int r = attach_ ? attach_() : 0;
    if (r < 0) {
        logger().notice("the session bus refused what this connection needs: %{public}s",
                        std::string(std::strerror(-r)));
        fail(r);
        return;
    }
    state_ = State::ready;
    // Whatever came with the answer, and the replies to what was just sent.
    dispatchLater();
    // A reconnection attempt in progress is told that it succeeded.
    if (auto done = std::exchange(attempt_, {})) {
        done(true);
    }
}

void BusLoop::fail(int r) {
    const bool wasReady = state_ == State::ready;
    state_ = State::waiting;
    // The socket watch and every timer are cancelled and the connection closed before deciding
    // what follows.
    readable_.cancel();
    later_.cancel();
    deadline_.cancel();
    timeout_.cancel();
    bus_.close();
    // During a reconnection attempt the failure is only reported back to that attempt; no new
    // schedule is made here.
    if (auto done = std::exchange(attempt_, {})) {
        logger().debug("the session bus cannot be reached again yet: %{public}s",
                       std::string(std::strerror(-r)));
        done(false);
        return;
    }
    // Without attach, the loop stays closed after a failure.
    if (!attach_) {
        return;
    }
    // One dropped soon after it was made again would be dropped again: keep backing off.
    if (wasReady && reconnectedAt_ && runtime_.uptime() - *reconnectedAt_ < steadyAfter) {
        // Drops within steadyAfter of a reconnection push the next wait further down the delays; a
        // later drop resets the count, and a failure during set-up leaves it unchanged.
        ++failures_;
    } else if (wasReady) {
        failures_ = 0;
    }
    scheduleReconnect();
}

void BusLoop::scheduleReconnect() {
    // With four delays and failures_ = 1, the first wait is reconnectDelays[1], then the Retry
    // pauses [2] and [3]. With failures_ of 3 or more, only the last delay is used, again and
    // again.
    const std::size_t from = std::min(failures_, reconnectDelays.size() - 1);
    std::vector<Seconds> pauses(reconnectDelays.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                                reconnectDelays.end());
    if (pauses.empty()) {
        pauses.push_back(reconnectDelays.back());
    }
    scheduleFrom_ = from;
    retry_ = std::make_unique<Retry>(
        runtime_, std::move(pauses), Retry::Forever{},
        [this](Retry::Done done) {
            // Each try reopens without the guid and hands done to attempt_, which set-up resolves
            // as it becomes ready or fails.
            if (const int r = bus_.reopen(); r < 0) {
                logger().debug("the session bus cannot be reached again yet: %{public}s",
                               std::string(std::strerror(-r)));
                done(false);
                return;
            }
            attempt_ = std::move(done);
            setUp();
        },
        [this] {
            logger().notice("connected to the session bus again");
            // Records how far down the delays this reconnection went. Starting at index 1 and
            // succeeding on the second attempt gives 2, so a quick drop then starts at index 3.
            failures_ = scheduleFrom_ + static_cast<std::size_t>(retry_->attempts() - 1);
            reconnectedAt_ = runtime_.uptime();
        });
    // The first try waits reconnectDelays[from]; the Retry then uses its own pauses.
    reconnect_ = runtime_.after(reconnectDelays[from], [this] { retry_->start(); });
}

void Lifetime::later(Runtime& runtime, std::function<void()> action) const {
    // The action runs only if the token still lives when the post comes up, so destroying the
    // owner cancels it.
    runtime.post(Seconds(0), [alive = std::weak_ptr<int>(token_), action = std::move(action)] {
        if (!alive.expired() && action) {
            action();
        }
    });
}

void Lifetime::tell(std::initializer_list<std::pair<bool, std::function<void()>>> notices) const {
    const std::weak_ptr<int> alive = token_;
    for (const auto& [due, notify] : notices) {
        // Notices run in order; once one of them ends the owner's life, the rest are skipped.
        if (due && !alive.expired()) {
            notify();
        }
    }
}

}  // namespace tesvano::platform::dbus

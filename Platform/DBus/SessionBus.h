#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/DBus/Interface.h"
#include "Platform/Runtime/Retry.h"
#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform::dbus {

constexpr std::uint64_t microseconds(std::chrono::milliseconds duration) {
    return static_cast<std::uint64_t>(duration.count()) * 1000U;
}

struct CallOptions {
    std::chrono::milliseconds timeout = callTimeout;
    // A call must not be what starts a service unless the caller means to.
    bool autoStart = false;
};

// Why a call failed: sd-bus's negative errno and the error reply's text (or the errno's).
struct CallError {
    int code = 0;
    std::string message;
};

// One reference to an sd-bus object, dropped with the holder.
template <typename T, T* (*unref)(T*)>
class Owned {
public:
    Owned() = default;
    Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Owned() { unref(object_); }
    T* get() const { return object_; }
    // For sd-bus to fill in; the reference held before is dropped.
    T** out() {
        reset();
        return &object_;
    }
    void reset() { object_ = unref(object_); }

private:
    T* object_ = nullptr;
};

// A message of our own: a request or a reply.
using Reply = Owned<sd_bus_message, sd_bus_message_unref>;
// A match, an object or a pending call on a connection, dropped with the slot.
using Slot = Owned<sd_bus_slot, sd_bus_slot_unref>;

// Closes a connection without waiting for anything: what the peer has not read yet is dropped
// (sd_bus_flush would wait without a deadline for a bus that does not read, and for the
// handshake of one that never answered).
sd_bus* closeWithoutWaiting(sd_bus* bus);

// What an asynchronous call's handler gets: the reply (of the method's reply signature), or why
// there is none (an error reply, no reply within the call's timeout, the connection closed).
using ReplyHandler = std::function<void(std::expected<sd_bus_message*, CallError>)>;

// A connection of our own to the session bus. Opening it never waits: the connection is set up
// (the socket connected, the authentication and the bus's Hello) while the runtime's loop runs,
// driven by a BusLoop, which tells when it is ready. Closed with the object, without waiting.
class Connection {
public:
    // Starts a connection to the user's session bus, or to the bus at `address`, its calls
    // made as `options` say; a readable reason when it cannot even be started (no address, no
    // socket there). It is not ready yet.
    static std::expected<Connection, std::string> open(const std::string& address = {},
                                                       CallOptions options = {});
    // The same, for a connection that is to become a monitor of the bus (BecomeMonitor).
    static std::expected<Connection, std::string> openMonitor(const std::string& address = {});

    sd_bus* get() const { return bus_.get(); }
    // Whether the bus has answered our Hello: calls, matches and names may be used.
    bool isReady() const { return get() != nullptr && sd_bus_is_ready(get()) > 0; }
    // Whether the connection is there, ready or being set up: false once the bus dropped it or
    // it was closed.
    bool isOpen() const { return get() != nullptr && sd_bus_is_open(get()) > 0; }
    // Starts a new connection to the same bus with the same options, in place of the one held
    // (whose matches and objects go with it), without waiting; a negative errno when the bus
    // cannot be reached.
    int reopen();
    // Closes the connection at once, without waiting for the bus.
    void close() { bus_.reset(); }
    // Waits at most the call timeout for the connection to become ready, handling only its
    // set-up; a negative errno when it did not. For a program without a loop, or a one-off read
    // a user asked for: a connection driven by a BusLoop is told when it is ready instead.
    int waitUntilReady();

    // Calls `method` with `arguments` (as its signature says) and waits for the reply, at most
    // the call timeout. For a ready connection: one that is still being set up is given the
    // call timeout to finish first, never more.
    template <typename... Arguments>
    std::expected<Reply, CallError> call(const Object& object, const Method& method,
                                         Arguments... arguments) {
        Reply request;
        int r = newCall(object, method, request);
        if constexpr (sizeof...(arguments) > 0) {
            if (r >= 0) {
                r = sd_bus_message_append(request.get(), method.arguments, arguments...);
            }
        }
        return send(method, request, r);
    }

    // Sends the call and returns at once; `handler` runs with the outcome while the connection
    // dispatches. Dropping `pending` (when given) cancels the call: the handler does not run.
    // Calls and matches are sent in the order they are made. A negative errno when the call
    // could not be sent (and the handler does not run).
    template <typename... Arguments>
    int callAsync(Slot* pending, const Object& object, const Method& method, ReplyHandler handler,
                  Arguments... arguments) {
        Reply request;
        int r = newCall(object, method, request);
        if constexpr (sizeof...(arguments) > 0) {
            if (r >= 0) {
                r = sd_bus_message_append(request.get(), method.arguments, arguments...);
            }
        }
        return r < 0 ? r : sendAsync(pending, method, request, std::move(handler));
    }

    // Adds a match for a signal (any of the parts may be null) without waiting for the bus to
    // confirm it: messages it matches are dispatched to `handler` once the bus has it, and a
    // call made after it is answered after the bus has it.
    int matchSignal(Slot& slot, const char* sender, const char* path, const char* interface,
                    const char* member, sd_bus_message_handler_t handler, void* data);
    // The same for a match rule of the bus's own syntax.
    int addMatch(Slot& slot, const std::string& rule, sd_bus_message_handler_t handler, void* data);

    // The unique name that holds `name`; none when nobody does (or the bus did not answer).
    std::optional<std::string> nameOwner(const char* name);
    std::expected<bool, CallError> readBool(const Object& object, const char* property);
    std::expected<void, CallError> writeBool(const Object& object, const char* property,
                                             bool value);
    // Reads a boolean property without waiting.
    int readBoolAsync(Slot* pending, const Object& object, const char* property,
                      std::function<void(std::expected<bool, CallError>)> handler);

    // Called after each call returns: it may have read other messages into the queue.
    void setAfterCall(std::function<void()> afterCall) { afterCall_ = std::move(afterCall); }

private:
    Connection() = default;
    static std::expected<Connection, std::string> make(const std::string& address,
                                                       CallOptions options, bool monitor);
    // `again`: to the bus at the same place, whatever its id now.
    int start(bool again);
    int newCall(const Object& object, const Method& method, Reply& request);
    std::expected<Reply, CallError> send(const Method& method, Reply& request, int r);
    int sendAsync(Slot* pending, const Method& method, Reply& request, ReplyHandler handler);

    Owned<sd_bus, closeWithoutWaiting> bus_;
    std::string address_;
    CallOptions options_;
    bool monitor_ = false;
    std::function<void()> afterCall_;
};

// Follows who owns a well-known name: asks once the connection is ready, then tells each change.
class NameWatcher {
public:
    // `changed` gets the new owner, empty when the name lost it; one owner replacing another
    // comes as a loss and then a gain. It runs while the connection dispatches; the first
    // answer counts as a change when it names another owner than the one known.
    NameWatcher(std::string name, std::function<void(const std::string&)> changed)
        : name_(std::move(name)), changed_(std::move(changed)) {}
    NameWatcher(const NameWatcher&) = delete;
    NameWatcher& operator=(const NameWatcher&) = delete;
    // Follows the name on `bus` from now on, without waiting: the match is sent first and the
    // owner asked after it, so no change between the two goes unseen; a negative errno when it
    // cannot. Call it on a ready connection (from BusLoop's attach).
    int start(Connection& bus);
    // The owner as last known; empty for none (or not known yet).
    const std::string& owner() const { return owner_; }
    // Whether the bus has answered who owns the name since the last start.
    bool known() const { return known_; }

private:
    static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*);
    void set(const std::string& owner);

    std::string name_;
    std::function<void(const std::string&)> changed_;
    std::string owner_;
    bool known_ = false;
    Slot slot_;
    Slot asking_;
};

// Drives a connection on the runtime's loop, from its first byte to its end, and again after
// each end:
//
//   being set up --ready (within readyTimeout)--> attach --> ready
//   being set up --failed or no answer by readyTimeout--> waiting
//   ready --the bus dropped it--> waiting --pause (Retry over reconnectDelays)--> being set up
//
// While it is set up, its socket is watched and sd-bus handles the handshake whenever it is
// readable; nothing waits on the main thread. Once the bus answered, `attach` adds the
// matches, objects and calls (asynchronous ones, in order) to the connection. Then its
// callbacks run whenever its socket is readable, and on the next turn after a call that left
// messages in its queue (a blocking call reads whatever else arrives meanwhile, and then the
// socket no longer wakes the loop for it). Each turn handles a bounded batch and leaves the
// rest to the next one, so a client that floods the connection cannot keep timers and other
// sockets waiting. The connection must outlive the loop.
class BusLoop {
public:
    // At most this many messages, and for at most `batchTime`, per turn of the loop.
    static constexpr int batchMessages = 64;
    static constexpr Seconds batchTime{0.004};
    // How long the bus may take to answer a new connection before it counts as a failed
    // attempt: a daemon that is stuck, or one that is still starting.
    static constexpr Seconds readyTimeout{3};
    // The pauses before each attempt to connect again, the last one repeated; a connection
    // opened again that the bus drops within `steadyAfter` goes on to the next pause rather
    // than start them afresh. The last is short: a user bus restarted again and again is
    // back within a few seconds each time, and an attempt at an absent bus costs one refused
    // connection.
    static constexpr std::array reconnectDelays{Seconds(0.1), Seconds(0.5), Seconds(1), Seconds(2),
                                                Seconds(4)};
    static constexpr Seconds steadyAfter{30};

    // `settled` runs after each dispatch with sd_bus_process's last result; it may destroy the
    // loop. A negative one means the ready connection went away, and it is closed.
    // `attach` runs each time a connection becomes ready under the loop (the first one unless
    // it was ready when the loop was made, and each one opened again); it adds the matches and
    // watches, without waiting. A negative errno from it counts as a failed attempt. It must
    // not destroy the loop. Without `attach`, a connection the bus dropped stays closed.
    BusLoop(Runtime& runtime, Connection& bus, std::function<void(int)> settled = {},
            std::function<int()> attach = {});
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    void dispatch();
    // Once, on the next turn of the loop.
    void dispatchLater();
    // Whether the connection is ready and attached.
    bool ready() const { return state_ == State::ready; }
    // Whether it is not: being set up, or dropped and not (yet) open again.
    bool lost() const { return state_ != State::ready; }

private:
    enum class State { settingUp, ready, waiting };

    void setUp();
    void becomeReady();
    void fail(int r);
    void armTimeout();
    void scheduleReconnect();

    Runtime& runtime_;
    Connection& bus_;
    std::function<void(int)> settled_;
    std::function<int()> attach_;
    State state_ = State::settingUp;
    Registration readable_;
    Registration later_;
    Registration deadline_;
    Registration timeout_;
    Registration reconnect_;
    std::unique_ptr<Retry> retry_;
    // The attempt in flight, told of its outcome.
    Retry::Done attempt_;
    // Attempts that failed, or connections dropped soon after they were made, in a row.
    std::size_t failures_ = 0;
    std::size_t scheduleFrom_ = 0;
    std::optional<Seconds> reconnectedAt_;
};

// News for the observers of a connection's owner is told from the loop, or once a dispatch is
// over, where an observer may destroy the owner: nothing is told once it has.
class Lifetime {
public:
    // Runs `action` on a later turn of the loop unless the holder is gone by then.
    void later(Runtime& runtime, std::function<void()> action) const;

    // Tells the due notices in order, stopping once one has destroyed the holder.
    void tell(std::initializer_list<std::pair<bool, std::function<void()>>> notices) const;

private:
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

}  // namespace tesvano::platform::dbus

#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DBus/Interface.h"
#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform {

namespace dbus {
class Connection;
}  // namespace dbus

// Whether assistive technologies are enabled on this session: the IsEnabled property of
// org.a11y.Status on the session bus (served by the AT-SPI bus launcher). Browsers expose
// their accessible trees only while it is true, so it is what "access granted" means here.
class AssistiveTechnologyStatus {
public:
    virtual ~AssistiveTechnologyStatus() = default;
    // The property as read now; nothing when there is no session bus or no AT-SPI launcher.
    virtual std::optional<bool> isEnabled() = 0;
    // Sets the property; false with a reason in lastError() when it could not be set.
    virtual bool setEnabled(bool enabled) = 0;
    virtual std::string lastError() const = 0;
    // Calls `changed` with the new value on the runtime's thread each time the property
    // changes (whoever changed it), until the handle goes; an error when it cannot be followed.
    virtual std::expected<Registration, std::string> observe(Runtime& runtime,
                                                             std::function<void(bool)> changed) = 0;
};

// The real one, over the session bus named by DBUS_SESSION_BUS_ADDRESS.
class SessionBusAssistiveTechnologyStatus final : public AssistiveTechnologyStatus {
public:
    // On a connection of its own, set up on the runtime's loop without waiting: until the bus
    // has answered, the property reads as unknown and cannot be set. Each call waits at most
    // `timeout` for its reply.
    explicit SessionBusAssistiveTechnologyStatus(
        Runtime& runtime, std::chrono::milliseconds timeout = dbus::callTimeout);
    // For a program without a loop: each call opens the bus, waits at most `timeout` for it to
    // answer and for the reply, and closes it again.
    explicit SessionBusAssistiveTechnologyStatus(
        std::chrono::milliseconds timeout = dbus::callTimeout);
    ~SessionBusAssistiveTechnologyStatus() override;
    std::optional<bool> isEnabled() override;
    bool setEnabled(bool enabled) override;
    std::string lastError() const override { return lastError_; }
    // On a connection of its own, open while the handle lives. The value is told once the
    // connection is in place, and then at each change.
    std::expected<Registration, std::string> observe(Runtime& runtime,
                                                     std::function<void(bool)> changed) override;

private:
    struct Held;
    // The connection to use now; none (with the reason in lastError_) while there is none.
    dbus::Connection* connection(std::optional<dbus::Connection>& opened);

    std::chrono::milliseconds timeout_;
    std::unique_ptr<Held> held_;
    std::string lastError_;
};

}  // namespace tesvano::platform

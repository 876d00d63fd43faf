#pragma once

#include <string>

namespace tesvano::platform {

// The path of a Wayland compositor's socket: WAYLAND_DISPLAY as it is when absolute, else in
// the runtime folder. Empty when it cannot be told.
std::string compositorSocketPath(const std::string& waylandDisplay, const std::string& runtimeDir);

// A connection of our own to the compositor's socket, which it hangs up when it ends (with the
// session): the Wayland counterpart of watching the X display's connection. Nothing is ever
// sent on it. -1 when the socket cannot be reached.
int connectToCompositor(const std::string& socketPath);

}  // namespace tesvano::platform

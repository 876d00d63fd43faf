/*
 * Works out where a Wayland compositor's Unix socket lies and opens a stream connection to it,
 * returning the descriptor or -1.
 */
#include "Platform/Session/CompositorSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tesvano::platform {

std::string compositorSocketPath(const std::string& waylandDisplay, const std::string& runtimeDir) {
    if (waylandDisplay.starts_with('/')) {
        return waylandDisplay;
    }
    if (waylandDisplay.empty() || runtimeDir.empty()) {
        return {};
    }
    // "wayland-0" under "/run/user/1000" gives "/run/user/1000/wayland-0".
    return runtimeDir + "/" + waylandDisplay;
}

int connectToCompositor(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating zero, so the path must be shorter than sun_path.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tesvano::platform

#pragma once

#include <string>

namespace tesvano {

// Tells the judgement of a new version's start that the display went away, before Qt or
// Xlib end the process over it. In a Wayland session a connection of our own to the
// compositor's socket (`compositorSocket`) is watched for its hang-up; in an X11 session, Qt's
// connection to the X server. An I/O error on any Xlib connection (Xwayland's too) is noted
// before the handler that was there (Qt's, which exits) runs. Made once the application has its
// connection; one at a time.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(const std::string& compositorSocket = {});
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    int compositor_ = -1;
};

}  // namespace tesvano

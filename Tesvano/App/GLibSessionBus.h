#pragma once

#include <memory>

#include "Platform/Runtime/Runtime.h"

namespace tesvano {

// GLib's shared connection to the session bus (g_bus_get), which libraries of this process
// open for themselves (libibus, GNOME's settings backend), ends the process with SIGTERM when
// the bus closes under it. This program outlives its bus: it holds that connection from the
// start, obtained without waiting (GDBus sets it up on its worker thread), tells it to leave
// the process alone when it closes, and once it has closed lets go of it and holds the next
// one, so that the libraries that ask again meet the new bus. The end of a session still ends
// the program through the end of its display.
class GLibSessionBus {
public:
    // Before any thread and any other use of GIO. GIO's gvfs module opens the shared
    // connection synchronously on the first use of a file and keeps it for good, closed or
    // not; this program reads and writes local files only, so GIO's own local files serve it
    // and its children still get the session's choice.
    static void useLocalFiles();

    explicit GLibSessionBus(platform::Runtime& runtime);
    ~GLibSessionBus();
    GLibSessionBus(const GLibSessionBus&) = delete;
    GLibSessionBus& operator=(const GLibSessionBus&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tesvano

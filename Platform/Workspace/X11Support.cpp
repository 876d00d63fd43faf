/*
 * Wraps Xlib so protocol errors on connections opened here are recorded instead of ending the
 * process. openDisplay installs one process-wide error handler and adds each new connection to a
 * set. The handler raises a shared flag for errors on connections in that set and passes other
 * errors to the handler that was there before. A caller clears the flag, sends requests, then
 * calls syncFailed to learn whether any failed. Property reads and process lookups build on these
 * connections.
 */
#include "Platform/Workspace/X11Support.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <climits>
#include <cstring>
#include <set>

namespace tesvano::platform::x11 {

namespace {

// A function-local static, so the set is built on first use whatever the order of static
// initialization.
std::set<Display*>& ownDisplays() {
    static std::set<Display*> displays;
    return displays;
}
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;
// One flag for all connections opened here: the handler sets it and only clearRequestFailure
// clears it, so a failure on any such connection shows in the next syncFailed.
bool lastRequestFailed = false;

// Returning 0 lets the program go on after the error; a connection not in the set gets the earlier
// handler, or is ignored when there was none.
int recordOwnErrors(Display* display, XErrorEvent* event) {
    if (ownDisplays().contains(display)) {
        lastRequestFailed = true;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace

std::expected<Display*, std::string> openDisplay(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        return std::unexpected("cannot open display " +
                               (displayName.empty() ? std::string("$DISPLAY") : displayName));
    }
    // Installed once per process, so previousHandler always holds the handler from before the
    // first call and never recordOwnErrors itself.
    if (!handlerInstalled) {
        previousHandler = XSetErrorHandler(recordOwnErrors);
        handlerInstalled = true;
    }
    ownDisplays().insert(display);
    return display;
}

void closeDisplay(Display* display) {
    if (display) {
        // Erased before closing, so the set never holds the pointer of a closed connection.
        ownDisplays().erase(display);
        XCloseDisplay(display);
    }
}

void clearRequestFailure() {
    lastRequestFailed = false;
}

bool syncFailed(Display* display) {
    // XSync sends every buffered request and waits until all replies and errors are in, so the
    // handler has run for each of them before the flag is read.
    XSync(display, False);
    return lastRequestFailed;
}

std::vector<unsigned long> property32(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // The length is counted in 32-bit units, so LONG_MAX / 4 asks for the whole property.
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, type, &actualType,
                           &actualFormat, &count, &remaining, &data) == Success &&
        data && actualType == type && actualFormat == 32 && count > 0) {
        // Format 32 items come as longs on the client side.
        values.resize(count);
        // A property of 12 items copies 12 * sizeof(unsigned long) bytes, not 12 * 4.
        std::memcpy(values.data(), data, count * sizeof(unsigned long));
    }
    if (data) {
        XFree(data);
    }
    return values;
}

std::int32_t windowPidProperty(Display* display, Window window, Atom pidAtom) {
    auto values = property32(display, window, pidAtom, XA_CARDINAL);
    // Zero and values above INT32_MAX give -1, like an absent property.
    if (!values.empty() && values.front() > 0 && values.front() <= INT32_MAX) {
        return static_cast<std::int32_t>(values.front());
    }
    return -1;
}

bool hasClientIds(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Client-id queries need X-Resource 1.2 or later: 1.1 fails, 1.2 and 2.0 pass.
    return XResQueryExtension(display, &eventBase, &errorBase) != 0 &&
           XResQueryVersion(display, &major, &minor) != 0 &&
           (major > 1 || (major == 1 && minor >= 2));
}

std::int32_t clientPid(Display* display, Window window) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::int32_t pid = -1;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
        // Stops at the first positive pid; earlier entries may carry none.
        for (long i = 0; i < count && pid <= 0; ++i) {
            pid = static_cast<std::int32_t>(XResGetClientPid(&values[i]));
        }
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : -1;
}

}  // namespace tesvano::platform::x11

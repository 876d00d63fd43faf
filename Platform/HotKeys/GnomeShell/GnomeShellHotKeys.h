#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Platform/HotKeys/HotKeys.h"
#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform {

// The accelerator GNOME's window manager reads for a combination: its modifiers, then the key
// by its code ("<Control><Alt>0x2e"), so that it names the same key on every layout.
std::string gnomeAccelerator(KeyCombination combination);

// Global shortcuts through our GNOME Shell extension, which grabs them inside the shell (on
// Wayland nothing else may) and reports their presses over the session bus. The shell reports
// a press only, so a release is reported right after it. A grab is refused while the extension
// does not answer; the grabs held are claimed again when the extension comes back (the shell
// gives them up when our connection or the shell goes).
class GnomeShellHotKeys final : public HotKeys {
public:
    static std::expected<std::unique_ptr<GnomeShellHotKeys>, std::string> open(
        Runtime& runtime, const std::string& busAddress = {});
    ~GnomeShellHotKeys() override;
    GnomeShellHotKeys(const GnomeShellHotKeys&) = delete;
    GnomeShellHotKeys& operator=(const GnomeShellHotKeys&) = delete;

    HotKeyGrab grab(KeyCombination combination, Handler handler) override;
    // Tries the combination and gives it back at once: the shell tells who holds one only by
    // refusing it.
    bool heldElsewhere(KeyCombination combination) override;

    struct Core;

private:
    explicit GnomeShellHotKeys(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace tesvano::platform

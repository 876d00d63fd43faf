#pragma once

#include <memory>
#include <optional>

#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform {

class XkbTextInputSources;

// KDE's keyboard daemon (the kded module "keyboard", service org.kde.keyboard on the session
// bus). Set to remember a layout per window, it learns the layout a window wants from the
// selections made through it; a group locked behind its back is forgotten or given to the
// wrong window. Its layout indexes are the X server's group numbers.
class KdeKeyboardLayouts {
public:
    // Follows the daemon on a session-bus connection of its own, set up on the runtime's loop
    // without waiting; none when there is no session bus at all.
    static std::unique_ptr<KdeKeyboardLayouts> connect(Runtime& runtime);
    ~KdeKeyboardLayouts();
    KdeKeyboardLayouts(const KdeKeyboardLayouts&) = delete;
    KdeKeyboardLayouts& operator=(const KdeKeyboardLayouts&) = delete;

    // Whether the bus has said that the daemon runs.
    bool present() const;
    // The daemon's current layout index; none when it is not there or does not answer.
    std::optional<unsigned> layout();
    // Asks the daemon to select the layout; false when it is not there, refused or did not
    // answer.
    bool setLayout(unsigned index);

private:
    struct Impl;
    explicit KdeKeyboardLayouts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Makes the layout backend select through KDE's daemon whenever that is on the session bus,
// so that the daemon's memory of each window's layout agrees with the selection; while it is
// not, the backend locks the group itself. False when there is no session bus.
bool selectThroughKdeKeyboardWhenPresent(Runtime& runtime, XkbTextInputSources& sources);

}  // namespace tesvano::platform

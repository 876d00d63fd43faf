#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HotKeys/HotKeys.h"
#include "Platform/Runtime/Runtime.h"

namespace tesvano::platform {

// Qt's number for a key combination, as KDE's shortcut daemon stores and matches it: the Qt
// key of the keysym the key types on `layout` (its first level) with Qt's modifier bits. None
// for a key without a keysym or one Qt has no number for.
std::optional<int> qtKeyCombination(std::uint32_t keysym, std::uint32_t xModifiers);

// Hot keys through KDE's global shortcut daemon (org.kde.kglobalaccel, which KWin serves on
// Wayland, where no client may grab keys). Each combination is an action of our component,
// registered as present (the daemon matches key presses only against shortcuts whose program
// says it is there; invoking one works either way) and without loading keys remembered from
// before; the daemon refuses a combination another component holds by giving no keys back.
// Presses and releases come as the component's signals, on a session-bus connection of our
// own dispatched on the runtime's loop; the actions are registered again when the bus or the
// daemon comes back, and unregistered when their grab goes.
//
// The daemon matches keysyms, not keys: a combination is named by what its key types on the
// session's first layout that types Latin letters (`layouts`, XKB names such as "de" or
// "us(dvorak)"; the XKB defaults when empty), which is also the text `keyText` gives.
class KGlobalAccelHotKeys final : public HotKeys, public KeyTranslator {
public:
    static constexpr const char* component = "tesvano";

    static std::expected<std::unique_ptr<KGlobalAccelHotKeys>, std::string> open(
        Runtime& runtime, std::vector<std::string> layouts = {},
        const std::string& busAddress = {});
    ~KGlobalAccelHotKeys() override;
    KGlobalAccelHotKeys(const KGlobalAccelHotKeys&) = delete;
    KGlobalAccelHotKeys& operator=(const KGlobalAccelHotKeys&) = delete;

    HotKeyGrab grab(KeyCombination combination, Handler handler) override;
    bool heldElsewhere(KeyCombination combination) override;
    std::optional<std::string> keyText(std::uint32_t keycode) override;

    // The daemon's number for the combination; none when it cannot have one.
    std::optional<int> qtKey(KeyCombination combination);

private:
    struct Core;
    explicit KGlobalAccelHotKeys(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace tesvano::platform

#pragma once

#include <memory>

#include "Platform/HotKeys/HotKeys.h"

namespace tesvano::platform {

// The hot keys of a session whose compositor gives global shortcuts to nobody we can ask: every
// grab is refused (a grab on Xwayland would fire only while an X window has the focus). Keys
// are still named for the shortcut recorder, through the keymap of the session's default
// layout (XKB_DEFAULT_LAYOUT or US), or its first Latin layout.
class NoHotKeys final : public HotKeys, public KeyTranslator {
public:
    NoHotKeys();
    ~NoHotKeys() override;
    NoHotKeys(const NoHotKeys&) = delete;
    NoHotKeys& operator=(const NoHotKeys&) = delete;

    HotKeyGrab grab(KeyCombination, Handler) override { return {}; }
    bool heldElsewhere(KeyCombination) override { return false; }
    std::optional<std::string> keyText(std::uint32_t keycode) override;

private:
    struct Keymap;
    std::unique_ptr<Keymap> keymap_;
};

}  // namespace tesvano::platform

#include "Platform/HotKeys/NoHotKeys.h"

#include <xkbcommon/xkbcommon.h>

#include <array>

namespace tesvano::platform {

struct NoHotKeys::Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    ~Keymap() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

NoHotKeys::NoHotKeys() : keymap_(std::make_unique<Keymap>()) {
    keymap_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (keymap_->context != nullptr) {
        // Empty names: the environment's XKB_DEFAULT_* or the library's defaults.
        keymap_->keymap =
            xkb_keymap_new_from_names(keymap_->context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
}

NoHotKeys::~NoHotKeys() = default;

std::optional<std::string> NoHotKeys::keyText(std::uint32_t keycode) {
    xkb_keymap* keymap = keymap_->keymap;
    if (keymap == nullptr) {
        return std::nullopt;
    }
    // The first layout whose Q key types a Latin letter names the keys.
    const xkb_keycode_t q = 24;
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, q, layout, 0, &syms) <= 0 || syms[0] > 0xff) {
            continue;
        }
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) <= 0) {
            return std::nullopt;
        }
        std::array<char, 64> buffer{};
        const int written = xkb_keysym_to_utf8(syms[0], buffer.data(), buffer.size());
        if (written <= 0) {
            return std::string();  // a key that types nothing, such as a dead key
        }
        return std::string(buffer.data(), static_cast<std::size_t>(written - 1));
    }
    return std::nullopt;
}

}  // namespace tesvano::platform

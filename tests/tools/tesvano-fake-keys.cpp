// Presses keys on a headless KWin through its fake-input protocol (org_kde_kwin_fake_input,
// keys since version 4), as a keyboard would:
//   tesvano-fake-keys COMBINATION...
// A combination is evdev key codes joined by '+' (29+56+38: left Ctrl, left Alt, L), pressed in
// order and released in reverse. KWin offers the protocol only to a program that a desktop
// entry names with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input. A test tool.
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client.h"
// The protocol's tables, after the header's C declarations so that they keep C linkage.
#include "fake-input.inc"

namespace {

org_kde_kwin_fake_input* fakeInput = nullptr;

void announced(void*, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}

void removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{announced, removed};

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("tesvano-fake-keys: no Wayland display\n", stderr);
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fputs("tesvano-fake-keys: the compositor offers no fake input to this program\n",
                   stderr);
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "tesvano tests", "key presses");
    wl_display_roundtrip(display);
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    for (int i = 1; i < argc; ++i) {
        std::vector<std::uint32_t> keys;
        std::stringstream combination(argv[i]);
        for (std::string key; std::getline(combination, key, '+');) {
            keys.push_back(static_cast<std::uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
        }
        for (auto key : keys) {
            org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_display_roundtrip(display);
            pause();
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            org_kde_kwin_fake_input_keyboard_key(fakeInput, *key, WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(display);
            pause();
        }
    }
    wl_display_disconnect(display);
    return 0;
}

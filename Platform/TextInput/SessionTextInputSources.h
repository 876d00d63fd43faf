#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Platform/Runtime/Runtime.h"
#include "Platform/TextInput/TextInputSources.h"

namespace tesvano::platform {

// This session's input sources. Fails only when the display cannot be used or, on GNOME,
// when there is no session bus.
//   - Elsewhere than on GNOME: the X server's layout groups of `displayName` (empty:
//     $DISPLAY), selected through KDE's keyboard daemon when it is on the session bus, with
//     IBus and Fcitx 5 combined. The frameworks are optional and followed while they start
//     and stop; the framework the session's applications are told to use (XMODIFIERS,
//     GTK_IM_MODULE, QT_IM_MODULE) is preferred when both run.
//   - On GNOME (XDG_CURRENT_DESKTOP names it): the shell's own sources (its layouts and its
//     IBus engines) through our shell extension, with the layout groups and IBus only read
//     while the extension does not answer; Fcitx 5 as elsewhere.
std::expected<std::unique_ptr<TextInputSources>, std::string> openSessionTextInputSources(
    Runtime& runtime, const std::string& displayName = {});

// GNOME Shell's own sources on its Wayland session, through our shell extension alone (GNOME's
// settings list them while it does not answer; IBus, which the shell runs, is only read), with
// Fcitx 5 as elsewhere: Xwayland's layout groups are not the session's there. Fails only when
// there is no session bus.
std::expected<std::unique_ptr<TextInputSources>, std::string> openGnomeShellTextInputSources(
    Runtime& runtime);

// The input-method frameworks alone (Fcitx 5 and IBus, in the session's order of preference),
// for a Wayland session whose compositor keeps the keyboard layouts to itself: Xwayland's layout
// groups reach only X windows there, so they are not offered.
std::unique_ptr<TextInputSources> openFrameworkTextInputSources(Runtime& runtime);

// KDE Plasma's Wayland session: KWin's layouts (org.kde.keyboard; Xwayland's keymap carries no
// layout names there), with IBus and Fcitx 5 as elsewhere. Fails only without a session bus.
std::expected<std::unique_ptr<TextInputSources>, std::string> openKdeWaylandTextInputSources(
    Runtime& runtime);

}  // namespace tesvano::platform

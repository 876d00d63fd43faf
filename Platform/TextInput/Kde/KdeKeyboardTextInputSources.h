#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Runtime.h"
#include "Platform/TextInput/TextInputSources.h"

namespace tesvano::platform {

// The layouts KDE's keyboard settings name (kxkbrc's [Layout] LayoutList and VariantList) as
// XKB names: "us", "de(nodeadkeys)". KWin compiles its keymap from them.
std::vector<std::string> kdeConfiguredLayouts();

// The variants KDE's keyboard settings give the layouts (kxkbrc's [Layout] VariantList), in
// layout order and "" for none; empty when the file has no layout list or its list is not
// `layouts` (KWin then runs other layouts than the file says).
std::vector<std::string> kdeLayoutVariants(const std::filesystem::path& kxkbrc,
                                           const std::vector<std::string>& layouts);

// KDE Plasma's keyboard layouts as input sources, from org.kde.keyboard alone. On Wayland KWin
// keeps the layouts itself and serves that interface; Xwayland's keymap carries no layout
// names there, so there is no X server to read them from. The sources are KWin's layouts in
// order, with our ids ("xkb:de(nodeadkeys)", the variant from KDE's keyboard settings) and the
// layout registry's names; the current one is KWin's, followed through its layoutChanged
// signal; a selection is KWin's setLayout. Follows KWin leaving and coming back, and the bus
// too, on a session-bus connection of its own dispatched on the runtime's loop.
class KdeKeyboardTextInputSources final : public TextInputSources {
public:
    // Fails only when there is no session bus.
    static std::expected<std::unique_ptr<KdeKeyboardTextInputSources>, std::string> open(
        Runtime& runtime, const std::string& busAddress = {});
    ~KdeKeyboardTextInputSources() override;
    KdeKeyboardTextInputSources(const KdeKeyboardTextInputSources&) = delete;
    KdeKeyboardTextInputSources& operator=(const KdeKeyboardTextInputSources&) = delete;

    std::vector<TextInputSource> sources() override;
    std::optional<TextInputSource> currentKeyboardSource() override;
    std::optional<TextInputSource> sourceWithID(std::string_view id) override;
    SelectStatus select(const TextInputSource& source) override;
    bool isAvailable() override;
    bool managesKeyboardLayouts() override { return true; }

    // The layouts as XKB names ("us", "de(nodeadkeys)"), in KWin's order.
    std::vector<std::string> layoutNames();

private:
    struct Impl;
    explicit KdeKeyboardTextInputSources(std::unique_ptr<Impl> impl);
    void settled();

    std::unique_ptr<Impl> impl_;
};

}  // namespace tesvano::platform

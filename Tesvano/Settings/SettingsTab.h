#pragma once

#include <array>
#include <string_view>
#include "TesvanoKit/Languages/TextKey.h"

namespace tesvano {

// The panes of the Settings window, in display order.
enum class SettingsTab {
    general,
    appRules,
    urlRules,
    shortcuts,
    permissions,
    updates,
    log,
    backup
};

struct SettingsTabInfo {
    SettingsTab tab;
    std::string_view title;  // a text key, looked up in the interface language
};

inline constexpr std::array<SettingsTabInfo, 8> settingsTabs{{
    {SettingsTab::general, N_("General")},
    {SettingsTab::appRules, N_("App Rules")},
    {SettingsTab::urlRules, N_("URL Rules")},
    {SettingsTab::shortcuts, N_("Shortcuts")},
    {SettingsTab::permissions, N_("Permissions")},
    {SettingsTab::updates, N_("Updates")},
    {SettingsTab::log, N_("Log")},
    {SettingsTab::backup, N_("Backup")},
}};

}  // namespace tesvano

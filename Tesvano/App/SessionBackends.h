#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/HotKeys/HotKeys.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Session/SessionKind.h"
#include "Platform/TextInput/TextInputSources.h"
#include "Platform/Workspace/DesktopEntryIndex.h"
#include "Platform/Workspace/WindowList.h"
#include "Platform/Workspace/Workspace.h"

namespace tesvano {

// The backends the program talks to the desktop through, as the session's kind calls for: the
// one place that picks them. A kind of session whose compositor offers a door for a part gets
// that part's backend here; where it offers none, the part stays off and `limits` says so.
struct SessionBackends {
    std::unique_ptr<platform::TextInputSources> textInput;
    std::unique_ptr<platform::Workspace> workspace;
    // Hands the workspace the desktop entries read again (applications installed or removed).
    std::function<void(const platform::DesktopEntryIndex&)> setDesktopEntries;
    // The permission guide's view of the settings program's window.
    std::unique_ptr<platform::WindowList> windowList;
    std::shared_ptr<platform::HotKeys> hotKeys;
    std::shared_ptr<platform::KeyTranslator> keyTranslator;
    // What cannot work in this session and why, as interface text keys: said at the start
    // and shown in Settings.
    std::vector<std::string> limits;
};

// Fails (with words for the terminal) when a backend the session must have cannot be opened.
std::expected<SessionBackends, std::string> openSessionBackends(
    platform::SessionKind kind, platform::Runtime& runtime,
    const platform::DesktopEntryIndex& entries);

}  // namespace tesvano

/*
 * Maps what a window tells about itself to a desktop-entry id by trying, in a fixed order, ever
 * looser matches against the index: first the ids the window declares, then WM_CLASS against
 * StartupWMClass, then WM_CLASS against entry ids ignoring case, then the executable's file name
 * against an entry's program. When nothing matches, the declared desktop file name is returned as
 * it is. It also reads a process's executable from /proc, dropping the marker the kernel appends
 * once the binary has been replaced.
 */
#include "Platform/Workspace/ApplicationIdentity.h"

#include <algorithm>
#include <filesystem>

namespace tesvano::platform {

namespace {

// Only ASCII A to Z are folded, so other bytes must match exactly, and strings of different
// lengths never match: "Firefox" equals "firefox", but "Ä" does not equal "ä".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        return fold(x) == fold(y);
    });
}

// The first match in the index's own order wins; null when no entry matches.
const DesktopEntry* findEntry(const DesktopEntryIndex& index, auto predicate) {
    auto it = std::ranges::find_if(index.entries(), predicate);
    return it == index.entries().end() ? nullptr : &*it;
}

// An empty string counts as absent, so an empty hint never matches an entry with an empty field.
bool present(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// The id of the desktop file a window names: "org.kde.krunner", also when written as a file
// name or a path; none for something that cannot be an id.
std::optional<std::string> desktopFileId(const std::optional<std::string>& named) {
    // Trace: "/usr/share/applications/org.kde.krunner.desktop" loses everything up to the last
    // slash, then ".desktop", and gives "org.kde.krunner"; "/" or ".desktop" alone leave an empty
    // id and give none.
    if (!present(named)) {
        return std::nullopt;
    }
    std::string_view id = *named;
    if (const auto slash = id.find_last_of('/'); slash != std::string_view::npos) {
        id.remove_prefix(slash + 1);
    }
    if (id.ends_with(".desktop")) {
        id.remove_suffix(std::string_view(".desktop").size());
    }
    // Spaces, control characters and DEL reject the whole id; bytes from 0x80 up pass.
    const bool plain = !id.empty() && std::ranges::all_of(
                                          id, [](unsigned char c) { return c > ' ' && c != 0x7f; });
    return plain ? std::optional<std::string>(id) : std::nullopt;
}

}  // namespace

std::optional<std::string> desktopEntryIdentifier(const WindowIdentityHints& hints,
                                                  const DesktopEntryIndex& index) {
    const auto declared = desktopFileId(hints.kdeDesktopFile);
    // The GTK id is tried before the KDE one; each must name an installed entry exactly.
    for (const auto* named : {&hints.gtkApplicationID, &declared}) {
        if (present(*named)) {
            if (const auto* entry = index.entry(**named)) {
                return entry->id;
            }
        }
    }
    // The class names the application; the instance is often only the program's name.
    const std::optional<std::string>* classes[] = {&hints.wmClassName, &hints.wmClassInstance};
    for (const auto* wmClass : classes) {
        if (!present(*wmClass)) {
            continue;
        }
        if (const auto* entry = findEntry(
                index, [&](const DesktopEntry& e) { return e.startupWMClass == **wmClass; })) {
            return entry->id;
        }
    }
    // The order is reversed here: the instance is tried first against ids, and the comparison
    // ignores case.
    for (const auto* wmClass : {&hints.wmClassInstance, &hints.wmClassName}) {
        if (!present(*wmClass)) {
            continue;
        }
        if (const auto* entry = findEntry(index, [&](const DesktopEntry& e) {
                return equalsIgnoringCase(e.id, **wmClass);
            })) {
            return entry->id;
        }
    }
    if (present(hints.executablePath)) {
        // Only the file name is compared, so "/opt/x/bin/foo" matches an entry whose program is
        // "foo".
        const auto name = std::filesystem::path(*hints.executablePath).filename().string();
        if (!name.empty()) {
            if (const auto* entry =
                    findEntry(index, [&](const DesktopEntry& e) { return e.executable == name; })) {
                return entry->id;
            }
        }
    }
    // The declared id may name no installed entry; none when the window declared nothing usable.
    return declared;
}

std::optional<std::string> executableOfProcess(std::int32_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::error_code ec;
    // Fails, and so gives none, when the process has gone or its link cannot be read.
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) {
        return std::nullopt;
    }
    auto path = target.string();
    // The binary was replaced (an upgrade) while the process runs.
    constexpr std::string_view deleted = " (deleted)";
    // Trace: "/usr/bin/foo (deleted)" becomes "/usr/bin/foo".
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

}  // namespace tesvano::platform

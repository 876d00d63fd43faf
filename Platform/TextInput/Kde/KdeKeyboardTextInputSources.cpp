/*
 * Presents KWin's keyboard layouts, read over D-Bus from org.kde.keyboard, as text input sources,
 * with each layout's variant taken from KDE's kxkbrc file. Impl holds one private bus connection,
 * a signal match on /Layouts, a watcher of the service's owner, and the cached list and current
 * index. Signals, owner changes and asynchronous replies only set flags. settled() runs from the
 * bus loop and turns those flags into re-reads and observer notifications. The public queries read
 * synchronously only when nothing is cached and no asynchronous read is pending.
 */
#include "Platform/TextInput/Kde/KdeKeyboardTextInputSources.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ranges>
#include <utility>

#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"
#include "Platform/TextInput/Xkb/XkbLayoutRegistry.h"

namespace tesvano::platform {

namespace {

const Logger& logger() {
    static const Logger log("KdeKeyboard");
    return log;
}

constexpr const char* kService = "org.kde.keyboard";
constexpr const char* kInterface = "org.kde.KeyboardLayouts";
// Every call and the signal match address this one object: the service, path /Layouts and the
// KeyboardLayouts interface.
constexpr dbus::Object kLayouts{kService, "/Layouts", kInterface};
// KDE Plasma runs a handful of layouts; a list far longer is not read further.
constexpr std::size_t kMaxLayouts = 64;

// Splits at every comma and keeps empty pieces, so positions stay aligned with the other list:
// "us,de" gives {"us", "de"} and ",nodeadkeys" gives {"", "nodeadkeys"}.
std::vector<std::string> splitCommas(std::string_view text) {
    std::vector<std::string> out;
    for (auto part : std::views::split(text, ',')) {
        out.emplace_back(std::string_view(part.begin(), part.end()));
    }
    return out;
}

// Strips spaces, tabs and carriage returns from both ends, so a Windows line ending does not stick
// to a value; an all-blank line becomes empty.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Uses $XDG_CONFIG_HOME/kxkbrc when that variable is set and non-empty, else $HOME/.config/kxkbrc;
// without HOME the path is the relative .config/kxkbrc.
std::filesystem::path standardKxkbrc() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) {
        return std::filesystem::path(config) / "kxkbrc";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "kxkbrc";
}

// Builds the ids the sources carry: ("de", "nodeadkeys") gives xkb:de(nodeadkeys) and ("us", "")
// gives xkb:us; idAt and select compare against this same form.
std::string sourceID(const std::string& layout, const std::string& variant) {
    return "xkb:" + layout + (variant.empty() ? "" : "(" + variant + ")");
}

}  // namespace

namespace {

// kxkbrc's [Layout] LayoutList and VariantList, as written.
struct ConfiguredLayouts {
    std::vector<std::string> layouts;
    // After readKxkbrc this is always as long as layouts, with "" where no variant is given.
    std::vector<std::string> variants;
};

// A missing or unreadable file yields empty lists. Only keys inside a [Layout] section count, and
// when a key repeats, its last line wins.
ConfiguredLayouts readKxkbrc(const std::filesystem::path& kxkbrc) {
    std::ifstream in(kxkbrc);
    std::string line;
    bool inLayout = false;
    ConfiguredLayouts out;
    // A settings file is a few lines; one that is not is read no further than this.
    for (int lines = 0; lines < 4096 && std::getline(in, line); ++lines) {
        const std::string text = trimmed(line);
        if (text.starts_with('[')) {
            // Any header switches the state, so keys of other sections are ignored until [Layout]
            // appears again.
            inLayout = text == "[Layout]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inLayout || equals == std::string::npos) {
            continue;
        }
        // Spaces around '=' are dropped: "VariantList = ,nodeadkeys" gives key VariantList and
        // value ",nodeadkeys".
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        const std::string value = trimmed(std::string_view(text).substr(equals + 1));
        if (key == "LayoutList") {
            out.layouts = splitCommas(value);
        } else if (key == "VariantList") {
            out.variants = splitCommas(value);
        }
    }
    // Pads with empty variants or cuts extra ones, so variants[i] exists for each layout:
    // LayoutList=us,de with no VariantList gives variants {"", ""}.
    out.variants.resize(out.layouts.size());
    return out;
}

}  // namespace

// Joins each layout with its variant in XKB form: LayoutList=us,de and VariantList=,nodeadkeys
// give {"us", "de(nodeadkeys)"}.
std::vector<std::string> kdeConfiguredLayouts() {
    auto configured = readKxkbrc(standardKxkbrc());
    for (std::size_t i = 0; i < configured.layouts.size(); ++i) {
        if (!configured.variants[i].empty()) {
            configured.layouts[i] += "(" + configured.variants[i] + ")";
        }
    }
    return configured.layouts;
}

std::vector<std::string> kdeLayoutVariants(const std::filesystem::path& kxkbrc,
                                           const std::vector<std::string>& layouts) {
    auto configured = readKxkbrc(kxkbrc);
    // Variants are returned only when the file's layouts equal the given ones in content and
    // order; {"us","de"} against {"de","us"} gives none, so no variant lands on the wrong layout.
    if (configured.layouts != layouts) {
        return {};
    }
    return std::move(configured.variants);
}

// State shared by the public methods, the signal handler and the asynchronous replies; the handler
// and replies only set flags, which settled() reads after dispatch.
struct KdeKeyboardTextInputSources::Impl {
    Runtime& runtime;
    dbus::Connection bus;
    dbus::Slot signals;
    // Set on each change of the service's owner; settled() then drops the cache and reads again.
    dbus::NameWatcher owner{kService, [this](const std::string&) { ownerChanged = true; }};
    std::optional<dbus::BusLoop> loop;
    // Created on the first list read, with the evdev rules, and kept afterwards.
    std::optional<XkbLayoutRegistry> registry;
    // KWin's layouts as XKB names and as sources (a layout listed twice is one source).
    std::optional<std::vector<std::string>> layoutNames;
    // Follows layoutNames' order but without repeats, so an index into one is not an index into
    // the other.
    std::vector<TextInputSource> sources;
    // KWin's index, which refers to layoutNames, not to sources; empty while unknown.
    std::optional<unsigned> currentIndex;
    // The readings sent from the loop: the list and the current layout.
    dbus::Slot listReading;
    dbus::Slot currentReading;
    // True while an asynchronous reply is awaited, so listed() and current() do not also read
    // synchronously.
    bool listAsked = false;
    bool currentAsked = false;
    bool ownerChanged = false;
    // A reading sent from the loop was answered: the observers look again.
    bool readingAnswered = false;
    bool listChanged = false;
    bool selectionChanged = false;
    // Lives as long as Impl: settled() takes a weak_ptr to it to learn whether an observer
    // destroyed this object during a notification.
    std::shared_ptr<int> token = std::make_shared<int>(0);

    Impl(Runtime& r, dbus::Connection b) : runtime(r), bus(std::move(b)) {}

    // Used before a re-read: afterwards layoutNames is unset and no call counts as pending, so the
    // next listed() reads again.
    void forget() {
        layoutNames.reset();
        sources.clear();
        currentIndex.reset();
        listReading.reset();
        currentReading.reset();
        listAsked = false;
        currentAsked = false;
    }

    // Calls are made only once the bus loop reports itself ready.
    bool ready() const { return loop && loop->ready(); }

    // Asks for the list, and the current layout when `current`, without waiting; the answers
    // are told to the observers once the bus is done with them.
    void readLater(bool current) {
        // A negative result from callAsync means nothing was sent, so the flag stays false and a
        // later listed() reads synchronously. Each reply clears its flag before storing, then sets
        // readingAnswered for settled().
        listAsked =
            bus.callAsync(&listReading, kLayouts, dbus::Method{"getLayoutsList", "", "a(sss)"},
                          [this](std::expected<sd_bus_message*, dbus::CallError> reply) {
                              listAsked = false;
                              takeLayouts(reply);
                              readingAnswered = true;
                          }) >= 0;
        if (current) {
            currentAsked =
                bus.callAsync(&currentReading, kLayouts, dbus::Method{"getLayout", "", "u"},
                              [this](std::expected<sd_bus_message*, dbus::CallError> reply) {
                                  currentAsked = false;
                                  std::uint32_t index = 0;
                                  // A failed reply or an unreadable index leaves currentIndex as
                                  // it was.
                                  if (reply && sd_bus_message_read(*reply, "u", &index) > 0) {
                                      currentIndex = index;
                                  }
                                  readingAnswered = true;
                              }) >= 0;
        }
    }

    void readLayouts() {
        // Emptied rather than reset, so without an owner or a ready loop the list counts as read
        // and listed() does not retry on every call; settled() clears it on the next change.
        layoutNames.emplace();
        sources.clear();
        if (owner.owner().empty() || !ready()) {
            return;
        }
        // Blocks until KWin answers; the raw message passed on stays owned by reply while
        // takeLayouts reads it.
        const auto reply = bus.call(kLayouts, dbus::Method{"getLayoutsList", "", "a(sss)"});
        takeLayouts(reply ? std::expected<sd_bus_message*, dbus::CallError>(reply->get())
                          : std::unexpected(reply.error()));
    }

    // Shared by the synchronous and asynchronous reads. layoutNames keeps every entry so its
    // indices match KWin's, while sources drop repeated ids: KWin's us, de, us give three names
    // and two sources.
    void takeLayouts(const std::expected<sd_bus_message*, dbus::CallError>& reply) {
        layoutNames.emplace();
        sources.clear();
        if (!reply) {
            logger().info("KWin's layouts cannot be read: %{public}s", reply.error().message);
            // Reset, not emptied, so the next listed() asks again.
            layoutNames.reset();
            return;
        }
        sd_bus_message* message = *reply;
        std::vector<std::string> layouts;
        std::vector<std::string> longNames;
        // A reply without the expected array leaves both lists empty; at most kMaxLayouts entries
        // are read.
        if (sd_bus_message_enter_container(message, 'a', "(sss)") > 0) {
            const char* shortName = nullptr;
            const char* displayName = nullptr;
            const char* longName = nullptr;
            while (layouts.size() < kMaxLayouts &&
                   sd_bus_message_read(message, "(sss)", &shortName, &displayName, &longName) > 0) {
                layouts.emplace_back(shortName);
                longNames.emplace_back(longName);
            }
        }
        // Variants come from kxkbrc only when its LayoutList equals these short names exactly;
        // otherwise every layout is taken without a variant.
        const auto variants = kdeLayoutVariants(standardKxkbrc(), layouts);
        if (!registry) {
            registry.emplace("evdev");
        }
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            const std::string variant = i < variants.size() ? variants[i] : std::string();
            const std::string id = sourceID(layouts[i], variant);
            // Stored as "de(nodeadkeys)"; idAt splits it back at the first '('.
            layoutNames->push_back(variant.empty() ? layouts[i] : layouts[i] + "(" + variant + ")");
            // A repeated id keeps its first position in sources, while its name still stays in
            // layoutNames.
            if (std::ranges::find(sources, std::optional<std::string>(id), &TextInputSource::id) !=
                sources.end()) {
                continue;
            }
            TextInputSource source;
            source.id = id;
            // The registry's description and languages come first; KWin's long name is used only
            // when the registry has no entry, and a source may end up with no name at all.
            if (const auto* entry = registry->find(layouts[i], variant)) {
                source.localizedName = entry->description;
                source.languages = entry->languages;
            } else if (!longNames[i].empty()) {
                source.localizedName = longNames[i];
            }
            sources.push_back(std::move(source));
        }
    }

    const std::vector<TextInputSource>& listed() {
        // Reads synchronously only when nothing is held and no asynchronous read is pending; while
        // a read is pending, the current, possibly empty, sources are returned.
        if (!layoutNames && !listAsked) {
            readLayouts();
        }
        return sources;
    }

    std::optional<unsigned> current() {
        // Asks KWin synchronously only when the index is unknown, the service has an owner, the
        // loop is ready and no getLayout reply is awaited; a failed call leaves the result empty.
        if (!currentIndex && !owner.owner().empty() && ready() && !currentAsked) {
            const auto reply = bus.call(kLayouts, dbus::Method{"getLayout", "", "u"});
            std::uint32_t index = 0;
            if (reply && sd_bus_message_read(reply->get(), "u", &index) > 0) {
                currentIndex = index;
            }
        }
        return currentIndex;
    }

    // Returns nothing when no list could be read or the index is past the list KWin gave.
    std::optional<std::string> idAt(unsigned index) {
        listed();
        if (!layoutNames || index >= layoutNames->size()) {
            return std::nullopt;
        }
        const auto& name = (*layoutNames)[index];
        const auto open = name.find('(');
        if (open == std::string::npos) {
            return sourceID(name, {});
        }
        // Example: "de(nodeadkeys)" has '(' at 2, so the layout is "de" and the variant is 14 - 2
        // - 2 = 10 characters, "nodeadkeys", giving xkb:de(nodeadkeys).
        return sourceID(name.substr(0, open), name.substr(open + 1, name.size() - open - 2));
    }

    // Runs for every signal on /Layouts with KWin's interface. Only messages whose sender is the
    // service's current owner count, so a former owner changes nothing; it records and flags, and
    // settled() does the rest.
    static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender || self->owner.owner() != sender) {
            return 0;
        }
        if (sd_bus_message_is_signal(message, kInterface, "layoutChanged") > 0) {
            std::uint32_t index = 0;
            if (sd_bus_message_read(message, "u", &index) > 0) {
                self->currentIndex = index;
            } else {
                // A layoutChanged without a readable index forgets the current layout, so
                // current() asks KWin again.
                self->currentIndex.reset();
            }
            self->selectionChanged = true;
        } else if (sd_bus_message_is_signal(message, kInterface, "layoutListChanged") > 0) {
            self->listChanged = true;
        }
        return 0;
    }

    // Follows KWin's layouts once the bus answered, without waiting: they are read when the bus
    // has said who serves them.
    int attach() {
        // Matches any member of the interface on /Layouts from any sender, and onSignal does the
        // filtering; the owner watcher starts only once the match is in place.
        int r = bus.matchSignal(signals, nullptr, "/Layouts", kInterface, nullptr, &Impl::onSignal,
                                this);
        if (r >= 0) {
            r = owner.start(bus);
        }
        return r;
    }
};

std::expected<std::unique_ptr<KdeKeyboardTextInputSources>, std::string>
KdeKeyboardTextInputSources::open(Runtime& runtime, const std::string& busAddress) {
    auto bus = dbus::Connection::open(busAddress);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    // The facade is built before the loop because the loop's dispatch callback needs its address
    // to call settled(); attach runs as the loop's setup step on state.
    auto impl = std::make_unique<Impl>(runtime, std::move(*bus));
    Impl* state = impl.get();
    std::unique_ptr<KdeKeyboardTextInputSources> sources(
        new KdeKeyboardTextInputSources(std::move(impl)));
    KdeKeyboardTextInputSources* self = sources.get();
    state->loop.emplace(
        runtime, state->bus, [self](int) { self->settled(); }, [state] { return state->attach(); });
    return sources;
}

KdeKeyboardTextInputSources::KdeKeyboardTextInputSources(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

KdeKeyboardTextInputSources::~KdeKeyboardTextInputSources() = default;

// Example: KWin restarts, so ownerChanged is set. Everything is forgotten and both the list and
// the current layout are asked for asynchronously. The observers hear nothing until a reply sets
// readingAnswered, which triggers both notifications on a later run.
void KdeKeyboardTextInputSources::settled() {
    const bool ownerChanged = std::exchange(impl_->ownerChanged, false);
    // A new owner implies a new list.
    bool listChanged = std::exchange(impl_->listChanged, false) || ownerChanged;
    if (listChanged) {
        const auto index = impl_->currentIndex;
        // A changed list keeps the index the signals reported, while a new owner drops it as well.
        impl_->forget();
        // A new list comes with the index of its current layout only when that changed.
        if (!ownerChanged) {
            impl_->currentIndex = index;
        }
        // When KWin is reachable, the observers wait for the replies. Otherwise listChanged stays
        // set, the observers are told at once, and their next query finds the emptied cache.
        if (!impl_->owner.owner().empty() && impl_->ready()) {
            // Told once KWin has answered.
            impl_->readLater(ownerChanged || !impl_->currentIndex);
            listChanged = false;
        } else if (ownerChanged && impl_->owner.owner().empty()) {
            logger().notice("KDE's keyboard layouts are not on the session bus; waiting for them");
        }
    }
    // A reply counts as a list change, and every list change is also reported as a selection
    // change.
    listChanged = std::exchange(impl_->readingAnswered, false) || listChanged;
    bool selectionChanged = std::exchange(impl_->selectionChanged, false) || listChanged;
    // The first notification may destroy this object, which frees token; the weak_ptr, taken
    // beforehand, then expires and the second call is skipped.
    const std::weak_ptr<int> alive = impl_->token;
    if (listChanged) {
        notifyEnabledSourcesChanged();
    }
    if (selectionChanged && !alive.expired()) {
        notifySelectionChanged();
    }
}

std::vector<TextInputSource> KdeKeyboardTextInputSources::sources() {
    return impl_->listed();
}

std::optional<TextInputSource> KdeKeyboardTextInputSources::currentKeyboardSource() {
    const auto index = impl_->current();
    if (!index) {
        return std::nullopt;
    }
    const auto id = impl_->idAt(*index);
    return id ? sourceWithID(*id) : std::nullopt;
}

std::optional<TextInputSource> KdeKeyboardTextInputSources::sourceWithID(std::string_view id) {
    return findSource(impl_->listed(), id);
}

// Fails before the loop is ready or without a readable list; an id missing from the list gives
// unknownSource.
SelectStatus KdeKeyboardTextInputSources::select(const TextInputSource& source) {
    if (!impl_->ready()) {
        return SelectStatus::failed;
    }
    impl_->listed();
    if (!impl_->layoutNames) {
        return SelectStatus::failed;
    }
    std::optional<unsigned> index;
    // Searches KWin's indices through idAt, so when a layout is repeated, the first index wins.
    for (unsigned i = 0; i < impl_->layoutNames->size() && !index; ++i) {
        if (impl_->idAt(i) == source.id) {
            index = i;
        }
    }
    if (!index) {
        return SelectStatus::unknownSource;
    }
    // KWin's boolean reply decides: false, a failed call and an unreadable reply all return
    // failed.
    const auto reply = impl_->bus.call(kLayouts, dbus::Method{"setLayout", "u", "b"},
                                       static_cast<std::uint32_t>(*index));
    int done = 0;
    if (!reply || sd_bus_message_read(reply->get(), "b", &done) <= 0 || !done) {
        return SelectStatus::failed;
    }
    // KWin switched before it answered; its signal tells the observers.
    impl_->currentIndex = *index;
    return SelectStatus::ok;
}

// True while the service has an owner on the bus, whether or not the loop is ready yet.
bool KdeKeyboardTextInputSources::isAvailable() {
    return !impl_->owner.owner().empty();
}

// Reads the list if needed; an unread or failed list gives an empty vector.
std::vector<std::string> KdeKeyboardTextInputSources::layoutNames() {
    impl_->listed();
    return impl_->layoutNames.value_or(std::vector<std::string>{});
}

}  // namespace tesvano::platform

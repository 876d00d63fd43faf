/*
 * Tests URLCommandHandler. It runs a tesvano: URL against a started AppState on fake services and
 * virtual time, then answers by opening the x-success or x-error callback URL through a
 * CallbackURLOpener. RecordingOpener keeps each opened URL. send adds both callbacks and expects
 * exactly one reply per command. result parses the JSON in the reply's result item, and code reads
 * its errorCode. The tests check the replies, the lockConfiguration bytes in the fake defaults,
 * the activation log, and the fake system's current source. The last test checks how
 * DesktopCallbackURLOpener turns a reply into a QUrl.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <algorithm>
#include <random>

#include "KeyboardShortcuts/Library.h"
#include "Platform/Accessibility/FakeAccessibility.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/HotKeys/FakeHotKeys.h"
#include "Platform/LoginItems/LoginItemService.h"
#include "Platform/Runtime/ManualRunLoop.h"
#include "Platform/TextInput/Fake/FakeTextInputSources.h"
#include "Platform/Workspace/FakeWorkspace.h"
#include "Tesvano/App/AppState.h"
#include "Tesvano/Automation/URLCommandHandler.h"
#include "TesvanoKit/Automation/CallbackURLBuilder.h"
#include "TesvanoKit/Rules/URLComponents.h"
#include "tests/gui/AppFixture.h"
#include "tests/support/LogCapture.h"

namespace tesvano {
namespace {

using nlohmann::json;
using platform::FakeTextInputSources;
using platform::Seconds;

class RecordingOpener final : public CallbackURLOpener {
public:
    // Keeps each reply in the order it was opened, instead of passing it to the desktop, so tests
    // can read the callbacks.
    void open(std::string_view url) override { opened.emplace_back(url); }
    std::vector<std::string> opened;
};

// The decoded value of the query item `name` of `url`.
std::optional<std::string> item(const std::string& url, std::string_view name) {
    // A URL that does not split, or that lacks the item, gives nullopt. The first item with a
    // matching name wins.
    auto components = URLComponents::split(url);
    if (!components) {
        return std::nullopt;
    }
    for (const auto& i : components->queryItems()) {
        if (i.name == name)
            return i.value;
    }
    return std::nullopt;
}

class URLCommandHandlerTest : public test::AppFixture {
protected:
    URLCommandHandlerTest() {
        // The running process with id 200 is the frontmost app, so commands that act on the
        // frontmost app find it.
        workspace.addRunning({200, "org.gnome.TextEditor", "/usr/bin/gnome-text-editor"});
        workspace.setActive(200);
        makeState().start();
        // The interface is switched on because, with it off, the handler refuses every command.
        state->setApiEnabled(true);
        handler = std::make_unique<URLCommandHandler>(*state, opener);
        // Records how many replies had been opened when each quit request came, so a test can tell
        // whether the reply went out first.
        handler->requestQuit = [this] { quitRequests.push_back(opener->opened.size()); };
    }

    // Runs `url` with both callbacks and returns what was opened for it.
    std::string send(const std::string& url) {
        const auto before = opener->opened.size();
        // The callbacks join an existing query with "&" and start one with "?".
        const char* separator = url.find('?') == std::string::npos ? "?" : "&";
        handler->handle(url + separator + "x-success=cb://ok&x-error=cb://fail");
        EXPECT_EQ(opener->opened.size(), before + 1) << url;
        // When nothing was opened, the result is empty text, so item() returns nullopt instead of
        // reading an older reply.
        return opener->opened.size() > before ? opener->opened.back() : std::string();
    }
    json result(const std::string& url) {
        const auto reply = send(url);
        EXPECT_TRUE(reply.starts_with("cb://ok")) << url << " -> " << reply;
        const auto text = item(reply, "result");
        // A reply without a result item gives a null JSON value.
        return text ? json::parse(*text) : json();
    }
    // The error code of the reply, "" for a success.
    std::string code(const std::string& url) { return item(send(url), "errorCode").value_or(""); }
    // Comparing these raw stored bytes before and after a command shows whether a save took place.
    auto stored() { return defaults.data("lockConfiguration"); }

    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<URLCommandHandler> handler;
    std::vector<std::size_t> quitRequests;  // replies sent before each quit request
};

// With the interface off, every URL is answered with api_disabled through x-error. That includes
// unknown commands, malformed percent escapes and x-callback-url, and the configuration and stored
// bytes stay as they were.
TEST_F(URLCommandHandlerTest, WithTheInterfaceOffEveryURLIsRefusedAndNothingChanges) {
    state->setApiEnabled(false);
    const auto before = state->config();
    const auto bytes = stored();
    test::LogCapture log;
    for (const char* url : {"tesvano://unlock", "tesvano://toggle-lock", "tesvano://frobnicate",
                            "tesvano://x-callback-url", "tesvano://clear-url-rules?x=%zz"}) {
        const auto reply = send(url);
        EXPECT_TRUE(reply.starts_with("cb://fail?")) << url;
        EXPECT_EQ(item(reply, "errorCode"), "api_disabled");
        EXPECT_EQ(item(reply, "errorMessage"),
                  "The URL scheme API is disabled. Turn it on from the tray menu: Settings\u2026 "
                  "\u2192 General \u2192 Automation.");
    }
    EXPECT_EQ(state->config(), before);
    EXPECT_EQ(stored(), bytes);
    EXPECT_TRUE(log.contains("URL command received: tesvano://unlock?x-success=cb://ok"));
    EXPECT_TRUE(log.contains("URL command failed: api_disabled \u2014 The URL scheme API"));

    // The caller hears the interface's language; the log stays English.
    state->setLanguagePreference(LanguagePreference::specific(SupportedLanguage::german));
    test::LogCapture german;
    // In German the caller's message loses the English text, while the log line stays the same
    // English one.
    const auto reply = send("tesvano://unlock");
    EXPECT_EQ(item(reply, "errorMessage").value_or("").find("The URL scheme API"),
              std::string::npos);
    EXPECT_TRUE(
        german.contains("URL command failed: api_disabled \u2014 The URL scheme API is "
                        "disabled. Turn it on from the tray menu: Settings\u2026 \u2192"));
    state->setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));

    state->setApiEnabled(true);  // read anew for every URL
    // An empty code means the reply went to x-success.
    EXPECT_EQ(code("tesvano://toggle-lock"), "");
}

TEST_F(URLCommandHandlerTest, LockCommandsCommitWithLockEngagedEvenWhenNothingChanges) {
    // A default source other than the current one: each lock commit selects it.
    EXPECT_EQ(code("tesvano://set-default-source?name=german"), "");
    EXPECT_EQ(system.currentID, "xkb:us") << "the lock is still off";

    // Locking selects the default source German at once. It records exactly one log entry, with
    // the reason lockEngaged.
    EXPECT_EQ(code("tesvano://lock"), "");
    EXPECT_TRUE(state->config().isEnabled);
    EXPECT_EQ(system.currentID, "xkb:de");
    auto logged = state->logStore().recentEntries(loop.now(), 1, Seconds(60));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().reason(), ActivationReason::lockEngaged);

    // Already locked: still committed (saved again).
    defaults.remove("lockConfiguration");
    EXPECT_EQ(code("tesvano://LOCK"), "");
    EXPECT_TRUE(stored());
    EXPECT_EQ(code("tesvano:toggle"), "");
    EXPECT_EQ(code("tesvano:///toggle-lock"), "");
    EXPECT_TRUE(state->config().isEnabled);

    // Other edits commit as configuration changes.
    EXPECT_EQ(code("tesvano://set-default-source?source=xkb:us&action=switch-once"), "");
    EXPECT_EQ(state->config().defaultAction, RuleAction::switchOnce);
    logged = state->logStore().recentEntries(loop.now(), 1, Seconds(60));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().inputSourceID, "xkb:us");
    EXPECT_EQ(logged.front().reason(), ActivationReason::configChanged);
}

// While saving fails, each command that changes the settings replies not_saved with the save
// problem in its message, though the change itself takes effect. A query, or a repeated lock,
// replies success.
TEST_F(URLCommandHandlerTest, AChangeTheSettingsCannotKeepIsAnErrorAndAQueryIsNot) {
    defaults.setSaveProblem("Could not save settings.json: No space left on device");
    for (const std::string url :
         {"tesvano://lock", "tesvano://set-app-rule?bundle=org.gnome.Terminal&mode=ignored",
          "tesvano://set-enhanced-mode?enabled=true"}) {
        const auto reply = send(url);
        EXPECT_TRUE(reply.starts_with("cb://fail")) << url;
        EXPECT_EQ(item(reply, "errorCode"), "not_saved") << url;
        EXPECT_TRUE(item(reply, "errorMessage").value_or("").find("No space left on device") !=
                    std::string::npos)
            << reply;
    }
    EXPECT_TRUE(state->config().isEnabled) << "the change itself is in effect";
    EXPECT_EQ(code("tesvano://status"), "") << "nothing to keep, nothing to fail";
    EXPECT_EQ(code("tesvano://lock"), "") << "the same value again is no change";

    defaults.setSaveProblem(std::nullopt);
    EXPECT_EQ(code("tesvano://unlock"), "");
}

TEST_F(URLCommandHandlerTest, SourcesResolveOnlyAmongTheSelectableOnes) {
    // The source parameter is matched against ids, and the error echoes the value as given.
    const auto reply = send("tesvano://lock-to-source?source=XKB:DE");
    EXPECT_EQ(item(reply, "errorMessage"), "No installed input source matches \"XKB:DE\".");

    // One selection, recorded as an API command; the configuration stays.
    const auto before = state->config();
    // The name parameter matches "German" despite the different case. switch-source selects once,
    // logs apiCommand and leaves the configuration unchanged.
    EXPECT_EQ(code("tesvano://switch-source?name=GERMAN"), "");
    EXPECT_EQ(system.currentID, "xkb:de");
    const auto logged = state->logStore().recentEntries(loop.now(), 1, Seconds(60));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().reason(), ActivationReason::apiCommand);
    EXPECT_EQ(state->config(), before);

    // With no selectable sources, each command that needs a source fails with no_input_sources
    // before anything is saved.
    state->handleSelectableSourcesChange({});
    const auto bytes = stored();
    for (const char* url : {"tesvano://lock-to-source?id=xkb:de", "tesvano://switch-source?id=x",
                            "tesvano://set-url-rule?host=a.org&source=xkb:de"}) {
        EXPECT_EQ(code(url), "no_input_sources") << url;
    }
    EXPECT_EQ(stored(), bytes);
}

TEST_F(URLCommandHandlerTest, AppRuleCommandsNameWhatTheyMiss) {
    // A source of "nothing" makes a rule without a locked source, so the listing has no "source"
    // key for org.b.
    EXPECT_EQ(code("tesvano://set-app-rule?bundle=org.b&mode=ignored&source=nothing"), "");
    EXPECT_EQ(code("tesvano://set-app-rule?bundle=org.a&mode=switched&source-name=german"), "");
    // Keys sorted at every level; a rule without a source has no "source".
    EXPECT_EQ(
        item(send("tesvano://app-rules"), "result"),
        R"j([{"bundleID":"org.a","mode":"switched","source":{"id":"xkb:de","name":"German"}},)j"
        R"j({"bundleID":"org.b","mode":"ignored"}])j");

    EXPECT_EQ(item(send("tesvano://remove-app-rule?bundle=org.c"), "errorMessage"),
              "No rule matches \"org.c\".");
    // Without a bundle, cycle-app-source acts on the frontmost app, and the error names that app's
    // identifier.
    EXPECT_EQ(item(send("tesvano://cycle-app-source?direction=next"), "errorMessage"),
              "No rule matches \"org.gnome.TextEditor\".");
    EXPECT_EQ(code("tesvano://set-app-rule?bundle=org.gnome.TextEditor&source=xkb:de"), "");
    // With the two sources US and German, cycling back from German reaches US.
    EXPECT_EQ(code("tesvano://cycle-app-source?direction=back"), "");
    EXPECT_EQ(state->config().appRule("org.gnome.TextEditor")->lockedSourceID,
              InputSourceID("xkb:us"));

    // With no frontmost app, both frontmost commands name "frontmost" in their error.
    workspace.setActive(std::nullopt);
    for (const char* url :
         {"tesvano://cycle-app-source?direction=next", "tesvano://remove-frontmost-app-rule"}) {
        EXPECT_EQ(item(send(url), "errorMessage"), "No rule matches \"frontmost\".") << url;
    }
    // With one selectable source there is nothing to cycle to. The error says so even though org.a
    // has a rule.
    state->handleSelectableSourcesChange({state->availableSources().front()});
    EXPECT_EQ(item(send("tesvano://cycle-app-source?direction=next&bundle=org.a"), "errorMessage"),
              "Operation not supported: no other input source to cycle to.");
}

TEST_F(URLCommandHandlerTest, URLRuleCommandsKeepOneRulePerHost) {
    // Hosts match without regard to case. A second set-url-rule for the same host updates the rule
    // in place: it keeps its id and takes the new spelling and source.
    EXPECT_EQ(code("tesvano://set-url-rule?host=Example.com&source=xkb:de"), "");
    const Uuid example = state->config().urlRules.at(0).id;
    // The same host in another case updates that rule and keeps its id.
    EXPECT_EQ(code("tesvano://set-url-rule?host=EXAMPLE.COM&source=xkb:us&match-type=exact"), "");
    ASSERT_EQ(state->config().urlRules.size(), 1u);
    EXPECT_EQ(state->config().urlRules[0],
              (URLRule{example, "EXAMPLE.COM", "xkb:us", RuleAction::lock, URLMatchType::domain}));
    EXPECT_EQ(code("tesvano://set-url-rule?pattern=other%5C.org&source=xkb:de&matchtype=regex"),
              "");
    const Uuid other = state->config().urlRules.at(1).id;

    // One rule's id with the other's host would merge them: refused, stored bytes untouched.
    const auto before = state->config();
    const auto bytes = stored();
    ASSERT_TRUE(bytes);
    // %5C decodes to a backslash. Giving the first rule's id with the second rule's host would
    // leave two rules with one host, so the value is refused and neither the configuration nor the
    // stored bytes change.
    const auto reply =
        send("tesvano://set-url-rule?id=" + example.string() + "&host=OTHER%5C.ORG&source=xkb:us");
    EXPECT_EQ(item(reply, "errorMessage"), "Invalid value \"OTHER\\.ORG\" for parameter \"host\".");
    EXPECT_EQ(state->config(), before);
    EXPECT_EQ(stored(), bytes);

    // The error for an unknown id echoes it in upper case.
    EXPECT_EQ(item(send("tesvano://remove-url-rule?id=0e5f2a8c-1b2d-4c3e-9f4a-5b6c7d8e9f00"),
                   "errorMessage"),
              "No rule matches \"0E5F2A8C-1B2D-4C3E-9F4A-5B6C7D8E9F00\".");

    // Removal by host takes every rule with that host, each with its own commit.
    auto configuration = state->config();
    // Adds a second rule for example.com in another case, so removal by host has two rules to
    // take.
    configuration.urlRules.push_back({Uuid::random(), "example.com", "xkb:de"});
    state->setConfig(configuration);
    int commits = 0;
    QObject::connect(state.get(), &AppState::configChanged, [&] { ++commits; });
    EXPECT_EQ(code("tesvano://remove-url-rule?host=Example.Com"), "");
    // Each removed rule is committed on its own, which gives two configChanged signals.
    EXPECT_EQ(commits, 2);
    ASSERT_EQ(state->config().urlRules.size(), 1u);
    EXPECT_EQ(state->config().urlRules[0].id, other);
}

TEST_F(URLCommandHandlerTest, QueriesLeaveOutWhatIsMissing) {
    // set-default-source without parameters leaves no default, so status leaves out defaultSource
    // and defaultAction instead of sending null.
    EXPECT_EQ(code("tesvano://set-default-source"), "");
    auto status = result("tesvano://status");
    EXPECT_FALSE(status.contains("defaultSource") || status.contains("defaultAction"));
    EXPECT_EQ(status["currentSource"], (json{{"id", "xkb:us"}, {"name", "English (US)"}}));
    EXPECT_EQ(status["frontmostApp"], "org.gnome.TextEditor");

    EXPECT_EQ(code("tesvano://lock-to-source?id=xkb:de"), "");
    // With no current source and no frontmost app, status leaves out both keys.
    system.currentID.reset();
    workspace.setActive(std::nullopt);
    status = result("tesvano://status");
    EXPECT_EQ(status["defaultSource"], (json{{"id", "xkb:de"}, {"name", "German"}}));
    EXPECT_EQ(status["defaultAction"], "lock");
    EXPECT_EQ(status["activationCount"], 1);
    EXPECT_FALSE(status.contains("currentSource") || status.contains("frontmostApp"));
    // With no current id, current-source gives a null id alongside the name AppState reports.
    EXPECT_EQ(result("tesvano://current-source"),
              (json{{"id", nullptr}, {"name", state->currentSourceName()}}));
    system.currentID = "xkb:fr";  // not among the selectable sources: no name
    // An id that is not among the selectable sources has no known name, so the name is left out.
    EXPECT_EQ(result("tesvano://current-source"), (json{{"id", "xkb:fr"}}));

    EXPECT_EQ(result("tesvano://ping"), (json{{"app", "Tesvano"},
                                              {"build", ProgramInfo::build()},
                                              {"ok", true},
                                              {"version", ProgramInfo::version()}}));
    const auto config = item(send("tesvano://config"), "result");
    ASSERT_TRUE(config);
    EXPECT_EQ(json::parse(*config), json::parse(encodeConfiguration(state->config())));

    // A failed login-item registration still answers success.
    loginItems.failure = "denied";
    // The login-item call is made once; its failure does not reach the reply.
    EXPECT_EQ(code("tesvano://launch-at-login?enabled=toggle"), "");
    EXPECT_EQ(loginItems.registerCalls, 1);
}

TEST_F(URLCommandHandlerTest, ListSourcesSaysWhetherEachCanBeSelectedNow) {
    // Each listed source is reported as enabled. isSelectCapable follows whether the fake system
    // lets sources be selected.
    const auto capable = [this] {
        std::vector<bool> out;
        for (const auto& source : result("tesvano://list-sources")) {
            EXPECT_EQ(source["isEnabled"], true);
            out.push_back(source["isSelectCapable"].get<bool>());
        }
        return out;
    };
    EXPECT_EQ(capable(), (std::vector<bool>{true, true}));
    // The desktop keeps the selection to itself: listed, but not selectable by us.
    system.selectable = false;
    EXPECT_EQ(capable(), (std::vector<bool>{false, false}));
    system.selectable = true;
    EXPECT_EQ(capable(), (std::vector<bool>{true, true}));
}

TEST_F(URLCommandHandlerTest, ListLogAnswersTheNewest200OfTheLastDay) {
    // 250 entries over two days: 220 in the last day, every 300 s, and 30 older ones.
    std::vector<double> ages;
    // The ages are 0.7 s, then 300.7 s and so on, up to 65,700.7 s, all within the last day.
    for (int i = 0; i < 220; ++i)
        ages.push_back(300.0 * i + 0.7);
    // The 30 older ages start at exactly one day and step by 2,880 s.
    for (int i = 0; i < 30; ++i)
        ages.push_back(86400.0 + 2880.0 * i);
    std::vector<double> order = ages;
    // Recording in shuffled order, with a fixed seed, makes the newest-first order come from
    // sorting rather than from insertion order.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (double age : order) {
        state->logStore().record(
            ActivationEvent{loop.now() - Seconds(age), "xkb:de", "German",
                            ActivationReason::appActivated, 12.5, "English (US)",
                            "org.gnome.TextEditor", RuleSource::appRule, std::nullopt},
            age < 1 ? std::optional<std::string>("Text Editor") : std::nullopt);
    }

    const auto list = result("tesvano://recent-activations");
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list[0], (json{{"timestamp", "2027-01-15T07:59:59Z"},
                             {"inputSource", "xkb:de"},
                             {"inputSourceName", "German"},
                             {"reason", "appActivated"},
                             {"durationMs", 12.5},
                             {"fromSourceName", "English (US)"},
                             {"app", "Text Editor"},
                             {"bundleID", "org.gnome.TextEditor"},
                             {"ruleSource", "appRule"}}));
    EXPECT_EQ(list[1]["app"], "org.gnome.TextEditor") << "no name: the identity";
    // The 200th entry is the one recorded 300 × 199 + 0.7 = 59,700.7 s ago.
    EXPECT_EQ(list[199]["timestamp"], URLCommandHandler::iso8601(loop.now() - Seconds(ages[199])));
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string time = list[i]["timestamp"];
        EXPECT_LT(time, list[i - 1]["timestamp"].get<std::string>()) << "newest first";
        EXPECT_EQ(time.size(), 20u);
        EXPECT_EQ(time.back(), 'Z');
        EXPECT_GT(time, "2027-01-14T08:00:00Z") << "within a day";
    }
    // Half a second before the epoch rounds down to the last whole second before it, not up to the
    // epoch.
    EXPECT_EQ(URLCommandHandler::iso8601(platform::WallTime(Seconds(-0.5))),
              "1969-12-31T23:59:59Z");

    // Durations are rounded to the microsecond, so no floating-point noise reaches the caller.
    ActivationLogEntry noisy =
        state->logStore().recentEntries(loop.now(), 1, Seconds(86400)).front();
    noisy.durationMs = 0.042143000001715336;
    // 0.042143000001715336 ms rounds to 0.042, and 12.3456 rounds to 12.346.
    EXPECT_EQ(URLCommandHandler::logEntryPayload(noisy)["durationMs"].dump(), "0.042");
    noisy.durationMs = 12.3456;
    EXPECT_EQ(URLCommandHandler::logEntryPayload(noisy)["durationMs"].dump(), "12.346");
    noisy.durationMs = 1234.0000004;
    // 1234.0000004 rounds to a whole number and prints as 1234.0.
    EXPECT_EQ(URLCommandHandler::logEntryPayload(noisy)["durationMs"].dump(), "1234.0");
}

TEST_F(URLCommandHandlerTest, CallbacksGoOnlyToForeignSchemes) {
    test::LogCapture log;
    for (const char* target : {"file:///tmp/reply", "FiLe:reply", "tesvano://ping", "TesVano:lock",
                               "reply/without/scheme"}) {
        // Callbacks to file or tesvano, in any case, or with no scheme are refused. Each refusal
        // is logged with the scheme, or "(none)".
        handler->handle(std::string("tesvano://ping?x-success=") + target);
    }
    // A failure without x-error has nowhere to reply, so only the log records it.
    handler->handle("tesvano://frobnicate?x-success=cb://ok");  // a failure without x-error
    EXPECT_TRUE(opener->opened.empty());
    for (const char* scheme : {"file", "FiLe", "tesvano", "TesVano", "(none)"}) {
        const auto line = std::string("Refused callback URL with disallowed scheme: ") + scheme;
        EXPECT_TRUE(std::ranges::any_of(log.sink().records, [&](const auto& r) {
            return r.message == line;
        })) << scheme;
    }
    EXPECT_TRUE(log.contains("URL command failed: unknown_command"));

    // A success without result opens the target exactly as given.
    handler->handle("tesvano://unlock?x-success=cb%3A%2F%2Fdone%3Fa%3D1%26b%3D%252B");
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], "cb://done?a=1&b=%2B");
}

TEST_F(URLCommandHandlerTest, ARepliesTooLargeToOpenBecomesAShortErrorLoggedWithoutItsContent) {
    // Rules whose listing is far beyond what one program argument may carry.
    LockConfiguration many = state->config();
    // 1200 rules, each with a name of more than 100 characters, make a listing far beyond what
    // fits in one URL.
    for (int i = 0; i < 1200; ++i) {
        many.appRules.push_back({"org.example.app" + std::to_string(i) + std::string(100, 'x'),
                                 AppRuleMode::ignored, std::nullopt});
    }
    state->setConfig(many);
    test::LogCapture log;
    struct Case {
        std::string url;
        bool answered;
    };
    for (const Case& c :
         {Case{"tesvano://list-app-rules?x-success=cb://ok&x-error=cb://fail", true},
          Case{"tesvano://list-app-rules?x-success=cb://ok", false}}) {
        opener->opened.clear();
        // With x-error, the oversized reply becomes a short "too large" error. With only
        // x-success, nothing is opened. The log names the problem but none of the rules.
        handler->handle(c.url);
        ASSERT_EQ(opener->opened.size(), c.answered ? 1u : 0u) << c.url;
        if (c.answered) {
            EXPECT_TRUE(opener->opened[0].starts_with("cb://fail")) << opener->opened[0];
            EXPECT_LT(opener->opened[0].size(), 300u);
            EXPECT_NE(item(opener->opened[0], "errorMessage").value_or("").find("too large"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(log.contains("too large"));
    EXPECT_FALSE(log.contains("org.example.app1199")) << "the reply's content stays out";
}

TEST_F(URLCommandHandlerTest, UnknownNamesTooLongForAReplyAreEchoedShortened) {
    const std::string longName(300'000, 'n');
    for (const auto& [url, expectedCode] : std::vector<std::pair<std::string, std::string>>{
             {"tesvano://lock-to-source?name=" + longName, "unknown_source"},
             {"tesvano://switch-source?id=" + longName, "unknown_source"},
             {"tesvano://set-default-source?name=" + longName, "unknown_source"},
             {"tesvano://set-app-rule?bundle=org.example.app&source=" + longName, "unknown_source"},
             {"tesvano://remove-url-rule?host=" + std::string(8000, 'h'), "rule_not_found"}}) {
        // Each echoed name is cut down and marked with an ellipsis, so the reply stays under 400
        // characters.
        const std::string reply = send(url);
        EXPECT_EQ(item(reply, "errorCode").value_or(""), expectedCode) << url.substr(0, 40);
        EXPECT_LT(reply.size(), 400u) << url.substr(0, 40);
        EXPECT_NE(item(reply, "errorMessage").value_or("").find("\u2026"), std::string::npos);
    }
    // A name of a usual length comes back whole.
    EXPECT_EQ(item(send("tesvano://lock-to-source?name=Elvish"), "errorMessage"),
              "No installed input source matches \"Elvish\".");
}

TEST_F(URLCommandHandlerTest, LongURLsAreLoggedShortAndUnusableCallbacksAreLogged) {
    test::LogCapture log;
    // %25zz%3A%5B decodes to a callback that cannot be used. The padding makes the URL more than
    // 120,000 characters long.
    handler->handle("tesvano://ping?x-success=%25zz%3A%5B&pad=" + std::string(120'000, 'p'));
    const auto received = std::ranges::find_if(log.sink().records, [](const auto& r) {
        return r.message.starts_with("URL command received");
    });
    ASSERT_NE(received, log.sink().records.end());
    // The received line is shortened to under 2,100 characters and states the URL's length.
    EXPECT_LT(received->message.size(), 2100u);
    EXPECT_NE(received->message.find("120"), std::string::npos) << "the length is given";
    EXPECT_TRUE(log.contains("Refused callback URL in x-success"));
}

TEST_F(URLCommandHandlerTest, QuitRepliesBeforeTheProgramIsAskedToEnd) {
    // quit replies at once but only schedules the quit request. The ping sent after it is answered
    // first too.
    handler->handle("tesvano://quit?x-success=cb://bye");
    handler->handle("tesvano://ping?x-success=cb://pong");
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[0], "cb://bye");
    EXPECT_TRUE(quitRequests.empty());
    EXPECT_FALSE(state->terminationRequested());
    // Running due work makes the quit request. It sees two replies already opened, and termination
    // is requested.
    loop.runDue();
    EXPECT_EQ(quitRequests, std::vector<std::size_t>{2});
    EXPECT_TRUE(state->terminationRequested());
}

TEST(DesktopCallbackURLOpener, RepliesReachTheDesktopWithTheirValuesIntact) {
    // The value holds &, =, +, #, %, a quote, spaces, non-ASCII text and JSON, all of which must
    // survive the trip into a URL.
    const std::string value = "a&b=c+d#e%f\"g \u2192 {\"k\":[1,\"x\"]}";
    const QueryItem items[] = {{"result", value}, {"x y", "+"}};
    const auto url = CallbackURLBuilder::appendQueryItems("cb://host/p?keep=%2B#frag", items);
    const QUrl qurl = DesktopCallbackURLOpener::toQUrl(url);
    ASSERT_TRUE(qurl.isValid());
    const QUrlQuery query(qurl);
    // The existing %2B in the target's query still decodes to "+". An item name with a space
    // decodes back too.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("keep"), QUrl::FullyDecoded),
              QStringLiteral("+"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("result"), QUrl::FullyDecoded).toStdString(),
              value);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("x y"), QUrl::FullyDecoded), QStringLiteral("+"));
    // What xdg-open receives reads back the same through our own parser.
    const auto sent = qurl.toEncoded().toStdString();
    // The encoded form of the QUrl, which is what the desktop opener receives, gives the same
    // value through URLComponents.
    EXPECT_EQ(item(sent, "result"), value);
}

}  // namespace
}  // namespace tesvano

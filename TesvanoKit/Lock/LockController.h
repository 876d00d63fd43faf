#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Runtime.h"
#include "TesvanoKit/History/ActivationEvent.h"
#include "TesvanoKit/Sources/InputSourceProviding.h"

namespace tesvano {

// Keeps the selected input source on a target: selects it, lets it settle, verifies and
// retries, backs off from a party that keeps switching away, and leaves secure input alone.
// Main thread only. Its verification is one state and one timer (see the table in the .cpp):
// every transition re-arms the timer, and so cancels whatever it was going to do.
class LockController {
public:
    using UptimeFunction = std::function<double()>;
    using ClockFunction = std::function<platform::WallTime()>;
    using SecureInputProbe = std::function<bool()>;
    using Scheduler =
        std::function<platform::Registration(double delay, std::function<void()> action)>;

    // Selections made at once, one per verification, for a selection the framework did not
    // carry out; after them the lock selects at a slowing pace (it never stops looking).
    static constexpr int maxReconcileRetries = 3;
    static constexpr double secureInputRecheckDelay = 0.5;
    // How often a target that is not listed is looked up again while its rule waits for it.
    static constexpr double waitingLookInterval = 1.0;
    static constexpr double conflictWindow = 5.0;
    static constexpr int conflictThreshold = 4;
    static constexpr double conflictBackoffBase = 10.0;
    static constexpr double conflictBackoffCap = 120.0;
    // A selection settles until its verification: changes seen meanwhile are looked at then.
    static constexpr double verificationDelay = 0.32;
    static constexpr double expiryMargin = 0.02;
    // How long a hold for an activation not announced yet lasts without the announcement.
    static constexpr double unannouncedHoldLimit = 0.5;

    // Clocks and scheduler come from the runtime; the secure-input probe defaults to "off".
    LockController(InputSourceProviding& provider, platform::Runtime& runtime,
                   bool isEnabled = false, bool revertsInSecureInput = false,
                   SecureInputProbe isSecureInputEnabled = {});
    LockController(InputSourceProviding& provider, bool isEnabled, bool revertsInSecureInput,
                   UptimeFunction uptime, ClockFunction clock,
                   SecureInputProbe isSecureInputEnabled, Scheduler scheduler);

    LockController(const LockController&) = delete;
    LockController& operator=(const LockController&) = delete;

    void reconcile(ActivationReason reason);
    void setEnabled(bool enabled, ActivationReason reason);
    void setTarget(const std::optional<InputSourceID>& target, ActivationReason reason,
                   const std::optional<std::string>& appId = std::nullopt,
                   std::optional<RuleSource> ruleSource = std::nullopt,
                   const std::optional<std::string>& matchedHost = std::nullopt);
    void releaseTarget();
    // Answers false when the rule has not been applied: nothing was current (no input context
    // has had the focus yet) and the selection was refused.
    bool switchOnce(const InputSourceID& source, ActivationReason reason,
                    const std::optional<std::string>& appId, RuleSource ruleSource,
                    const std::optional<std::string>& matchedHost);
    void cancelRuleBoundOneShot();
    void sourceDidChange();
    void selectManually(const InputSourceID& source);
    // Another application came to the front and its rule is not applied yet. A switch seen
    // until then is no longer the current lock's (or one-shot's) to undo: a desktop that
    // remembers a layout per window restores the new window's own. Ends with the next
    // setTarget, releaseTarget, switchOnce or setEnabled; with `expiresAfter`, also when that
    // time passes without another hold (the announcement's), and the lock is enforced again.
    void holdForActivation(const std::optional<std::string>& appId,
                           std::optional<double> expiresAfter = std::nullopt);
    bool isHeldForActivation() const { return state_ == State::held; }

    bool revertsInSecureInput = false;
    std::function<void(const ActivationEvent&)> onActivation;

    int activationCount() const { return activationCount_; }
    const std::optional<InputSourceID>& target() const { return target_; }
    bool isEnabled() const { return isEnabled_; }

private:
    enum class State {
        idle,      // nothing pending: a change notice brings the next look
        settling,  // a selection made; the timer verifies it (a one-shot's, or the lock's)
        looking,   // the timer brings the next look (secure input, or a paced selection)
        paused,    // the conflict back-off; the timer ends it
        held,      // another application is in front; a deadline, if any, ends it
    };
    // A one-shot's or manual selection's single check, pending while `settling`.
    struct OneShotCheck {
        InputSourceID target;
        std::optional<InputSourceID> previous;
        bool ruleBound = false;
    };

    // Moves to `state` and re-arms the one timer: after `delay`, or not at all.
    void enter(State state, std::optional<double> delay = std::nullopt);
    void timerFired();
    // Compares the current source with the target and acts. `due` is the state whose timer
    // brought this look (idle for a notice or a call).
    void look(ActivationReason reason, State due = State::idle);
    // A look within `delay`: an earlier one already armed stays.
    void lookWithin(double delay);
    // Selections of the lock since the target was last seen current are forgiven.
    void confirm();
    void dropOneShot();
    void runOneShotCheck(const OneShotCheck& check);
    // The target as the system lists it now; logs once when it does not.
    std::optional<InputSource> availableTarget();
    // Remembers why the lock wanted to switch while it cannot, for the switch made once it can.
    void waitForTarget(ActivationReason reason);
    // Selects the resolved source, carried from the request so that it is not looked up again;
    // reports an accepted selection when `report`.
    bool performSwitch(const InputSource& target, ActivationReason reason,
                       const std::optional<InputSource>& current, bool report = true);
    bool detectConflict();
    void pauseForConflict();
    void clearConflictState();
    std::string displayName(const InputSourceID& id);
    bool secureInputBlocks() const;

    InputSourceProviding& provider_;
    UptimeFunction uptime_;
    ClockFunction clock_;
    std::optional<InputSourceID> target_;
    bool isEnabled_ = false;
    int activationCount_ = 0;
    SecureInputProbe isSecureInputEnabled_;
    Scheduler scheduler_;
    State state_ = State::idle;
    double timerDue_ = 0;
    // The lock's selections since the target was last seen current: they only set the pace.
    int selections_ = 0;
    // No change notice since the lock's last selection: a mismatch then means the framework
    // did not carry the selection out, which is no fight.
    bool unanswered_ = false;
    // This episode's selections: one was reported; the slow pace was announced in the log.
    bool reported_ = false;
    bool saidIgnored_ = false;
    std::vector<double> conflictRevertTimes_;
    double conflictBackoffUntil_ = 0;
    int consecutiveConflictPauses_ = 0;
    std::optional<OneShotCheck> oneShot_;
    std::optional<std::string> targetAppId_;
    std::optional<RuleSource> targetRuleSource_;
    std::optional<std::string> targetMatchedHost_;
    // The target last found unavailable, until it is available again.
    std::optional<InputSourceID> waitingFor_;
    // Why the lock last wanted to switch while it could not (the target unavailable, or the
    // desktop keeping the selection, as while it is still connecting): the switch made once it
    // can is told with it, not as a revert.
    std::optional<ActivationReason> waitingReason_;
    // Last, so that it is cancelled before anything its action uses goes.
    platform::Registration timer_;
};

}  // namespace tesvano

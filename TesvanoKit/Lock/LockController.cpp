#include "TesvanoKit/Lock/LockController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Log/Log.h"

// The lock's verification: one state, one timer. Every transition re-arms the timer (or
// leaves it unarmed), so whatever the previous state was waiting for is cancelled with it.
//
//   state     the timer                            a change notice
//   idle      none                                 look now
//   settling  0.32 s after a selection: look       leaves the look pending
//   looking   secure input 0.5 s, a target not     look now; a paced mismatch waits
//             listed 1 s, paced 1.25-10 s
//   paused    end of the conflict back-off: look   ignored
//   held      its deadline, if any: look           ignored
//
// A look that finds the target current forgives the selections counted and goes idle. A
// mismatch after a change notice is a switch away: it counts toward the conflict series (the
// fifth within 5 s → paused) and is selected back → settling. A mismatch with no notice since
// the lock's own selection means the framework did not carry it out: selected again at once
// up to three times, then → looking at a pace slowing from 1.25 s to 10 s, said once in the
// log, until the target is current or the rule changes. A new target, an enabled change or a
// hold moves to idle or held; a one-shot or manual selection settles for its single check.

namespace tesvano {

namespace {

const platform::Logger& logger() {
    static const platform::Logger instance("LockController");
    return instance;
}

std::optional<InputSourceID> idOf(const std::optional<InputSource>& source) {
    return source ? std::optional<InputSourceID>(source->id) : std::nullopt;
}

std::optional<std::string> nameOf(const std::optional<InputSource>& source) {
    return source ? std::optional<std::string>(source->localizedName) : std::nullopt;
}

}  // namespace

LockController::LockController(InputSourceProviding& provider, platform::Runtime& runtime,
                               bool enabled, bool reverts, SecureInputProbe isSecureInputEnabled)
    : LockController(
          provider, enabled, reverts, [&runtime] { return runtime.uptime().count(); },
          [&runtime] { return runtime.now(); }, std::move(isSecureInputEnabled),
          [&runtime](double delay, std::function<void()> action) {
              return runtime.after(platform::Seconds(delay), std::move(action));
          }) {}

LockController::LockController(InputSourceProviding& provider, bool enabled, bool reverts,
                               UptimeFunction uptime, ClockFunction clock,
                               SecureInputProbe isSecureInputEnabled, Scheduler scheduler)
    : revertsInSecureInput(reverts),
      provider_(provider),
      uptime_(std::move(uptime)),
      clock_(std::move(clock)),
      isEnabled_(enabled),
      isSecureInputEnabled_(isSecureInputEnabled ? std::move(isSecureInputEnabled)
                                                 : SecureInputProbe([] { return false; })),
      scheduler_(std::move(scheduler)) {}

void LockController::enter(State state, std::optional<double> delay) {
    state_ = state;
    timer_.cancel();
    if (delay) {
        timerDue_ = uptime_() + *delay;
        timer_ = scheduler_(*delay, [this] { timerFired(); });
    }
}

void LockController::timerFired() {
    const State due = state_;
    state_ = State::idle;
    if (due == State::settling && oneShot_) {
        const OneShotCheck check = std::move(*oneShot_);
        oneShot_.reset();
        runOneShotCheck(check);
        return;
    }
    look(ActivationReason::revertedSwitch, due);
}

void LockController::lookWithin(double delay) {
    if (state_ == State::looking && timer_.active() && timerDue_ <= uptime_() + delay) {
        return;
    }
    enter(State::looking, delay);
}

void LockController::confirm() {
    selections_ = 0;
    unanswered_ = false;
    reported_ = false;
    saidIgnored_ = false;
}

void LockController::dropOneShot() {
    if (oneShot_) {
        oneShot_.reset();
        enter(State::idle);
    }
}

bool LockController::secureInputBlocks() const {
    return !revertsInSecureInput && isSecureInputEnabled_();
}

std::string LockController::displayName(const InputSourceID& id) {
    if (auto source = provider_.source(id)) {
        return source->localizedName;
    }
    return id.rawValue;
}

void LockController::clearConflictState() {
    conflictRevertTimes_.clear();
    conflictBackoffUntil_ = 0;
    consecutiveConflictPauses_ = 0;
    if (state_ == State::paused) {
        enter(State::idle);
    }
}

void LockController::reconcile(ActivationReason reason) {
    look(reason);
}

void LockController::look(ActivationReason reason, State due) {
    // Settling, the look at the end of the window sees whatever changed meanwhile.
    if (!isEnabled_ || !target_ || state_ == State::held || state_ == State::settling) {
        return;
    }
    if (secureInputBlocks()) {
        lookWithin(secureInputRecheckDelay);
        return;
    }
    const double now = uptime_();
    if (conflictBackoffUntil_ > now) {
        if (state_ != State::paused) {
            enter(State::paused, conflictBackoffUntil_ - now + expiryMargin);
        }
        return;
    }
    // A framework that has just started may have nothing current (IBus before anyone picked
    // an engine): that is never the target, and nobody switched away from it.
    const auto current = provider_.currentSource();
    if (idOf(current) == target_) {
        confirm();
        waitingReason_.reset();
        enter(State::idle);
        return;
    }
    // Selections paced after being ignored: the next one waits for its time.
    if (state_ == State::looking && selections_ > maxReconcileRetries) {
        return;
    }
    const auto target = availableTarget();
    if (!target) {
        waitForTarget(reason);
        // Looked up again now and then: a framework need not announce a source's return.
        lookWithin(waitingLookInterval);
        return;
    }
    // The desktop keeps the selection to itself for now: a switch is not foreign, and trying
    // would only count as a fight. Still nothing current after our switch (no input context
    // has the focus yet): the framework's next change says more than selecting again would.
    const bool selectable = provider_.canSelect(*target);
    if (!selectable || (!current && selections_ > 0)) {
        if (!selectable) {
            waitForTarget(reason);
        }
        enter(State::idle);
        return;
    }
    const bool paced = unanswered_ && selections_ > maxReconcileRetries;
    if (paced && due != State::looking) {
        const double pace =
            std::min(conflictBackoffBase,
                     conflictWindow / conflictThreshold *
                         std::pow(2.0, std::min(selections_ - maxReconcileRetries - 1, 16)));
        if (!saidIgnored_) {
            saidIgnored_ = true;
            logger().info(
                "The framework keeps ignoring the selection of %{public}s; the lock for "
                "%{public}s keeps trying at a slower pace",
                target->id.rawValue, targetAppId_.value_or("any application"));
        }
        enter(State::looking, pace);
        return;
    }
    if (!unanswered_ && current && reason == ActivationReason::revertedSwitch) {
        if (detectConflict()) {
            pauseForConflict();
            return;
        }
        logger().debug("Reverting a switch to %{public}s; the lock for %{public}s holds %{public}s",
                       current->id.rawValue, targetAppId_.value_or("any application"),
                       target->id.rawValue);
    }
    // Selections past the retries say nothing new in the activation log, unless none of this
    // episode's did.
    if (performSwitch(*target, std::exchange(waitingReason_, std::nullopt).value_or(reason),
                      current, !paced || !reported_) &&
        !paced) {
        reported_ = true;
    }
    ++selections_;
    unanswered_ = true;
    enter(State::settling, verificationDelay);
}

void LockController::waitForTarget(ActivationReason reason) {
    if (!waitingReason_ && reason != ActivationReason::revertedSwitch) {
        waitingReason_ = reason;
    }
}

std::optional<InputSource> LockController::availableTarget() {
    auto source = provider_.source(*target_);
    if (source) {
        waitingFor_.reset();
        return source;
    }
    // Its framework has stopped, or it is not installed: switching could only fail, and what
    // is current now was not switched to against the lock. The framework's return (a change
    // of the sources and of the selection), or a paced look, brings the next look. Selections
    // counted before it went are forgiven: it may come back with nothing current, and must
    // then be selected.
    confirm();
    if (waitingFor_ != target_) {
        waitingFor_ = target_;
        logger().info("%{public}s is not available now; the rule waits for it", target_->rawValue);
    }
    return std::nullopt;
}

bool LockController::performSwitch(const InputSource& target, ActivationReason reason,
                                   const std::optional<InputSource>& current, bool report) {
    const double start = uptime_();
    const bool ok = provider_.select(target);
    if (ok && report) {
        ++activationCount_;
        const double end = uptime_();
        if (onActivation) {
            onActivation(ActivationEvent{clock_(), target.id, target.localizedName, reason,
                                         std::max(0.0, (end - start) * 1000.0), nameOf(current),
                                         targetAppId_, targetRuleSource_, targetMatchedHost_});
        }
    }
    return ok;
}

bool LockController::detectConflict() {
    const double now = uptime_();
    std::erase_if(conflictRevertTimes_, [now](double t) { return now - t > conflictWindow; });
    if (static_cast<int>(conflictRevertTimes_.size()) >= conflictThreshold) {
        return true;
    }
    conflictRevertTimes_.push_back(now);
    return false;
}

void LockController::pauseForConflict() {
    if (!target_) {
        return;
    }
    if (uptime_() - conflictBackoffUntil_ > conflictWindow) {
        consecutiveConflictPauses_ = 0;
    }
    const double backoff =
        std::min(conflictBackoffCap,
                 conflictBackoffBase * std::pow(2.0, std::min(consecutiveConflictPauses_, 16)));
    ++consecutiveConflictPauses_;
    conflictBackoffUntil_ = uptime_() + backoff;
    conflictRevertTimes_.clear();
    enter(State::paused, backoff + expiryMargin);
    logger().info(
        "Another program keeps switching away from %{public}s; the lock for %{public}s pauses "
        "for %.0f s",
        target_->rawValue, targetAppId_.value_or("any application"), backoff);
    if (onActivation) {
        const InputSourceID target = *target_;
        onActivation(ActivationEvent{clock_(), target, displayName(target),
                                     ActivationReason::conflictPaused, 0.0, std::nullopt,
                                     targetAppId_, targetRuleSource_, targetMatchedHost_});
    }
}

void LockController::setEnabled(bool enabled, ActivationReason reason) {
    isEnabled_ = enabled;
    if (!enabled) {
        oneShot_.reset();
        waitingReason_.reset();
    }
    clearConflictState();
    // A selection still settling keeps its check and a look already due keeps its time (a
    // stream of calls must not put it off); a hold or a pause ends.
    if (!enabled || (state_ != State::settling && state_ != State::looking)) {
        enter(State::idle);
    }
    if (enabled) {
        look(reason);
    }
}

void LockController::setTarget(const std::optional<InputSourceID>& target, ActivationReason reason,
                               const std::optional<std::string>& appId,
                               std::optional<RuleSource> ruleSource,
                               const std::optional<std::string>& matchedHost) {
    if (target) {
        dropOneShot();
    }
    const bool changed = target_ != target;
    if (changed || appId != targetAppId_) {
        clearConflictState();
        waitingReason_.reset();
    }
    target_ = target;
    targetAppId_ = appId;
    targetRuleSource_ = ruleSource;
    targetMatchedHost_ = matchedHost;
    if (changed) {
        confirm();
    }
    // A new target ends the old one's checks, and any target ends a hold; a one-shot's check
    // survives a lock released by its own rule.
    if ((changed && !oneShot_) || state_ == State::held) {
        enter(State::idle);
    }
    look(reason);
}

void LockController::releaseTarget() {
    const bool hadTarget = target_.has_value();
    if (hadTarget || targetAppId_) {
        clearConflictState();
    }
    target_.reset();
    targetAppId_.reset();
    targetRuleSource_.reset();
    targetMatchedHost_.reset();
    confirm();
    // A one-shot's check stays: its rule may be the one in force now.
    if (!oneShot_) {
        enter(State::idle);
    }
}

bool LockController::switchOnce(const InputSourceID& source, ActivationReason reason,
                                const std::optional<std::string>& appId, RuleSource ruleSource,
                                const std::optional<std::string>& matchedHost) {
    const auto current = provider_.currentSource();
    oneShot_.reset();
    target_.reset();
    confirm();
    enter(State::idle);
    targetAppId_ = appId;
    targetRuleSource_ = ruleSource;
    targetMatchedHost_ = matchedHost;
    if (secureInputBlocks() || idOf(current) == source) {
        return true;
    }
    const auto resolved = provider_.source(source);
    if (!resolved || !provider_.canSelect(*resolved)) {
        return true;
    }
    // Nothing current (a framework that has just started) is selected from, as a lock does.
    const bool ok = performSwitch(*resolved, reason, current);
    if (ok) {
        oneShot_ = OneShotCheck{source, idOf(current), true};
        enter(State::settling, verificationDelay);
    }
    // Refused then, the rule has not been applied: the next activation tries again.
    return ok || current.has_value();
}

void LockController::cancelRuleBoundOneShot() {
    if (oneShot_ && oneShot_->ruleBound) {
        dropOneShot();
    }
}

void LockController::sourceDidChange() {
    dropOneShot();
    unanswered_ = false;
    look(ActivationReason::revertedSwitch);
}

void LockController::selectManually(const InputSourceID& source) {
    dropOneShot();
    const auto current = provider_.currentSource();
    if (idOf(current) == source) {
        return;
    }
    const double start = uptime_();
    const auto resolved = provider_.source(source);
    if (!resolved || !provider_.select(*resolved)) {
        return;
    }
    ++activationCount_;
    if (onActivation) {
        onActivation(ActivationEvent{clock_(), source, resolved->localizedName,
                                     ActivationReason::apiCommand,
                                     std::max(0.0, (uptime_() - start) * 1000.0), nameOf(current),
                                     std::nullopt, std::nullopt, std::nullopt});
    }
    oneShot_ = OneShotCheck{source, idOf(current), false};
    enter(State::settling, verificationDelay);
}

void LockController::holdForActivation(const std::optional<std::string>& appId,
                                       std::optional<double> expiresAfter) {
    // Another window of the application the lock is for: still its lock.
    if (appId && appId == targetAppId_) {
        return;
    }
    oneShot_.reset();
    enter(State::held, expiresAfter);
}

void LockController::runOneShotCheck(const OneShotCheck& check) {
    if (check.ruleBound && secureInputBlocks()) {
        return;
    }
    // Looked up again: since the switch the source may have left the list, or its framework
    // may have stopped or hidden the layouts.
    if (provider_.currentSourceID() == check.previous) {
        if (const auto source = provider_.source(check.target)) {
            provider_.select(*source);  // once more, quietly
        }
    }
}

}  // namespace tesvano

/*
 * Runs an attempt callback again and again on the runtime's timers, keeping all progress in a
 * State that the Retry owns through a shared pointer and that every callback reaches only through
 * a weak one. start makes the first try, each failed outcome arms a timer whose expiry calls
 * tryOnce again, and success or spent delays set a final flag and run the matching callback.
 * Destroying the Retry cancels the pending timer and releases the State, so outcomes and timers
 * that arrive later lock nothing.
 */
#include "Platform/Runtime/Retry.h"

#include <algorithm>

namespace tesvano::platform {

struct Retry::State {
    Runtime& runtime;
    std::vector<Seconds> delays;
    Attempt attempt;
    std::function<void()> onSuccess;
    std::function<void()> onGiveUp;
    int attempts = 0;
    bool inFlight = false;
    bool succeeded = false;
    bool gaveUp = false;
    bool forever = false;
    Registration timer;
    std::weak_ptr<State> self;

    State(Runtime& r, std::vector<Seconds> d, Attempt a, std::function<void()> s,
          std::function<void()> g)
        : runtime(r),
          delays(std::move(d)),
          attempt(std::move(a)),
          onSuccess(std::move(s)),
          onGiveUp(std::move(g)) {}

    // The inFlight guard means a second attempt never starts while one has not reported. The
    // number captured in the callback tells finished which attempt an outcome belongs to.
    void tryOnce() {
        if (succeeded || gaveUp || inFlight) {
            return;
        }
        inFlight = true;
        const int number = ++attempts;
        attempt([weak = self, number](bool ok) {
            if (auto state = weak.lock()) {
                state->finished(number, ok);
            }
        });
    }

    void finished(int number, bool ok) {
        // Only the outcome of the attempt in flight counts, and only once.
        if (number != attempts || !inFlight) {
            return;
        }
        inFlight = false;
        if (ok) {
            succeeded = true;
            if (onSuccess) {
                onSuccess();
            }
            return;
        }
        // With delays {1, 5}: the first failure waits 1, the second waits 5, and the third gives
        // up because next is 2. That makes three attempts, one more than the number of delays.
        // With Forever, next is clamped to 1, so every later failure waits 5.
        auto next = static_cast<std::size_t>(attempts - 1);
        if (forever && !delays.empty()) {
            next = std::min(next, delays.size() - 1);
        }
        if (next >= delays.size()) {
            gaveUp = true;
            if (onGiveUp) {
                onGiveUp();
            }
            return;
        }
        // Assigning replaces the previous Registration. The lambda holds only a weak pointer, so a
        // destroyed State is never touched.
        timer = runtime.after(delays[next], [weak = self] {
            if (auto state = weak.lock()) {
                state->tryOnce();
            }
        });
    }
};

Retry::Retry(Runtime& runtime, std::vector<Seconds> delays, Attempt attempt,
             std::function<void()> onSuccess, std::function<void()> onGiveUp)
    : state_(std::make_shared<State>(runtime, std::move(delays), std::move(attempt),
                                     std::move(onSuccess), std::move(onGiveUp))) {
    // The weak self can only be made from the owning shared pointer, so it is set after
    // construction and before any attempt can hand it out.
    state_->self = state_;
}

Retry::Retry(Runtime& runtime, std::vector<Seconds> delays, Forever, Attempt attempt,
             std::function<void()> onSuccess)
    : Retry(runtime, std::move(delays), std::move(attempt), std::move(onSuccess)) {
    // Set after delegating, so this form has no onGiveUp callback.
    state_->forever = true;
}

Retry::~Retry() {
    state_->timer.cancel();
}

void Retry::start() {
    // Once: later attempts are the timers' business.
    if (state_->attempts == 0) {
        state_->tryOnce();
    }
}

bool Retry::succeeded() const {
    return state_->succeeded;
}

bool Retry::gaveUp() const {
    return state_->gaveUp;
}

int Retry::attempts() const {
    return state_->attempts;
}

}  // namespace tesvano::platform

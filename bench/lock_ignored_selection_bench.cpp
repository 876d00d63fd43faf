// How soon the lock makes its target current once a framework that ignored its selections
// (answered yes, carried out nothing, said nothing: IBus starting an engine, a desktop
// mid-switch) takes them again after its first second, on the real clock, beside 0 or 8 busy
// loops. The iteration time is that delay; the counter says how many selections it took.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "Platform/Runtime/ManualRunLoop.h"
#include "TesvanoKit/Lock/LockController.h"
#include "bench/BusyLoops.h"

namespace {

using namespace tesvano;
using platform::PollRunLoop;
using platform::Seconds;

constexpr double kIgnoredFor = 1.0;

class IgnoringProvider final : public InputSourceProviding {
public:
    explicit IgnoringProvider(PollRunLoop& loop) : loop_(loop), takesFrom_(now() + kIgnoredFor) {}

    std::optional<InputSource> currentSource() override { return source(current_); }
    std::vector<InputSource> selectableSources() override {
        return {{"A", "Alpha", false}, {"B", "Beta", false}};
    }
    std::optional<InputSource> source(const InputSourceID& id) override {
        for (auto& each : selectableSources()) {
            if (each.id == id) {
                return each;
            }
        }
        return std::nullopt;
    }
    bool canSelect(const InputSource&) override { return true; }
    bool select(const InputSource& source) override {
        ++selections;
        if (now() >= takesFrom_) {
            current_ = source.id;
            afterTaking = now() - takesFrom_;
            loop_.quit();
        }
        return true;
    }

    int selections = 0;
    std::optional<double> afterTaking;

private:
    double now() const { return loop_.uptime().count(); }

    PollRunLoop& loop_;
    double takesFrom_;
    InputSourceID current_{"A"};
};

void BM_IgnoredSelectionTakes(benchmark::State& state) {
    const bench::BusyLoops busy(state.range(0));
    double selections = 0;
    for (auto _ : state) {
        PollRunLoop loop;
        IgnoringProvider provider(loop);
        LockController lock(provider, loop, true);
        lock.setTarget(InputSourceID("B"), ActivationReason::appActivated, "app",
                       RuleSource::appRule);
        loop.runFor(Seconds(30));
        if (!provider.afterTaking) {
            state.SkipWithError("the target never became current");
            return;
        }
        state.SetIterationTime(*provider.afterTaking);
        selections += provider.selections;
    }
    state.counters["selections"] =
        benchmark::Counter(selections, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_IgnoredSelectionTakes)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

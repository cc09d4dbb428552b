// Costs of the analytics on the app's side: logging an event with parameters, from the
// calling thread's entry until its record is queued for the session, against a plain append
// of the same bytes to a vector; and building a report of 1,000 events, against a memcpy
// of the report it builds.
#include <benchmark/benchmark.h>

#include <cstring>

#include "analytics/Tally.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyImpl.h"
#include "analytics/TallySession.h"
#include "bench/BenchSupport.h"
#include "tests/support/TempHome.h"

namespace {

constexpr const char* kKey = "K7RM2XQ9PLT4WZ8NB3DV";

// A runner with a session of its own and no upload path, in a home of its own.
struct AnalyticsBench {
    AnalyticsBench() {
        tally::TallyImpl::setDeliveryMaker({});
        tally::TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);
        tally::TallyImpl::instance()->setupForApiKey(std::string(kKey));
        drain();
    }
    ~AnalyticsBench() {
        tally::TallyImpl::cleanup();
        tally::TallyGlobalVariableStorage::cleanup();
    }
    static void drain() {
        tally::TallyImpl::instance()->answer<bool>([](const tally::TallySession&) { return true; });
    }
    pf::test::TempHome home;
};

void BM_LogEventWithParameters(benchmark::State& state) {
    AnalyticsBench analytics;
    const pf::Dictionary parameters = {{"screen", "trackpad"}, {"fingers", 2}, {"mode", "air"}};
    const std::string name = "gesture";
    bench::Figures figures;
    std::vector<std::uint8_t> plain;
    std::int64_t logged = 0;
    for (auto _ : state) {
        const auto start = bench::Steady::now();
        tally::Tally::logEvent(name, parameters);
        const auto queued = bench::Steady::now();
        plain.insert(plain.end(), name.begin(), name.end());
        for (const auto& [key, value] : parameters) {
            plain.insert(plain.end(), key.begin(), key.end());
            const std::string text = tally::TallyEvent::describe(value);
            plain.insert(plain.end(), text.begin(), text.end());
        }
        figures.addOperation(queued - start);
        figures.addReference(bench::Steady::now() - queued);
        benchmark::DoNotOptimize(plain.data());
        if (++logged % 256 == 0) {
            state.PauseTiming();
            analytics.drain();  // the queue's own work is not the caller's
            plain.clear();
            state.ResumeTiming();
        }
    }
    analytics.drain();
    figures.report(state);
    state.SetItemsProcessed(logged);
}
BENCHMARK(BM_LogEventWithParameters);

void BM_ReportOf1000Events(benchmark::State& state) {
    AnalyticsBench analytics;
    tally::TallyAutoIncrement::sharedInstance().resetAll();
    auto session = tally::TallySession::sessionWithApiKey(kKey, pf::Clock::now(), {});
    for (int i = 0; i < 1000; ++i) session->recordEvent("event" + std::to_string(i % 50), {{"index", i}});
    bench::Figures figures;
    pf::Data copy;
    for (auto _ : state) {
        const auto start = bench::Steady::now();
        const pf::Data report = session->dataForSessions({session->data()});
        const auto built = bench::Steady::now();
        copy.resize(report.size());
        std::memcpy(copy.data(), report.data(), report.size());
        benchmark::DoNotOptimize(copy.data());
        figures.addOperation(built - start);
        figures.addReference(bench::Steady::now() - built);
        state.counters["report_bytes"] = static_cast<double>(report.size());
    }
    figures.report(state);
}
BENCHMARK(BM_ReportOf1000Events);

} // namespace

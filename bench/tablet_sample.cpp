// A Quill pen's pressure sample on the drawing tablet, from the pen's report as the SDK's link
// hands it over (the packet off the air, parsed) to the "TABLET" record's socket write: the
// SDK stores it, the tablet's 0.1 s polling tick reads it and sends the sample (a pressure
// change goes at once) through the protocol handler and the Client. The hub is the real
// MainViewController, logged in to the desktop-server simulator, its tablet open with the
// Quill pen chosen; over TCP, and over UDP (after PINGUDP) through bench/UdpFront.h.
//
// Time: a manual clock moves on by the polling period before each sample, untimed (the app's
// other timers fall due then); the sample fires the tick itself. Timed: the report, the tick
// and the loop pass after it when it had work (see
// bench/BenchSupport.h). "vs_reference": that over a bare sendto()/send() of the same record to
// the same peer in the same iteration. "allocs": heap allocations per sample on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "quill/QuillStylusManager.h"
#include "tests/support/RunUntil.h"

#include "bench/BenchSupport.h"
#include "bench/LoggedInHub.h"

namespace {

using bench::Steady;

// Two pen pressures a sample alternates between, and their records' pressure fields.
constexpr std::uint32_t kPressures[2] = {1024, 1536};
constexpr const char* kPressureFields[2] = {"0.500244", "0.750366"};

class App final {
public:
    explicit App(bool useUDP)
        : app_(useUDP,
               [](pf::UserDefaults& defaults) {
                   defaults.setInteger(trevlin::TabletViewController::kQuill, trevlin::ShellSettings::kStylusTypeID);
                   defaults.setInteger(0, trevlin::ShellSettings::kStylusMinPressure);
               },
               [](trevlin::MainViewController::Environment& env) {
                   env.surfaces.tablet = [](std::weak_ptr<trevlin::TabletHost> host,
                                            trevlin::HubSurfaceFactories::Handler handler) {
                       return trevlin::TabletViewController::create(std::move(host), handler);
                   };
               }) {
        app_.hub().setTabletVisible();
        pf::test::pumpUntil([] { return manager()->enabled(); });
        // The pen connected, as the SDK's link reports it: its pressure is read from now on.
        manager()->setConnectionStatus(quill::QuillConnectionStatusConnected);
        pf::test::pumpUntil([&] { return tablet() && tablet()->stylusStatus() == "Connected"; });
        tablet_ = tablet();
        tick_ = tablet_->quillPollingTimer();
    }
    std::shared_ptr<trevlin::TabletViewController> tablet() const {
        return std::dynamic_pointer_cast<trevlin::TabletViewController>(app_.hub().presentedViewController());
    }

    static std::shared_ptr<quill::QuillStylusManager> manager() { return quill::QuillStylusManager::sharedInstance(); }

    // The next sample: the pen's report, then the tablet's polling tick (called here as the
    // run loop calls it when its period is up).
    void sample(std::size_t which) {
        manager()->quillStylusPressureUpdate(kPressures[which]);
        tablet_->quillPollingTimerTick(*tick_);
    }
    // The same record straight from the protocol handler, as the tablet sends it.
    void sendFromHandler(std::size_t which) {
        app_.hub().protocolHandler()->sendTabletX(0, 0, 0, 0, static_cast<float>(kPressures[which]) / 2047.0f, 0, 0);
    }
    // The polling period passes: what the run loop is due then is not the sample's.
    void letPeriodPass() { app_.clock().advance(trevlin::TabletViewController::kPollingInterval); }

    bool delivers() {
        sample(0);
        sample(1);
        return app_.delivered(2, {"@tcp", "TABLET", "*", "*", "*", "*", kPressureFields[1], "0", "0"});
    }

    std::uint16_t port(bool useUDP) const { return app_.port(useUDP); }
    const std::optional<bench::UdpFront>& front() const { return app_.front(); }

private:
    bench::LoggedInHub app_;
    std::shared_ptr<trevlin::TabletViewController> tablet_;
    std::shared_ptr<pf::Timer> tick_;
};

// Where a sample enters the path: the pen's report to the SDK, or the handler's send.
enum class Entry { Pen, Handler };

void samples(benchmark::State& state, bool useUDP, Entry entry) {
    App app(useUDP);
    if (!app.delivers()) {
        state.SkipWithError("the tablet's samples did not reach the simulator");
        return;
    }
    const std::uint64_t before = useUDP ? app.front()->received() : 0;
    // A sample's record as the simulator gets it: no location yet, no buttons, pen type 0.
    const std::string record = std::string("TABLET\x1e" "0.000000\x1e" "0.000000\x1e" "0.000000\x1e" "0.000000\x1e") +
                               kPressureFields[0] + "\x1e" "0\x1e" "0" + (useUDP ? "" : "\x04");
    const bench::BareSender bare(useUDP ? bench::BareSender::Kind::Udp : bench::BareSender::Kind::Tcp, app.port(useUDP));
    bench::PathTiming timing(bare, record);
    std::size_t which = 1;  // the last sample delivers() sent: the first one timed differs
    for (auto _ : state) {
        which ^= 1;
        app.letPeriodPass();
        timing.iterate(state, [&] { entry == Entry::Pen ? app.sample(which) : app.sendFromHandler(which); });
    }
    timing.report(state);
    if (useUDP) app.front()->reportDrops(state, before + 2 * state.iterations());
}

void configure(benchmark::internal::Benchmark* b) {
    b->Iterations(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(samples, Pen_UDP, true, Entry::Pen)->Apply(configure);
BENCHMARK_CAPTURE(samples, Pen_TCP, false, Entry::Pen)->Apply(configure);
BENCHMARK_CAPTURE(samples, Handler_UDP, true, Entry::Handler)->Apply(configure);
BENCHMARK_CAPTURE(samples, Handler_TCP, false, Entry::Handler)->Apply(configure);

} // namespace

// A finger's move from the touch event to the socket, through the layers the app has: the
// application and window (touch routing), the trackpad view (sampling, deltas, highlights),
// the hub (modifiers) and the protocol handler with its Client. Each benchmark enters the
// path one layer further down, over TCP and over UDP (after PINGUDP), so the differences
// show what each layer costs; the handler entry is the same call bench/realtime_path.cpp
// times. The hub is the real MainViewController, logged in to the desktop-server simulator.
//
// Time: a manual clock moves on past the sampling interval between moves, so every move is
// sent. Only the delivery and the loop pass after it are timed (the pass when it had work
// left by the delivery, see bench/BenchSupport.h), and only their heap allocations are
// counted (the "allocs" counter, per move): advancing the clock and making the next touch
// event are the input source's work, not the app's. "call_ns" is the delivering call alone.
// "vs_reference": the timed part over a bare sendto()/send() of the same record to the same
// peer, taken in the same iteration, the two sending first in turns. Over UDP the hub's
// server is a front (bench/UdpFront.h) before the simulator whose receiver takes every
// datagram; "drops" must stay 0.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/ui/Touch.h"

#include "bench/BenchSupport.h"
#include "bench/LoggedInHub.h"

namespace {

using bench::Steady;

// Where a move enters the path.
enum class Entry { Application, Trackpad, Hub, Handler };

// The app as it runs, with the top sample frequency (so the shortest sampling interval) and
// one finger down on the pad.
class App final {
public:
    explicit App(bool useUDP)
        : app_(useUDP, [](pf::UserDefaults& defaults) {
              defaults.setObject(static_cast<long long>(trevlin::ShellSettings::kMaxSampleFrequency),
                                 trevlin::ShellSettings::kSampleFrequency);
          }) {
        stride_ = 2.0 * hub().trackpadView()->samplingInterval();
        touch_ = std::make_shared<pf::Touch>(app_.window(), kFrom, pf::Clock::uptime());
        app_.app().sendEvent(pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), {touch_}));
    }

    // Whether the pad's moves reach the peer over the transport asked for.
    bool delivers() {
        const std::uint64_t before = front() ? front()->received() : 0;
        for (int i = 0; i < 2; ++i) app_.app().sendEvent(nextMove());  // the first only sets the origin
        return app_.delivered(before + 1, {"@tcp", "MOVE", "*", "*", "0", ""});
    }

    // Lets the sampling interval pass and moves the finger to the other end of its path.
    pf::Event nextMove() {
        app_.clock().advance(stride_);
        atFrom_ = !atFrom_;
        touch_->update(pf::TouchPhase::Moved, atFrom_ ? kFrom : kTo, pf::Clock::uptime());
        return pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), {touch_});
    }
    pf::Point delta() const { return atFrom_ ? pf::Point{-3, -1} : pf::Point{3, 1}; }
    std::uint16_t port(bool useUDP) const { return app_.port(useUDP); }
    const std::optional<bench::UdpFront>& front() const { return app_.front(); }

    void deliver(Entry entry, const pf::Event& event) {
        switch (entry) {
        case Entry::Application: app_.app().sendEvent(event); break;
        case Entry::Trackpad: hub().trackpadView()->touchesMoved(event.allTouches(), event); break;
        case Entry::Hub: hub().trackpadDidMouseMovePoint(delta()); break;
        case Entry::Handler:  // as the hub sends it without a keyboard toolbar: an empty modifier
            hub().protocolHandler()->sendMouseMoveX(static_cast<float>(delta().x), static_cast<float>(delta().y),
                                                    false, "");
            break;
        }
    }

private:
    static constexpr pf::Point kFrom{100, 200};
    static constexpr pf::Point kTo{103, 201};

    trevlin::MainViewController& hub() const { return app_.hub(); }

    bench::LoggedInHub app_;
    std::shared_ptr<pf::Touch> touch_;
    pf::TimeInterval stride_ = 0;
    bool atFrom_ = true;
};

void moves(benchmark::State& state, Entry entry, bool useUDP) {
    App app(useUDP);
    if (!app.delivers()) {
        state.SkipWithError("the pad's moves did not reach the simulator");
        return;
    }
    // A move's record as the simulator gets it (no modifier held: an empty last field).
    const std::string record = std::string("MOVE\x1e" "3.00\x1e" "1.00\x1e" "0\x1e") + (useUDP ? "" : "\x04");
    const bench::BareSender bare(useUDP ? bench::BareSender::Kind::Udp : bench::BareSender::Kind::Tcp,
                                 app.port(useUDP));
    bench::PathTiming timing(bare, record);
    const std::uint64_t before = useUDP ? app.front()->received() : 0;
    Steady::duration delivering{};
    for (auto _ : state) {
        const pf::Event event = app.nextMove();
        delivering += timing.iterate(state, [&] { app.deliver(entry, event); });
    }
    timing.report(state);
    // A move and a reference datagram each iteration.
    if (useUDP) app.front()->reportDrops(state, before + 2 * state.iterations());
    // The call alone, before the loop pass: where the layers show without the socket's cost.
    state.counters["call_ns"] =
        benchmark::Counter(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(delivering).count()),
                           benchmark::Counter::kAvgIterations);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Iterations(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(moves, Application_UDP, Entry::Application, true)->Apply(configure);
BENCHMARK_CAPTURE(moves, Trackpad_UDP, Entry::Trackpad, true)->Apply(configure);
BENCHMARK_CAPTURE(moves, Hub_UDP, Entry::Hub, true)->Apply(configure);
BENCHMARK_CAPTURE(moves, Handler_UDP, Entry::Handler, true)->Apply(configure);
BENCHMARK_CAPTURE(moves, Application_TCP, Entry::Application, false)->Apply(configure);
BENCHMARK_CAPTURE(moves, Trackpad_TCP, Entry::Trackpad, false)->Apply(configure);
BENCHMARK_CAPTURE(moves, Hub_TCP, Entry::Hub, false)->Apply(configure);
BENCHMARK_CAPTURE(moves, Handler_TCP, Entry::Handler, false)->Apply(configure);

} // namespace

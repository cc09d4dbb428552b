// A pen touch's move through the Quill SDK's touch pipeline: routed by the application to the
// SDK's touch recognizer, classified by the palm rejector (the pen touch of a stroke under
// way), synced into its pen touch and corrected (banding, line fit, velocity smoothing of a
// smoothed pen model), then handed to the host. Its reference, in the same run: the same
// touch's routing alone, the recognizer hearing the move with no one listening.
// "allocs": heap allocations per move on the main thread; the steady stroke makes none.
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "quill/QuillPalmRejector.h"
#include "quill/QuillPenFacts.h"
#include "quill/QuillTouch.h"
#include "quill/QuillTouchGestureRecognizer.h"

namespace {

using namespace quill;

struct SmoothedPen final : QuillPenFacts {
    std::uint32_t stylusModel() const override { return 4; }
    bool isStylusConnected() const override { return true; }
    std::uint32_t getPressure() const override { return 800; }
    std::uint32_t unconnectedPressure() const override { return 1; }
    std::uint64_t writingStyle() const override { return 1; }
    double suggestionToEnableGesturesDelay() const override { return 1.0; }
};

// The facade's part in the pipeline: batches to the rejector.
struct Forwarder final : QuillTouchGestureRecognizerDelegate {
    explicit Forwarder(std::shared_ptr<QuillPalmRejector> r) : rejector(std::move(r)) {}
    void touchGestureRecognizerDidDetectTouchesBeganWithPressure(pf::GestureRecognizer&, const pf::TouchSet& t) override {
        rejector->touchesBegan(t);
    }
    void touchGestureRecognizerDidDetectTouchesMovedWithPressure(pf::GestureRecognizer&, const pf::TouchSet& t) override {
        rejector->touchesMoved(t);
    }
    void touchGestureRecognizerDidDetectTouchesCancelledWithPressure(pf::GestureRecognizer&,
                                                                     const pf::TouchSet& t) override {
        rejector->touchesCancelled(t);
    }
    void touchGestureRecognizerDidDetectTouchesEndedWithPressure(pf::GestureRecognizer&, const pf::TouchSet& t) override {
        rejector->touchesEnded(t);
    }
    std::shared_ptr<QuillPalmRejector> rejector;
};

struct Host final : QuillPalmRejectionDelegate {
    void quillStylusTouchBegan(const QuillTouchSet&) override {}
    void quillStylusTouchMoved(const QuillTouchSet& t) override { benchmark::DoNotOptimize(t.front()->quillWindowPosition()); }
    void quillStylusTouchEnded(const QuillTouchSet&) override {}
    void quillStylusTouchCancelled(const QuillTouchSet&) override {}
    void quillSuggestsToDisableGestures() override {}
    void quillSuggestsToEnableGestures() override {}
};

void penMove(benchmark::State& state) {
    pf::ManualClock clock;
    QuillPenFacts::setCurrent(std::make_shared<SmoothedPen>());
    auto app = std::make_shared<pf::Application>();
    pf::Application::setShared(app);
    auto window = std::make_shared<pf::Window>();
    window->makeKeyAndVisible();
    auto pad = std::make_shared<pf::View>(window->bounds());
    window->addSubview(pad);

    auto rejector = QuillPalmRejector::create();
    rejector->setRejectMode(true);
    auto host = std::make_shared<Host>();
    rejector->setDelegate(host);
    auto forwarder = std::make_shared<Forwarder>(rejector);
    auto recognizer = std::make_shared<QuillTouchGestureRecognizer>(rejector->sharedTouchBeganTimeStamps());
    recognizer->setTouchDelegate(forwarder);
    pad->addGestureRecognizer(recognizer);

    auto touch = std::make_shared<pf::Touch>(window, pf::Point{100, 300}, pf::Clock::uptime());
    app->sendEvent(pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), {touch}));
    rejector->quillStylusPressed();
    clock.advance(0.05);  // paired
    if (rejector->stylusTouch() != touch) state.SkipWithError("the pen touch did not pair");

    bench::Figures figures;
    std::uint64_t step = 0;
    // Back and forth along a slanted line, a move every 5 ms, as a pen writes.
    auto nextMove = [&] {
        clock.advance(0.005);
        const double along = static_cast<double>(step++ % 80);
        const double x = step / 80 % 2 ? 260 - 2 * along : 100 + 2 * along;
        touch->update(pf::TouchPhase::Moved, {x, 300 + 0.3 * x}, pf::Clock::uptime());
        return pf::Event(pf::EventType::Touches, pf::EventSubtype::None, pf::Clock::uptime(), {touch});
    };
    for (int i = 0; i < 200; ++i) app->sendEvent(nextMove());  // the stroke's buffers reach their size

    for (auto _ : state) {
        const pf::Event reference = nextMove();
        recognizer->setTouchDelegate({});
        const auto refStart = bench::Steady::now();
        app->sendEvent(reference);
        figures.addReference(bench::Steady::now() - refStart);

        const pf::Event move = nextMove();
        recognizer->setTouchDelegate(forwarder);
        const auto start = bench::Steady::now();
        {
            bench::CountedScope counted;
            const std::uint64_t before = bench::tAllocations;
            app->sendEvent(move);
            figures.addAllocations(bench::tAllocations - before);
        }
        figures.addOperation(bench::Steady::now() - start);
    }
    figures.report(state);

    window->setHidden(true);
    pf::Application::setShared(nullptr);
    QuillPenFacts::setCurrent(nullptr);
}

}  // namespace

BENCHMARK(penMove)->Name("quill/pen_touch_move")->Unit(benchmark::kMicrosecond);

#pragma once
// The touch pipeline's surroundings for in-process tests: a manual clock, an application
// in portrait on the default screen, pen facts the test sets, and touches made at chosen
// places and times.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "quill/QuillOffsetHelper.h"
#include "quill/QuillPalmRejectionDelegate.h"
#include "quill/QuillPenFacts.h"
#include "quill/QuillTouch.h"

namespace quill::test {

struct PenFacts final : QuillPenFacts {
    std::uint32_t model = 4;
    bool connected = true;
    std::uint32_t pressure = 0;
    std::uint32_t unconnected = 1024;
    std::uint64_t style = 1;
    double gestureDelay = 1.0;

    std::uint32_t stylusModel() const override { return model; }
    bool isStylusConnected() const override { return connected; }
    std::uint32_t getPressure() const override { return pressure; }
    std::uint32_t unconnectedPressure() const override { return unconnected; }
    std::uint64_t writingStyle() const override { return style; }
    double suggestionToEnableGesturesDelay() const override { return gestureDelay; }
};

// What the host hears, as words: "began moved ended cancelled disable enable".
struct RecordingHost final : QuillPalmRejectionDelegate {
    std::string log;
    std::size_t lastSetSize = 0;
    std::shared_ptr<QuillTouch> lastTouch;

    void note(const char* word, const QuillTouchSet& touches) {
        log += std::string(word) + " ";
        lastSetSize = touches.size();
        lastTouch = touches.empty() ? nullptr : touches.front();
    }
    void quillStylusTouchBegan(const QuillTouchSet& t) override { note("began", t); }
    void quillStylusTouchMoved(const QuillTouchSet& t) override { note("moved", t); }
    void quillStylusTouchEnded(const QuillTouchSet& t) override { note("ended", t); }
    void quillStylusTouchCancelled(const QuillTouchSet& t) override { note("cancelled", t); }
    void quillSuggestsToDisableGestures() override { log += "disable "; }
    void quillSuggestsToEnableGestures() override { log += "enable "; }
};

class TouchPipelineTest : public ::testing::Test {
protected:
    TouchPipelineTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        QuillPenFacts::setCurrent(facts);
        // No tip offset (a pen with an accelerometer may have left one on): positions here are
        // the pipeline's own.
        QuillOffsetHelper::shared().setStylusHasAccelerometerSupport(false);
    }
    ~TouchPipelineTest() override {
        QuillPenFacts::setCurrent(nullptr);
        pf::Application::setShared(nullptr);
    }

    // A touch down at `at` (window coordinates), stamped `age` seconds from now.
    std::shared_ptr<pf::Touch> touchAt(pf::Point at, double age = 0) const {
        return std::make_shared<pf::Touch>(nullptr, at, clock.uptime() + age);
    }
    void moveTo(const std::shared_ptr<pf::Touch>& touch, pf::Point at, double later = 0) const {
        touch->update(pf::TouchPhase::Moved, at, clock.uptime() + later);
    }

    pf::ManualClock clock;
    std::shared_ptr<PenFacts> facts = std::make_shared<PenFacts>();
};

}  // namespace quill::test

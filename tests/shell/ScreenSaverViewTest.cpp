/*
 * Checks the screen saver's pulsing light and its reaction to a touch, with the fixture's driver
 * moving time. The view is added to a window and reports to a controller that records each
 * idle-mode call. One test samples the light's alpha through two cycles; the other taps the view,
 * then drops it and checks that its pulse lets go of the light.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/shell/ScreenSaverView.h"
#include "tests/ui/UiFixture.h"

namespace trevlin {
namespace {

class RecordingController final : public ScreenSaverViewController {
public:
    void setIdleMode(bool idle) override { modes.push_back(idle); }
    std::vector<bool> modes;
};

class ScreenSaverViewTest : public pf::test::UiTest {
protected:
    ScreenSaverViewTest() {
        screenSaver = ScreenSaverView::create(window->bounds());
        window->addSubview(screenSaver);
        screenSaver->setViewController(controller);
    }
    double light() const { return screenSaver->activeLightImage()->alpha(); }

    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::shared_ptr<ScreenSaverView> screenSaver;
};

TEST_F(ScreenSaverViewTest, TheLightPulsesInFadeRestCycles) {
    // Changes take their final values as each fade starts.
    struct Step {
        pf::TimeInterval at;  // seconds since the view was made
        double alpha;
    };
    const Step steps[] = {
        {1.4, 1.0},                         // fading in
        {1.6, ScreenSaverView::kDimAlpha},  // fading out
        {3.6, ScreenSaverView::kDimAlpha},  // resting
        {3.8, 1.0},                         // the next cycle
        {5.3, ScreenSaverView::kDimAlpha},
    };
    pf::TimeInterval now = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // Step times are absolute, so each wait is the difference: 1.4, then 0.2, then 2.0
        // seconds.
        driver.wait(step.at - now);
        now = step.at;
        EXPECT_EQ(light(), step.alpha);
    }
}

TEST_F(ScreenSaverViewTest, ATouchEndsIdleModeAndAGoneViewStopsPulsing) {
    driver.tap({10, 10});
    EXPECT_EQ(controller->modes, std::vector<bool>{false});

    const std::weak_ptr<pf::ImageView> light = screenSaver->activeLightImage();
    screenSaver->removeFromSuperview();
    screenSaver.reset();
    // Ten seconds span several cycles, enough for a pending step to run out and release the light.
    driver.wait(10);
    EXPECT_TRUE(light.expired());
}

} // namespace
} // namespace trevlin

#include <gtest/gtest.h>

#include "quill/QuillPressToDisconnectGestureRecognizer.h"
#include "tests/ui/UiFixture.h"

namespace quill {
namespace {

struct DisconnectListener final : QuillPressToDisconnectGestureRecognizerDelegate {
    void gestureRecognizerDidDetectPressToDisconnect(pf::GestureRecognizer&) override { ++disconnects; }
    int disconnects = 0;
};

class QuillPressToDisconnectTest : public pf::test::UiTest {
protected:
    std::shared_ptr<DisconnectListener> listener = std::make_shared<DisconnectListener>();
    std::shared_ptr<QuillPressToDisconnectGestureRecognizer> recognizer =
        std::make_shared<QuillPressToDisconnectGestureRecognizer>();
};

// The pen's manager takes the recognizer off the window on every disconnect and puts the
// same one back on the next connection; a finger down at that moment ends unseen.
TEST_F(QuillPressToDisconnectTest, AFingerDownWhenTheRecognizerLeavesItsWindowDoesNotBlockItLater) {
    recognizer->setDisconnectDelegate(listener);
    window->addGestureRecognizer(recognizer);
    driver.down({{50, 50}});
    window->removeGestureRecognizer(recognizer);
    driver.up();
    window->addGestureRecognizer(recognizer);

    recognizer->reportPressure(QuillPressToDisconnectGestureRecognizer::kLightPressure);
    recognizer->reportPressure(QuillPressToDisconnectGestureRecognizer::kFirmPressure);
    EXPECT_TRUE(recognizer->isTiming()) << "nothing is on the screen";
    clock.advance(recognizer->minimumTimeToPressUntilDisconnection());
    EXPECT_EQ(listener->disconnects, 1);
}

}  // namespace
}  // namespace quill

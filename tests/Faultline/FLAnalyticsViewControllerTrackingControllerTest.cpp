/*
 * Puts view controllers through appearance transitions by hand and checks what the tracking
 * controller reports to its delegate. The screens and the delegate write into one global list,
 * which is how the order between a screen's own handling and the report becomes visible. A single
 * test walks through the states in turn: not started, started, black-listed, stopped, and started
 * with the delegate gone. The list is cleared between these stages, so each comparison covers its
 * own stage.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Faultline/FLAnalyticsViewControllerTrackingController.h"
#include "platform/ui/ViewController.h"

// At namespace level, so that their class names are their plain names.
std::vector<std::string> gTrackingEvents;

// Has no handling of its own and writes nothing, so a line in the list for this screen can come
// from the delegate alone.
class FLTrackedScreen : public pf::ViewController {};

// Its own handling comes before the report, whether or not it goes on to the base class.
class FLTrackedOwnScreen : public FLTrackedScreen {
public:
    // Does not call the base class, so a report that hung on the base implementation being reached
    // would be lost here.
    void viewDidAppear(bool) override { gTrackingEvents.push_back("own appear"); }
    // Does go on to the base class, where a report must neither be doubled nor come before the
    // line written here.
    void viewDidDisappear(bool animated) override {
        gTrackingEvents.push_back("own disappear");
        FLTrackedScreen::viewDidDisappear(animated);
    }
};

namespace faultline {
namespace {

class Recorder final : public FLAnalyticsViewControllerTrackingDelegate {
public:
    void viewControllerTrackingControllerDidDetectAppearance(FLAnalyticsViewControllerTrackingController&,
                                                             const FLTrackedViewController& controller) override {
        gTrackingEvents.push_back("appeared " + describe(controller));
    }
    void viewControllerTrackingControllerDidDetectDisappearance(FLAnalyticsViewControllerTrackingController&,
                                                                const FLTrackedViewController& controller) override {
        gTrackingEvents.push_back("disappeared " + describe(controller));
    }

private:
    // A missing title is spelled out as "(none)", which keeps it apart from a title that is empty.
    static std::string describe(const FLTrackedViewController& controller) {
        return controller.className + " " + controller.title.value_or("(none)");
    }
};

// One full round: an appearance begun and ended, then a disappearance begun and ended. With
// tracking on, a round gives one report of each kind.
void showAndHide(pf::ViewController& controller) {
    controller.beginAppearanceTransition(true, false);
    controller.endAppearanceTransition(true, false);
    controller.beginAppearanceTransition(false, false);
    controller.endAppearanceTransition(false, false);
}

TEST(FLAnalyticsViewControllerTrackingControllerTest, ReportsEachAppearanceOnceAfterTheControllersOwnHandling) {
    gTrackingEvents.clear();
    auto recorder = std::make_shared<Recorder>();
    FLAnalyticsViewControllerTrackingController tracking;
    // The test keeps its own pointer to the delegate, because the last stage depends on that
    // pointer being the only owner.
    tracking.setDelegate(recorder);
    // View controllers live in shared pointers, as the view layer requires.
    const auto screenOwner = std::make_shared<FLTrackedScreen>();
    const auto ownOwner = std::make_shared<FLTrackedOwnScreen>();
    FLTrackedScreen& screen = *screenOwner;
    FLTrackedOwnScreen& own = *ownOwner;
    screen.setTitle("Say \"hi\"");

    showAndHide(screen);
    EXPECT_TRUE(gTrackingEvents.empty()) << "not yet tracking";

    tracking.startTracking();
    // A second start must change nothing; if it hooked in again, the list below would hold every
    // report twice.
    tracking.startTracking();
    EXPECT_TRUE(tracking.isTracking());
    showAndHide(screen);
    showAndHide(own);
    EXPECT_EQ(gTrackingEvents, (std::vector<std::string>{
                                   "appeared FLTrackedScreen Say \"hi\"",
                                   "disappeared FLTrackedScreen Say \"hi\"",
                                   "own appear",
                                   "appeared FLTrackedOwnScreen (none)",
                                   "own disappear",
                                   "disappeared FLTrackedOwnScreen (none)",
                               }));

    // Only the exact class is black-listed; its subclass is still reported.
    gTrackingEvents.clear();
    // Takes effect while tracking runs, without a restart. The entry is compared with the exact
    // class name, so FLTrackedOwnScreen passes although it derives from the listed class.
    tracking.addBlackListViewControllerClass("FLTrackedScreen");
    EXPECT_TRUE(tracking.isBlacklistedViewControllerClass("FLTrackedScreen"));
    showAndHide(screen);
    showAndHide(own);
    tracking.removeBlackListViewControllerClass("FLTrackedScreen");
    // Removing a name that was never added is allowed and leaves the list as it was.
    tracking.removeBlackListViewControllerClass("NeverListed");
    EXPECT_FALSE(tracking.isBlacklistedViewControllerClass("FLTrackedScreen"));
    EXPECT_EQ(gTrackingEvents, (std::vector<std::string>{
                                   "own appear",
                                   "appeared FLTrackedOwnScreen (none)",
                                   "own disappear",
                                   "disappeared FLTrackedOwnScreen (none)",
                               }));

    // Stopped: the controllers behave as without tracking.
    gTrackingEvents.clear();
    tracking.stopTracking();
    // Stopping twice is harmless too, and one stop is enough to undo the two starts above: starts
    // are not counted.
    tracking.stopTracking();
    EXPECT_FALSE(tracking.isTracking());
    showAndHide(screen);
    showAndHide(own);
    EXPECT_EQ(gTrackingEvents, (std::vector<std::string>{"own appear", "own disappear"}));

    // A delegate that has gone hears nothing and harms nothing.
    tracking.startTracking();
    // Destroys the recorder, provided the tracking controller holds no owning reference. If it
    // did, the reports would go on and the list would not stay empty.
    recorder.reset();
    gTrackingEvents.clear();
    // The plain screen is used because it writes no lines itself; an empty list then means that no
    // report arrived.
    showAndHide(screen);
    EXPECT_TRUE(gTrackingEvents.empty());
    tracking.stopTracking();
}

} // namespace
} // namespace faultline

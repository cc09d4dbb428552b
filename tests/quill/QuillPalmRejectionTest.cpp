#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "quill/QuillOffsetHelper.h"
#include "quill/QuillPalmRejector.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillTouch.h"
#include "quill/QuillTouchIdentification.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/quill/QuillTouchFixture.h"
#include "tests/support/TempHome.h"
#include "tests/ui/UiFixture.h"

namespace quill::test {
namespace {

using Host = RecordingHost;

class QuillPalmRejection : public TouchPipelineTest {
protected:
    QuillPalmRejection() {
        motion.setCalculateAccelerometerOverrideOrientation(false);
        restart();
    }

    // A rejector and host of their own, for the next case of a table.
    void restart() {
        rejector = QuillPalmRejector::create(motion);
        host = std::make_shared<Host>();
        rejector->setDelegate(host);
        rejector->setRejectMode(true);
        rejector->setLineSmoothingEnabled(false);
    }

    // As the touch recognizer does: the begin time first, then the batch.
    std::shared_ptr<pf::Touch> begin(pf::Point at, double age = 0) {
        auto touch = touchAt(at, age);
        rejector->touchBeganTimeStamps().record(touch);
        rejector->touchesBegan({touch});
        return touch;
    }
    void move(const std::shared_ptr<pf::Touch>& touch, pf::Point at, double later = 0) {
        moveTo(touch, at, later);
        rejector->touchesMoved({touch});
    }
    void end(const std::shared_ptr<pf::Touch>& touch, pf::TouchPhase how = pf::TouchPhase::Ended) {
        touch->update(how, touch->locationInView(static_cast<const pf::View*>(nullptr)), clock.uptime());
        if (how == pf::TouchPhase::Ended) {
            rejector->touchesEnded({touch});
        } else {
            rejector->touchesCancelled({touch});
        }
    }
    // Tip down, then long enough for the sync-up and its retry.
    void tipDown() {
        rejector->quillStylusPressed();
        clock.advance(0.05);
    }
    std::uint32_t classOf(const std::shared_ptr<pf::Touch>& touch) const { return QuillTouchIdentification::of(*touch); }

    std::shared_ptr<pf::MotionSource> source = std::make_shared<pf::MotionSource>();
    QuillMotionManager motion{source, [] { return 1L; }};
    std::shared_ptr<QuillPalmRejector> rejector;
    std::shared_ptr<Host> host;
};

TEST_F(QuillPalmRejection, PairsOnlyTouchesThatBeganInTheSyncWindow) {
    struct Case {
        double began;  // relative to the tip-down
        bool paired;
        const char* why;
    };
    const Case cases[] = {
        {-0.154, true, "just inside before"},
        {-0.155, true, "0.155 widened from float reaches a hair further"},
        {-0.156, false, "too early"},
        {0.0, true, "at the tip-down"},
        {0.0379, true, "just inside after"},
        {0.038, false, "0.038 widened from float stops a hair short"},
    };
    for (const Case& c : cases) {
        restart();
        auto touch = begin({100, 300}, c.began);  // stamped as the screen reported it
        tipDown();
        EXPECT_EQ(rejector->stylusTouch() == touch, c.paired) << c.why;
        EXPECT_EQ(host->log, c.paired ? "disable began " : "") << c.why;
        clock.advance(1.0);
    }
}

TEST_F(QuillPalmRejection, RetriesOnceAfterEighteenMilliseconds) {
    rejector->quillStylusPressed();
    clock.advance(0.025);  // the first look found nothing
    auto late = begin({100, 300});
    clock.advance(0.02);
    EXPECT_EQ(rejector->stylusTouch(), late) << "found by the retry";

    rejector->quillStylusReleased();
    end(late);
    clock.advance(2.0);
    host->log.clear();
    rejector->quillStylusPressed();
    clock.advance(0.04);  // both looks are over
    auto tooLate = begin({100, 300});
    clock.advance(0.2);
    EXPECT_EQ(rejector->stylusTouch(), nullptr);
    EXPECT_EQ(host->log, "");
    EXPECT_EQ(classOf(tooLate), QuillTouchIsNotStylus) << "unpaired touches are not pen after 0.155 s";
}

TEST_F(QuillPalmRejection, NearestToTheHandLineWinsByStrictComparison) {
    // Right hand, average: the weight is the distance from the left edge.
    struct Case {
        double firstX, secondX;
        bool secondWins;
        const char* why;
    };
    const Case cases[] = {
        {300, 100, true, "the later touch is nearer: the first winner is marked not pen"},
        {100, 300, false, "the first is nearer"},
        {200, 200, false, "equal weights: the first met stays"},
    };
    for (const Case& c : cases) {
        restart();
        auto first = begin({c.firstX, 400});
        auto second = begin({c.secondX, 400});
        tipDown();
        const auto& winner = c.secondWins ? second : first;
        const auto& loser = c.secondWins ? first : second;
        EXPECT_EQ(rejector->stylusTouch(), winner) << c.why;
        EXPECT_EQ(classOf(winner), QuillTouchIsStylus) << c.why;
        EXPECT_EQ(classOf(loser), QuillTouchIsNotStylus) << c.why;
        EXPECT_FALSE(rejector->hasMomentsFor(*loser)) << c.why;
        clock.advance(1.0);
    }
}

TEST_F(QuillPalmRejection, WritingStyleSetsTheHandLineAndUnknownStylesKeepIt) {
    const QuillTouchMoment moment(touchAt({100, 50}), {100, 50}, 0, 0);
    // The screen's long side D is 667; each row follows the one before.
    struct Case {
        std::uint64_t style;
        float weight;
        const char* why;
    };
    const Case cases[] = {
        {0, 106.066f, "right vertical: the diagonal through the origin"},
        {7, 106.066f, "unknown: the last line stays"},
        {1, 100.0f, "right average: the left edge"},
        {99, 100.0f, "unknown: the last line stays"},
        {3, 436.285f, "left vertical: from (0, -D) to (D, 0)"},
    };
    for (const Case& c : cases) {
        facts->style = c.style;
        EXPECT_NEAR(rejector->getDirectionalWeightForTouchMoment(moment), c.weight, 1e-3) << c.why;
    }
}

TEST_F(QuillPalmRejection, ReplaysAStrokeThatEndedBeforePairingOnceForEachTime) {
    auto touch = begin({100, 300}, -0.05);
    move(touch, {110, 300}, -0.04);
    move(touch, {120, 300}, -0.04);  // the same event time again
    move(touch, {130, 300}, -0.03);
    end(touch);  // one more moment where it ended, then the end marker
    tipDown();
    EXPECT_EQ(host->log, "began moved moved moved ended ")
        << "the repeated time is sent once; no suggestion, the pen touch had already ended";
    EXPECT_EQ(rejector->stylusTouch(), nullptr) << "cleaned up";
    EXPECT_NEAR(host->lastTouch->locationInView(nullptr).x, 130 + 5 - 1.3, 1e-3);
}

TEST_F(QuillPalmRejection, LiveStrokeReportsOnlyThePenAndLiftsTheSuggestionAfterTheDelay) {
    auto pen = begin({100, 300});
    auto palm = begin({400, 600});
    tipDown();
    ASSERT_EQ(rejector->stylusTouch(), pen);
    int palmReports = 0;
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        kQuillPalmLocationNotification, nullptr, [&](const pf::Notification&) { ++palmReports; });
    move(pen, {120, 310}, 0.01);
    move(palm, {410, 610}, 0.01);
    rejector->touchesMoved({pen, palm});
    EXPECT_EQ(host->lastSetSize, 1u);
    EXPECT_EQ(host->lastTouch->touch(), pen);
    EXPECT_EQ(palmReports, 2) << "the palm's mean position whenever a palm touch moves";
    pf::NotificationCenter::defaultCenter().removeObserver(token);

    rejector->quillStylusReleased();
    end(pen);
    EXPECT_EQ(host->log, "disable began moved moved ended ");
    clock.advance(facts->gestureDelay);
    EXPECT_EQ(host->log, "disable began moved moved ended enable ");
}

TEST_F(QuillPalmRejection, APenTouchLostWhileTheTipIsDownIsBridgedNearby) {
    struct Case {
        std::uint32_t model;
        double away;  // from the pen's last position
        bool bridged;
        const char* why;
    };
    const Case cases[] = {
        {4, 150, true, "within 175 points"},
        {4, 180, false, "beyond 175 points"},
        {3, 60, true, "a script pen: within 75 points"},
        {6, 100, false, "a script pen: beyond 75 points"},
    };
    for (const Case& c : cases) {
        facts->model = c.model;
        restart();
        auto pen = begin({100, 300});
        tipDown();
        move(pen, {100, 310});
        auto next = begin({100 + c.away, 310});
        std::int64_t bridgedFrom = -1, bridgedTo = -1;
        auto token = pf::NotificationCenter::defaultCenter().addObserver(
            kQuillRecommendsBridgingNotification, nullptr, [&](const pf::Notification& n) {
                bridgedFrom = n.userInfo[kQuillPreviousTouchToBridgeFromKey].integerValue();
                bridgedTo = n.userInfo[kQuillNewTouchToBridgeToKey].integerValue();
            });
        end(pen);
        clock.advance(0.03);
        pf::NotificationCenter::defaultCenter().removeObserver(token);

        if (c.bridged) {
            EXPECT_EQ(host->log, "disable began moved moved ") << c.why << ": a move, never an end";
            EXPECT_EQ(rejector->stylusTouch(), next) << c.why;
            EXPECT_EQ(host->lastTouch->touch(), next) << c.why;
            EXPECT_EQ(bridgedFrom, static_cast<std::int64_t>(pen->identifier())) << c.why;
            EXPECT_EQ(bridgedTo, static_cast<std::int64_t>(next->identifier())) << c.why;
        } else {
            EXPECT_EQ(host->log, "disable began moved ended ") << c.why << ": ended 20 ms later";
            EXPECT_EQ(rejector->stylusTouch(), nullptr) << c.why;
            EXPECT_EQ(bridgedFrom, -1) << c.why;
        }
        rejector->quillStylusReleased();
        clock.advance(2.0);
    }
}

TEST_F(QuillPalmRejection, BeginTimesOfEndedAndCancelledTouchesAreRemoved) {
    struct Case {
        bool rejectMode;
        pf::TouchPhase how;
    };
    for (const Case c : {Case{true, pf::TouchPhase::Ended}, Case{true, pf::TouchPhase::Cancelled},
                         Case{false, pf::TouchPhase::Ended}, Case{false, pf::TouchPhase::Cancelled}}) {
        rejector->setRejectMode(c.rejectMode);
        for (int i = 0; i < 5; ++i) {
            // Seen by the recognizer before the facade passed touches on (the pen connected
            // meanwhile): no classification will come to clear these.
            auto touch = touchAt({10.0 * i, 100});
            rejector->touchBeganTimeStamps().record(touch);
            end(touch, c.how);
        }
        clock.advance(QuillPalmRejector::kRemoveBeginTimesDelay);
        EXPECT_EQ(rejector->touchBeganTimeStamps().size(), 0u) << "reject mode " << c.rejectMode;
    }
}

// A touch already down when rejection came on is first met moving or ending. Never classified,
// it gathered a moment on every move and kept them, and itself, for good.
TEST_F(QuillPalmRejection, ATouchFirstMetAfterItBeganIsClassifiedAndLetGo) {
    struct Case {
        const char* name;
        bool moves, ends;
    };
    for (const Case c : {Case{"moving", true, false}, Case{"ending", false, true}, Case{"moving, then ending", true, true}}) {
        SCOPED_TRACE(c.name);
        restart();
        rejector->setRejectMode(false);
        auto palm = begin({300, 500});
        rejector->setRejectMode(true);
        if (c.moves) move(palm, {305, 505}, 0.01);
        if (c.ends) end(palm);
        EXPECT_TRUE(rejector->hasMomentsFor(*palm)) << "kept for a tip-down that may still come";
        clock.advance(QuillPalmRejector::kClassifyTimeout);
        EXPECT_EQ(classOf(palm), QuillTouchIsNotStylus);
        EXPECT_FALSE(rejector->hasMomentsFor(*palm));
        EXPECT_EQ(host->log, "began ") << "only the pass-through before rejection came on";
    }
}

TEST_F(QuillPalmRejection, TheBridgeSearchSkipsTouchesThatAreGone) {
    auto pen = begin({100, 300});
    tipDown();
    move(pen, {100, 310}, 0.01);
    {
        // Seen by the recognizer, then let go by everyone before it ended.
        auto gone = touchAt({110, 300});
        rejector->touchBeganTimeStamps().record(gone);
    }
    auto next = begin({150, 300});
    end(pen);
    EXPECT_EQ(rejector->stylusTouch(), next) << "the live touch continues the stroke";
    EXPECT_EQ(rejector->touchBeganTimeStamps().size(), 0u) << "the gone touch's entry was dropped, unread";
}

TEST_F(QuillPalmRejection, RejectModeOffPassesEveryTouchAndFollowsTheTipEdgeTriggered) {
    rejector->setRejectMode(false);
    auto a = touchAt({10, 10});
    auto b = touchAt({20, 20});
    rejector->touchesBegan({a, b});
    EXPECT_EQ(host->lastSetSize, 2u) << "one set per batch";
    rejector->quillStylusPressed();
    rejector->quillStylusPressed();
    moveTo(a, {15, 15}, 0.01);
    rejector->touchesMoved({a});
    rejector->quillStylusReleased();
    rejector->quillStylusReleased();
    rejector->quillStylusDisconnected();
    EXPECT_EQ(host->log, "began disable moved enable ") << "suggestions only on a change";
}

TEST_F(QuillPalmRejection, CancelledPenTouchEndsTheStrokeAndTheSuggestion) {
    auto pen = begin({100, 300});
    tipDown();
    end(pen, pf::TouchPhase::Cancelled);
    EXPECT_EQ(host->log, "disable began cancelled enable ");
    EXPECT_FALSE(rejector->stylusIsDown());
}

// The pen's end waits for a continuation while the tip is down; another touch ending meanwhile
// finds the same ended pen touch, and must not end its stroke a second time.
TEST_F(QuillPalmRejection, APenStrokeEndsOnceWhenAnotherTouchEndsBehindIt) {
    struct Case {
        const char* name;
        bool releasedBetween;  // the tip goes up between the two ends
    };
    for (const Case c : {Case{"tip still down", false}, Case{"tip released between", true}}) {
        SCOPED_TRACE(c.name);
        restart();
        auto pen = begin({100, 300});
        auto palm = begin({400, 600});
        tipDown();
        ASSERT_EQ(rejector->stylusTouch(), pen);
        move(pen, {100, 310});
        end(pen);
        clock.advance(0.005);
        if (c.releasedBetween) rejector->quillStylusReleased();
        end(palm);
        clock.advance(0.05);
        EXPECT_EQ(host->log.find("ended ended"), std::string::npos) << host->log;
        EXPECT_NE(host->log.find("moved ended"), std::string::npos) << host->log;
    }
}

// A pen lost in the middle of a stroke turns rejection off, and the stroke ends with its touch.
// Left standing after that, the stroke's touch kept the next pen's stroke from pairing once
// the pen was back.
TEST_F(QuillPalmRejection, APenLostMidStrokeEndsWithItsTouchAndTheNextStrokePairs) {
    auto pen = begin({100, 300});
    tipDown();
    move(pen, {100, 310});
    ASSERT_EQ(rejector->stylusTouch(), pen);
    // As the manager does when the main pen goes: rejection off, then the news.
    rejector->setRejectMode(false);
    rejector->quillStylusDisconnected();
    end(pen);
    EXPECT_EQ(rejector->stylusTouch(), nullptr);
    clock.advance(1.0);

    rejector->setRejectMode(true);
    host->log.clear();
    auto next = begin({300, 500});
    tipDown();
    EXPECT_EQ(rejector->stylusTouch(), next);
    EXPECT_NE(host->log.find("began"), std::string::npos) << host->log;
}

}  // namespace
}  // namespace quill::test

namespace quill::test {
namespace {

// The whole pipeline as the facade runs it: its recognizer on a registered view, the pen's
// tip and pressure through the facade's entry points, the host as the facade's rejector
// delegate.
class QuillPalmRejectionThroughTheFacade : public pf::test::UiTest {
protected:
    QuillPalmRejectionThroughTheFacade() {
        window->addSubview(pad);
        QuillPenFacts::setCurrent(QuillPenFacts::of(manager));
        manager->setTouchPipeline(rejector->touchPipeline());
        manager->setPalmRejectorDelegate(host);
        manager->quillStylusConnected(QuillStylus::stylusForPeripheral(
            std::make_shared<ConnectedPeripheral>("JP Quill", "pen-31"), btQueue));
        manager->setRejectMode(true);
        manager->registerView(pad);
    }
    ~QuillPalmRejectionThroughTheFacade() override {
        QuillPenFacts::setCurrent(nullptr);
        manager.reset();
    }

    pf::test::TempHome home;
    const std::shared_ptr<pf::DispatchQueue> btQueue = pf::DispatchQueue::create("test.quill.rejection.bluetooth");
    std::shared_ptr<pf::View> pad = std::make_shared<pf::View>(pf::Rect{0, 0, 375, 667});
    std::shared_ptr<QuillStylusManager> manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    std::shared_ptr<QuillPalmRejector> rejector = QuillPalmRejector::create();
    std::shared_ptr<Host> host = std::make_shared<Host>();
};

TEST_F(QuillPalmRejectionThroughTheFacade, OnlyThePenStrokeReachesTheHost) {
    driver.down({{100, 300}, {300, 600}});  // the pen and the palm
    manager->quillStylusPressed();
    clock.advance(0.05);
    driver.move({{110, 310}, {305, 605}});
    manager->quillStylusReleased();
    driver.up();
    clock.advance(manager->suggestionToEnableGesturesDelay());
    EXPECT_EQ(host->log, "disable began moved ended enable ");
    EXPECT_EQ(host->lastSetSize, 1u);
    const double x = host->lastTouch->locationInView(nullptr).x;
    EXPECT_LT(std::fabs(x - 110), std::fabs(x - 305)) << "the pen, not the palm (the pen's tip offset moves it)";
}

// The facade turns the view's recognizers off when the pen goes, so the stroke's touch ends
// unseen; held on to, it kept the next pen's stroke from pairing and was ended at its old
// place when some later touch ended. The host hears nothing of it: its stroke ends with its
// own touch.
TEST_F(QuillPalmRejectionThroughTheFacade, APenLostMidStrokeLetsTheNextPensStrokeThrough) {
    driver.down({{100, 300}});
    manager->quillStylusPressed();
    clock.advance(0.05);
    driver.move({{110, 310}});
    const std::shared_ptr<pf::Touch> lost = rejector->stylusTouch();
    ASSERT_NE(lost, nullptr);
    host->log.clear();
    manager->quillStylusDisconnected(nullptr);
    driver.up();
    clock.advance(1.0);
    EXPECT_EQ(host->log, "enable ") << "nothing of the lost stroke reaches the host";
    clock.advance(QuillTouch::kUncacheDelay);
    EXPECT_FALSE(QuillTouch::isCached(*lost)) << "its pen touch leaves the cache as after a seen end";

    manager->quillStylusConnected(QuillStylus::stylusForPeripheral(
        std::make_shared<ConnectedPeripheral>("JP Quill", "pen-32"), btQueue));
    host->log.clear();
    driver.down({{300, 500}});
    manager->quillStylusPressed();
    clock.advance(0.05);
    driver.move({{305, 505}});
    manager->quillStylusReleased();
    driver.up();
    clock.advance(manager->suggestionToEnableGesturesDelay());
    EXPECT_EQ(host->log, "disable began moved ended enable ");
    ASSERT_TRUE(host->lastTouch);
    const double x = host->lastTouch->locationInView(nullptr).x;
    EXPECT_LT(std::fabs(x - 305), std::fabs(x - 110)) << "the new stroke ends where it is, not at the lost one";
}

// Without rejection a pen's tip down asks the host to hold its gestures until the tip lifts. A
// pen that goes with its tip down never reports the lift: a pen replaced by another left the
// host's gestures held, and the new pen's tip never asked for them again.
TEST_F(QuillPalmRejectionThroughTheFacade, APenGoneWithItsTipDownGivesTheHostItsGesturesBack) {
    manager->setRejectMode(false);
    int pens = 31;
    const auto connectNextPen = [&] {
        manager->quillStylusConnected(QuillStylus::stylusForPeripheral(
            std::make_shared<ConnectedPeripheral>("JP Quill", "pen-" + std::to_string(++pens)), btQueue));
    };
    struct Way {
        const char* name;
        std::function<void()> go;
    };
    const std::vector<Way> ways = {
        {"lost", [&] { manager->quillStylusDisconnected(nullptr); }},
        {"replaced by another pen", connectNextPen},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (!manager->isStylusConnected()) connectNextPen();
        host->log.clear();
        manager->quillStylusPressed();
        ASSERT_EQ(host->log, "disable ");
        way.go();
        EXPECT_EQ(host->log, "disable enable ");
    }
    host->log.clear();
    manager->quillStylusPressed();
    manager->quillStylusReleased();
    EXPECT_EQ(host->log, "disable enable ") << "the new pen's tip";
}

// The pen replaced mid-stroke never reports its lift, but the view still follows its touch:
// the stroke ends with it, as after a lift. Still taken for a pen that was down, the stroke
// was carried on into the next touch put down near its end, as a pen that had skipped.
TEST_F(QuillPalmRejectionThroughTheFacade, APenReplacedMidStrokeEndsItsStrokeWithItsTouch) {
    driver.down({{100, 300}});
    manager->quillStylusPressed();
    clock.advance(0.05);
    driver.move({{110, 310}});
    ASSERT_NE(rejector->stylusTouch(), nullptr);
    host->log.clear();
    manager->quillStylusConnected(QuillStylus::stylusForPeripheral(
        std::make_shared<ConnectedPeripheral>("JP Quill", "pen-32"), btQueue));
    driver.move({{120, 320}});
    driver.down({{125, 325}});  // the new pen's tip, near where the stroke is
    driver.up({0});
    clock.advance(0.05);
    EXPECT_EQ(host->log, "moved ended ") << "the stroke is the host's to its end, and no further";
    EXPECT_EQ(rejector->stylusTouch(), nullptr);

    host->log.clear();
    manager->quillStylusPressed();
    clock.advance(0.05);
    driver.move({{130, 330}});
    manager->quillStylusReleased();
    driver.up();
    clock.advance(manager->suggestionToEnableGesturesDelay());
    EXPECT_EQ(host->log, "began moved ended enable ") << "the new pen's stroke, of its own";
}

}  // namespace
}  // namespace quill::test

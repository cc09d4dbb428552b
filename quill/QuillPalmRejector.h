#pragma once
// Decides which of the touches on the screen is the pen. The pen reports only tip-down,
// tip-up and pressure; the screen reports touches without saying which is the pen. At
// tip-down (18 ms later, once more after 18 ms) the rejector looks for a touch that began
// from 0.155 s before to 0.038 s after it, takes the one nearest the writer's hand line,
// replays what it did so far as a pen stroke and from then on reports only that touch. Other
// touches are marked not pen and kept from the host. A pen touch lost while the tip stays
// down is bridged to a new touch that began near it. With reject mode off every touch passes
// through as a pen touch.
//
// Touches are followed by their stable identity: the begin-time table holds them weakly and
// drops them when they end or are cancelled, so nothing reads a touch that is gone. Main
// thread only; every delay runs on the main queue or run loop.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/ui/Touch.h"
#include "quill/QuillMotionManager.h"
#include "quill/QuillPalmRejection.h"
#include "quill/QuillPalmRejectionDelegate.h"
#include "quill/QuillTouchBeganTimeStamps.h"
#include "quill/QuillTouchMoment.h"
#include "quill/QuillTouchPipeline.h"

namespace quill {

class QuillTouch;

inline constexpr const char* kQuillRecommendsBridgingNotification =
    "QuillStylusManagerRecommendsBridgingUITouchEventsNotification";
// userInfo values: the touches' identifiers.
inline constexpr const char* kQuillPreviousTouchToBridgeFromKey = "QuillStylusManagerPreviousTouchToBridgeFromKey";
inline constexpr const char* kQuillNewTouchToBridgeToKey = "QuillStylusManagerNewTouchToBridgeToKey";

class QuillPalmRejector final : public QuillPalmRejection, public std::enable_shared_from_this<QuillPalmRejector> {
    struct Key {};

public:
    // The timing windows are float constants widened to double, as the pens were tuned.
    static constexpr double kSyncDelay = static_cast<double>(0.018f);
    static constexpr double kRetryDelay = 0.018;
    static constexpr double kWindowBeforePress = static_cast<double>(0.155f);
    static constexpr double kWindowAfterPress = static_cast<double>(0.038f);
    static constexpr double kClassifyTimeout = 0.155;
    static constexpr double kRemoveBeginTimesDelay = static_cast<double>(0.193f);
    static constexpr double kContinuationDelay = 0.020;
    static constexpr double kBridgeWindow = 15.0;
    static constexpr double kReconnectDistance = 175.0;
    static constexpr double kScriptPenReconnectDistance = 75.0;
    static constexpr float kStartingWeight = 100000.0f;

    static std::shared_ptr<QuillPalmRejector> sharedInstance();
    // This rejector with the real recognizers, for the facade.
    QuillTouchPipeline touchPipeline();
    static std::shared_ptr<QuillPalmRejector> create(QuillMotionManager& motion = QuillMotionManager::sharedInstance());
    QuillPalmRejector(Key, QuillMotionManager& motion);
    ~QuillPalmRejector() override;

    void setDelegate(std::weak_ptr<QuillPalmRejectionDelegate> delegate) override { delegate_ = std::move(delegate); }
    void setRejectMode(bool on) override { palmRejectionIsEnabled_ = on; }
    bool rejectMode() const { return palmRejectionIsEnabled_; }
    bool isLineSmoothingEnabled() const override { return lineSmoothingEnabled_; }
    void setLineSmoothingEnabled(bool on) override { lineSmoothingEnabled_ = on; }
    float lineSmoothingAmount() const override { return lineSmoothingAmount_; }
    void setLineSmoothingAmount(float amount) override { lineSmoothingAmount_ = amount; }
    void setPressure(std::uint32_t pressure) override { pressure_ = pressure; }
    // Written by the touch recognizers of the registered views.
    QuillTouchBeganTimeStamps& touchBeganTimeStamps() { return *touchBeganTimeStamps_; }
    std::weak_ptr<QuillTouchBeganTimeStamps> sharedTouchBeganTimeStamps() const { return touchBeganTimeStamps_; }

    // The pen's tip and link.
    void quillStylusPressed() override;
    void quillStylusReleased() override;
    void quillStylusDisconnected() override;

    // The screen touches of the registered views.
    void touchesBegan(const pf::TouchSet& touches) override;
    [[gnu::hot]] void touchesMoved(const pf::TouchSet& touches) override;
    void touchesEnded(const pf::TouchSet& touches) override;
    void touchesCancelled(const pf::TouchSet& touches) override;

    // State, for the host and the tests.
    bool suggestToDisable() const { return suggestToDisable_; }
    bool stylusIsDown() const { return stylusIsDown_; }
    const std::shared_ptr<pf::Touch>& stylusTouch() const { return stylusTouch_; }
    const std::shared_ptr<QuillTouch>& currentStylusQuillTouch() const { return currentStylusQuillTouch_; }
    bool hasMomentsFor(const pf::Touch& touch) const { return touchToTouchMomentArray_.contains(touch.identifier()); }
    // The distance from the hand line that ranks candidates (smaller wins).
    float getDirectionalWeightForTouchMoment(const QuillTouchMoment& moment);
    double maxDistanceToReconnectTouchWithTemporalDynamic(bool temporalDynamic) const;

private:
    using Moments = std::vector<std::shared_ptr<const QuillTouchMoment>>;

    void setSuggestToDisable(bool suggest);
    void stylusPointSyncUp(double pressedStamp);
    void assignTouchAsStylusTouch(const std::shared_ptr<pf::Touch>& touch);
    void assignTouchAsNotStylusTouch(const std::shared_ptr<pf::Touch>& touch);
    void calculatePalmOrthAngle();
    void playBackCachedStylusTouchesInMomentArray();
    // True for a touch's first moment. One first met after it began (it was down when
    // rejection came on) is then classified as any other, or its moments would stay for good.
    bool addTouchMomentForTouch(const std::shared_ptr<pf::Touch>& touch, bool addEndMoment);
    void removeAllTouchMomentsForTouch(const pf::Touch* touch);
    void classifyTouchAfterTimeout(const std::shared_ptr<pf::Touch>& touch);
    bool newTouchIsFarEnoughAwayFromStylusTouchToReject(const pf::Touch& touch) const;
    void updatePalmLocationForFinePointOffsetWithPalmTouches(const pf::TouchSet& touches);
    bool isThereANewStylusTouchContinuation(const std::shared_ptr<pf::Touch>& ending,
                                            const std::shared_ptr<QuillTouch>& endingQuillTouch);
    std::shared_ptr<pf::Touch> stylusTouchThatBeganNearTheSameTimeThatStylusTouchEnded(const pf::Touch& ending);
    void finishStroke(const std::shared_ptr<QuillTouch>& endingQuillTouch);
    void endCleanUp();
    void resetPalmTimer();
    void palmTimerFired();
    void removeBeginningTimeStampsForTouchesWithDelay(const pf::TouchSet& touches, double seconds);
    void passThrough(const pf::TouchSet& touches, void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&));
    void passThroughEnding(const pf::TouchSet& touches, void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&));
    // Ended or cancelled touches: the unclassified keep their last moment and an end marker.
    void recordEndings(const pf::TouchSet& touches);
    void send(void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&), const std::shared_ptr<QuillTouch>& touch);
    template <class F>
    void afterOnMain(double seconds, F body);

    QuillMotionManager& motion_;
    bool lineSmoothingEnabled_ = true;
    float lineSmoothingAmount_ = 0.8f;
    bool suggestToDisable_ = false;
    bool stylusIsDown_ = false;
    bool allowRetryOfStylusSync_ = false;
    bool palmRejectionIsEnabled_ = false;
    std::atomic<std::uint32_t> pressure_{0};
    std::shared_ptr<pf::Touch> stylusTouch_;
    std::weak_ptr<QuillPalmRejectionDelegate> delegate_;
    const std::shared_ptr<QuillTouchBeganTimeStamps> touchBeganTimeStamps_ = std::make_shared<QuillTouchBeganTimeStamps>();
    std::shared_ptr<pf::Timer> palmTimer_;
    // Ordered by identifier, that is by when the touches were made.
    std::map<std::uint64_t, Moments> touchToTouchMomentArray_;
    std::shared_ptr<QuillTouch> currentStylusQuillTouch_;
    std::shared_ptr<QuillTouch> previousStylusQuillTouch_;
    std::shared_ptr<pf::Touch> previousStylusTouch_;
    struct FloatPoint {
        float x = 0;
        float y = 0;
    };
    FloatPoint orthVect_;
    FloatPoint weightBasisPoint_;
    pf::Point lastLocationOfStylusTouch_{0, 0};

    // Reused on every event so the steady path allocates nothing.
    QuillTouchSet batch_;
    std::vector<std::shared_ptr<pf::Touch>> candidates_;
    std::vector<QuillTouchBeganTimeStamps::Live> liveTouches_;
};

}  // namespace quill

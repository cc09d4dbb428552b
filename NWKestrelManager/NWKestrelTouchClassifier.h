#pragma once
// The engine's touch classification: decides for every touch of a registered view whether it
// is a pen, a finger or a palm, by timing (a touch starting inside the window a pen's tip-down
// armed), geometry (the pen's last position and direction, and where palms were), contact size
// and elimination (an unclaimed touch becomes a finger after a short delay), and ties a pen's
// tip-down and tip-up reports to the touches.
//
// Threads: touches arrive on the main thread, tip states on the engine's queue. One lock
// guards every piece of classification state on every path; delayed work runs as blocks on
// the main queue and takes the lock again. Delegate messages leave through the fan-out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "NWKestrelManager/NWArmedRectangle.h"
#include "NWKestrelManager/NWKestrelEvent.h"
#include "NWKestrelManager/NWKestrelMulticastDelegate.h"
#include "NWKestrelManager/NWKestrelPen.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Touch.h"

namespace kestrel {

// What the classification needs from the engine around it.
class NWTouchClassifierHost {
public:
    virtual ~NWTouchClassifierHost() = default;
    virtual std::vector<std::shared_ptr<NWKestrelPen>> activePens() const = 0;
    virtual void setEnableAppGesturesForAllViews(bool enable) = 0;
    virtual void checkAndEnableAppGesturesForAllViews() = 0;
    // The pen's tip went up on the screen: tell the pen (and the bridge when it runs).
    virtual void sendTipUpMessageToPen(const std::shared_ptr<NWKestrelPen>& pen) = 0;
};

class NWKestrelTouchClassifier final : public std::enable_shared_from_this<NWKestrelTouchClassifier> {
    struct Key {};

public:
    struct Environment {
        std::weak_ptr<NWKestrelMulticastDelegate> delegate;  // the engine's owner's
        std::weak_ptr<NWKestrelManager> kestrelManager;
        std::weak_ptr<NWTouchClassifierHost> host;
        std::shared_ptr<pf::DispatchQueue> mainQueue = pf::DispatchQueue::main();
        int systemMajorVersion = 8;  // 6 on: the longer finger delay and the table's windows; 8 on: contact sizes
    };

    static constexpr double kEvaluationDelay = 0.065;
    static constexpr double kFingerDelay = 0.105;
    static constexpr double kFingerDelayBeforeSix = 0.085;
    static constexpr double kFollowUpDelay = 0.110;
    static constexpr double kGestureReenableDelay = 4.0;
    static constexpr double kMinimumStrokeDuration = 0.15;
    static constexpr double kPreWindowBeforeSix = 0.085;
    static constexpr double kPreWindowBridge = 0.2;
    static constexpr double kPostWindow = 4.5;
    static constexpr float kNearFinger = 100;
    static constexpr float kLookAhead = 1000;
    static constexpr float kInitialBestDistance = 10000000;

    static std::shared_ptr<NWKestrelTouchClassifier> create(Environment environment);
    NWKestrelTouchClassifier(Key, Environment environment);

    // From now on no delegate hears of touches (the engine is going away). Any thread.
    void silence() { silenced_ = true; }

    // --- what the host asks ---
    std::shared_ptr<NWKestrelEvent> kestrelEventForTouch(const std::shared_ptr<pf::Touch>& touch) const;
    // The same, after `update` has run on the event under the classification lock.
    std::shared_ptr<NWKestrelEvent> kestrelEventForTouch(const std::shared_ptr<pf::Touch>& touch,
                                                         const std::function<void(NWKestrelEvent&)>& update) const;
    int penTypeForTouch(const std::shared_ptr<pf::Touch>& touch) const;
    float pressureForTouch(const std::shared_ptr<pf::Touch>& touch) const;

    // --- main thread ---
    void processTouches(const pf::TouchSet& touches, const pf::Event& event);
    void evaluateRecentTouches();
    // Any thread: a re-enabling check that is still to come is dropped; the host's own choice
    // about its gestures outranks it.
    void cancelGestureEnableCheck();

    // --- pen side (engine queue) ---
    // 1 is tip down, anything else tip up.
    void processTipState(std::uint8_t state, const std::shared_ptr<NWKestrelPen>& pen);
    // --- pen side (main thread): the bridge pen, the same states ---
    void processBridgeTipState(std::uint8_t state, const std::shared_ptr<NWKestrelPen>& pen);
    void changePenTypesToFingerTypesIfAllPenTipsAreUp();
    // The pen disconnected: no touch or window refers to it any more.
    void forgetPen(const std::shared_ptr<NWKestrelPen>& pen);

    bool touchesRequireDelayedEvaluation() const;
    std::size_t armedRectangleCount() const;
    std::size_t palmArmedRectangleCount() const;

    // --- geometry; an exact 0 distance is reported as 0.0001 ---
    static float distanceBetween(pf::Point a, pf::Point b);
    static float squaredDistanceBetween(pf::Point a, pf::Point b);

private:
    using Event = std::shared_ptr<NWKestrelEvent>;
    using Pen = std::shared_ptr<NWKestrelPen>;

    Event eventFor(const pf::Touch* touch) const;
    std::vector<Event> events() const;
    void removeTouch(const pf::Touch* touch);
    void touchEnded(const std::shared_ptr<pf::Touch>& touch, const Event& event);
    void touchCancelled(const std::shared_ptr<pf::Touch>& touch, const Event& event, const pf::Event& uiEvent);
    void touchActive(const std::shared_ptr<pf::Touch>& touch, const pf::TouchSet& touches,
                     std::pair<Event, float>& candidate);
    void bindToPen(const Event& event, const Pen& pen);
    void reclassifyAsFinger(const Event& event);
    void matchTipDown(const NWArmedRectangle& armed);
    void followUp(const Pen& pen, double pre);
    struct TipDownPath {
        double pre = 0;
        bool followUp = true;
        bool reportPen = true;
    };
    void tipDown(const Pen& pen, const TipDownPath& path);
    void tipUp(const Pen& pen, bool reportPen);
    double preWindowFor(const NWKestrelPen& pen) const;
    void scheduleEvaluation();
    void updatePenDirectionVectorEndedPenEvent(const Event& event);
    void addPalmArmedRectangleForTouch(const std::shared_ptr<pf::Touch>& touch, double size, double duration);
    bool palmInferredFromPreviousTouchesForTouch(const pf::Touch& touch);
    static bool penInferredFromPreviousTouchesForTouch(const pf::Touch& touch, const NWArmedRectangle& armed);
    bool palmInferredFromSizeForTouch(const pf::Touch& touch) const;
    bool largePalmInferredFromSizeForTouch(const pf::Touch& touch) const;
    static pf::Point predictedLocation(const Pen& pen);
    void post(NWKestrelMessage message) const;
    void sendTouchType(const Event& event, const Pen& pen) const;
    void setEnableAppGestures(bool enable) const;

    Environment environment_;
    std::atomic<bool> silenced_{false};
    mutable std::recursive_mutex mutex_;  // everything below
    struct ActiveTouch {
        std::shared_ptr<pf::Touch> touch;
        Event event;
        // Window location as of the last delivery: tip-downs on the engine queue read this, since
        // the touch itself belongs to the main thread.
        pf::Point location;
    };
    std::vector<ActiveTouch> activeTouches_;  // in the order they began
    std::vector<NWArmedRectangle> armedRectangles_;
    std::vector<NWArmedRectangle> palmArmedRectangles_;
    bool palmArmedRectanglesActivated_ = true;
    bool touchesRequireDelayedEvaluation_ = false;
    std::uint64_t gestureCheckGeneration_ = 0;  // a scheduled re-enabling check runs only if unchanged
};

} // namespace kestrel

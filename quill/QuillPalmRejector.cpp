/*
 * Works out which screen touch belongs to the pen and passes only that one to the host.
 * Unclassified touches collect moments; a tip press schedules stylusPointSyncUp, which picks the
 * touch with the lowest weight and replays its moments, after which moves go out live. Losing
 * candidates are marked as not the stylus, and their positions are posted as the palm location.
 * While stylusTouch_ is set no other touch can be paired, so the paths that end a stroke must
 * reset it. With rejection off, whole batches go straight to the host.
 */
#include "quill/QuillPalmRejector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "quill/ConversionHelper.h"
#include "quill/QuillOffsetHelper.h"
#include "quill/QuillPenFacts.h"
#include "quill/QuillPressToDisconnectGestureRecognizer.h"
#include "quill/QuillScreenFacts.h"
#include "quill/QuillTouch.h"
#include "quill/QuillTouchGestureRecognizer.h"
#include "quill/QuillTouchIdentification.h"

namespace quill {

namespace {

bool hasEnded(const pf::Touch& touch) {
    return touch.phase() == pf::TouchPhase::Ended || touch.phase() == pf::TouchPhase::Cancelled;
}

pf::Point windowPosition(const pf::Touch& touch) { return touch.locationInView(static_cast<const pf::View*>(nullptr)); }

// Coordinates are rounded to float before the subtraction, so distances carry single-precision
// rounding when they are compared with the reconnect limits.
double distanceBetween(pf::Point a, pf::Point b) {
    const auto ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    const auto bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
    return std::hypot(static_cast<double>(ax) - bx, static_cast<double>(ay) - by);
}

bool contains(const pf::TouchSet& touches, const pf::Touch* touch) {
    return std::any_of(touches.begin(), touches.end(), [touch](const auto& t) { return t.get() == touch; });
}

}  // namespace

std::shared_ptr<QuillPalmRejector> QuillPalmRejector::sharedInstance() {
    static const std::shared_ptr<QuillPalmRejector> shared = create();
    return shared;
}

std::shared_ptr<QuillPalmRejector> QuillPalmRejector::create(QuillMotionManager& motion) {
    return std::make_shared<QuillPalmRejector>(Key{}, motion);
}

QuillPalmRejector::QuillPalmRejector(Key, QuillMotionManager& motion) : motion_(motion) {}

// Gives the facade this rejector and two recognizer factories. The touch recognizer is built over
// the shared table of touch-began times. The factories do not capture the rejector, and
// shared_from_this needs an instance made through create().
QuillTouchPipeline QuillPalmRejector::touchPipeline() {
    QuillTouchPipeline pipeline;
    pipeline.rejector = shared_from_this();
    pipeline.makeTouchGestureRecognizer = [table = sharedTouchBeganTimeStamps()](
                                              std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate) {
        auto recognizer = std::make_shared<QuillTouchGestureRecognizer>(table);
        recognizer->setTouchDelegate(std::move(delegate));
        return std::static_pointer_cast<QuillPenTouchRecognizer>(recognizer);
    };
    pipeline.makePressToDisconnectGestureRecognizer =
        [](std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> delegate) {
            auto recognizer = std::make_shared<QuillPressToDisconnectGestureRecognizer>();
            recognizer->setDisconnectDelegate(std::move(delegate));
            return std::static_pointer_cast<QuillPressRecognizer>(recognizer);
        };
    return pipeline;
}

QuillPalmRejector::~QuillPalmRejector() {
    if (palmTimer_) palmTimer_->invalidate();
}

// The scheduled call does not keep the rejector alive. State may change during the delay, so
// bodies passed here check it again when they run instead of relying on what held when they were
// scheduled.
template <class F>
void QuillPalmRejector::afterOnMain(double seconds, F body) {
    // The main loop's own delayed calls: they fire in deadline order, inline as a manual clock
    // passes their time, so a stroke's steps keep their order.
    pf::RunLoop::main().performAfter(seconds, weak_from_this(), "QuillPalmRejector",
                                     [this, body = std::move(body)]() mutable { body(*this); });
}

// The host hears of changes only, so callers may repeat a value freely. The new state is stored
// even when there is no delegate to tell.
void QuillPalmRejector::setSuggestToDisable(bool suggest) {
    if (suggest == suggestToDisable_) return;
    suggestToDisable_ = suggest;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (suggest) {
        delegate->quillSuggestsToDisableGestures();
    } else {
        delegate->quillSuggestsToEnableGestures();
    }
}

void QuillPalmRejector::send(void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&),
                             const std::shared_ptr<QuillTouch>& touch) {
    auto delegate = delegate_.lock();
    if (!delegate || !touch) return;
    // batch_ is a member reused for each message, so its storage is kept between sends; it also
    // holds the last touch until the next batch replaces it.
    batch_.clear();
    batch_.push_back(touch);
    ((*delegate).*message)(batch_);
}

// --- The pen's tip

void QuillPalmRejector::quillStylusPressed() {
    // The stamp is taken now, not when the delayed pairing runs, because pairing compares each
    // touch's beginning with the moment of the press. With rejection on, stylusIsDown_ is set only
    // once a touch has been paired.
    const double stamp = pf::Clock::uptime();
    allowRetryOfStylusSync_ = true;
    if (palmRejectionIsEnabled_) {
        afterOnMain(kSyncDelay, [stamp](QuillPalmRejector& self) { self.stylusPointSyncUp(stamp); });
    } else {
        stylusIsDown_ = true;
        setSuggestToDisable(true);
    }
}

void QuillPalmRejector::quillStylusReleased() {
    // Stops a retry that has not been scheduled yet. A first pairing already scheduled still runs,
    // so a quick tap whose tip is up again can be paired. With rejection on, the gesture
    // suggestion stays until the palm timer fires.
    allowRetryOfStylusSync_ = false;
    stylusIsDown_ = false;
    if (!palmRejectionIsEnabled_) setSuggestToDisable(false);
}

void QuillPalmRejector::quillStylusDisconnected() {
    allowRetryOfStylusSync_ = false;
    // The stroke's touch now ends unseen (the view's recognizers go with the pen), so it is let
    // go here for the next pen's stroke to pair. The host is not told: its stroke lasts until
    // its own touch ends.
    if (stylusTouch_) {
        removeAllTouchMomentsForTouch(stylusTouch_.get());
        // Nor will its end uncache its pen touch, which holds it.
        QuillTouch::unCacheQuillTouchForUITouchAfterDelay(*stylusTouch_, QuillTouch::kUncacheDelay);
        stylusTouch_.reset();
        currentStylusQuillTouch_.reset();
    }
    if (stylusIsDown_) {
        stylusIsDown_ = false;
        setSuggestToDisable(false);
    }
}

// --- Pairing

void QuillPalmRejector::stylusPointSyncUp(double pressedStamp) {
    // Finds the pen's touch for one press. If a touch is already paired there is nothing to do,
    // which also makes overlapping presses and retries harmless.
    if (stylusTouch_) return;
    float limit = kStartingWeight;
    // The candidates are copied out first because rejecting one erases its entry from the map,
    // which would break a loop running over the map itself.
    candidates_.clear();
    for (const auto& [identifier, moments] : touchToTouchMomentArray_) candidates_.push_back(moments.front()->touch());
    for (const auto& touch : candidates_) {
        const auto found = touchToTouchMomentArray_.find(touch->identifier());
        if (found == touchToTouchMomentArray_.end()) continue;  // dropped by an earlier candidate's turn
        const double began = touchBeganTimeStamps_->beganAt(*touch).value_or(0.0);
        // A touch outside the window is skipped, not rejected: it stays unclassified and may still
        // fit another press. A touch with no recorded beginning counts as 0, normally far before
        // the window.
        if (!(pressedStamp - kWindowBeforePress < began && began < pressedStamp + kWindowAfterPress)) continue;
        if (QuillTouchIdentification::of(*touch) == QuillTouchIsNotStylus) continue;
        const float weight = getDirectionalWeightForTouchMoment(*found->second.front());
        // The lowest weight wins and a tie keeps the earlier candidate. With weights 40, 25 and
        // 30, all under the starting limit, the first is taken, the second displaces it and marks
        // it as not the stylus, and the third is rejected.
        if (weight < limit) {
            if (stylusTouch_) assignTouchAsNotStylusTouch(stylusTouch_);
            assignTouchAsStylusTouch(touch);
            limit = weight;
        } else {
            assignTouchAsNotStylusTouch(touch);
        }
    }
    candidates_.clear();

    if (stylusTouch_) {
        // A touch that has already ended is still replayed below, but it gives no reason to turn
        // the host's gestures off.
        if (!hasEnded(*stylusTouch_)) setSuggestToDisable(true);
        playBackCachedStylusTouchesInMomentArray();
        // Must follow the replay, which reads these moments. If the replay included the stroke's
        // end, endCleanUp has already cleared stylusTouch_ and this call does nothing.
        removeAllTouchMomentsForTouch(stylusTouch_.get());
    } else if (allowRetryOfStylusSync_) {
        // Cleared before scheduling, so a press is retried once at most. The retry keeps the
        // original stamp, and so the same time window.
        allowRetryOfStylusSync_ = false;
        afterOnMain(kRetryDelay, [pressedStamp](QuillPalmRejector& self) { self.stylusPointSyncUp(pressedStamp); });
    }
}

void QuillPalmRejector::assignTouchAsStylusTouch(const std::shared_ptr<pf::Touch>& touch) {
    stylusTouch_ = touch;
    QuillTouchIdentification::set(touch, QuillTouchIsStylus);
    currentStylusQuillTouch_ = QuillTouch::quillTouchFor(touch, lineSmoothingEnabled_, lineSmoothingAmount_);
    stylusIsDown_ = true;
    // Taken out of the table so that the bridge search, which reads the live touches from it, does
    // not offer the pen's own touch as a continuation.
    touchBeganTimeStamps_->remove(*touch);
}

// The decision lasts while the touch keeps this mark: addTouchMomentForTouch stores nothing more
// for it and stylusPointSyncUp passes over it.
void QuillPalmRejector::assignTouchAsNotStylusTouch(const std::shared_ptr<pf::Touch>& touch) {
    QuillTouchIdentification::set(touch, QuillTouchIsNotStylus);
    removeAllTouchMomentsForTouch(touch.get());
    touchBeganTimeStamps_->remove(*touch);
}

// Sets the hand line for the writing style. Both members are points on that line, in spite of the
// name orthVect_. With d = 1000, style 1 runs from (0, 1000) to (0, 0), the left edge, so the
// leftmost touch weighs least; style 4 runs along x = 1000 instead.
void QuillPalmRejector::calculatePalmOrthAngle() {
    const pf::Size portrait = QuillScreenFacts::windowSizeInPortrait();
    const auto d = static_cast<float>(std::max(portrait.width, portrait.height));
    switch (QuillPenFacts::current().writingStyle()) {
    case 0: weightBasisPoint_ = {0, 0}, orthVect_ = {d, -d}; break;
    case 1: weightBasisPoint_ = {0, d}, orthVect_ = {0, 0}; break;
    case 2: weightBasisPoint_ = {0, d}, orthVect_ = {d, 2 * d}; break;
    case 3: weightBasisPoint_ = {0, -d}, orthVect_ = {d, 0}; break;
    case 4: weightBasisPoint_ = {d, 0}, orthVect_ = {d, d}; break;
    case 5: weightBasisPoint_ = {2 * d, 0}, orthVect_ = {d, d}; break;
    default: break;  // an unknown style keeps the last hand line
    }
}

// The weight is the touch's distance from the hand line. For style 1 with d = 1000, a converted
// point at x = 200 gives n = -200000, and 200000 / 1000 = 200. The line's two points must differ,
// or the division is by zero.
float QuillPalmRejector::getDirectionalWeightForTouchMoment(const QuillTouchMoment& moment) {
    calculatePalmOrthAngle();
    // The accelerometer override, when the motion manager calls for one, takes the place of the
    // plain screen orientation.
    const long to = motion_.calculateAccelerometerOverrideOrientation() ? motion_.accelerometerOverrideScreenOrientation()
                                                                        : motion_.screenOrientation();
    const pf::Point converted = ConversionHelper::convertPoint(moment.point(), to, QuillScreenFacts::statusBarOrientation(),
                                                               QuillScreenFacts::windowSizeInPortrait());
    const auto px = static_cast<float>(converted.x), py = static_cast<float>(converted.y);
    const FloatPoint b = weightBasisPoint_, v = orthVect_;
    const float n = (v.y - b.y) * px - (v.x - b.x) * py + v.x * b.y - b.x * v.y;
    const float whole = static_cast<float>(std::abs(static_cast<long>(n)));
    return whole / std::sqrt((v.x - b.x) * (v.x - b.x) + (v.y - b.y) * (v.y - b.y));
}

// Sends the host what the touch did before it was recognised as the pen's: the first moment as a
// beginning, later ones as moves. Each moment's pressure, time and position are loaded into the
// one pen touch before it is sent.
void QuillPalmRejector::playBackCachedStylusTouchesInMomentArray() {
    const auto found = touchToTouchMomentArray_.find(stylusTouch_->identifier());
    if (found == touchToTouchMomentArray_.end()) return;
    // A copy, because a host callback may lead to the map entry being erased during the loop. The
    // check for a missing pen touch below covers the same case.
    const Moments moments = found->second;
    currentStylusQuillTouch_->resetCorrectors();
    std::vector<double> seen;
    bool first = true;
    bool ended = false;
    for (const auto& moment : moments) {
        if (moment->isTouchEnd()) {
            ended = true;
            continue;
        }
        if (!currentStylusQuillTouch_) continue;
        currentStylusQuillTouch_->setPressure(moment->pressure());
        currentStylusQuillTouch_->setTimestamp(moment->timestamp());
        currentStylusQuillTouch_->setQuillWindowPosition(moment->point());
        // A moment whose time was already replayed is not sent again: times 1.00, 1.01, 1.01 and
        // 1.02 give one beginning and two moves.
        if (std::find(seen.begin(), seen.end(), currentStylusQuillTouch_->timestamp()) != seen.end()) continue;
        seen.push_back(currentStylusQuillTouch_->timestamp());
        send(first ? &QuillPalmRejectionDelegate::quillStylusTouchBegan : &QuillPalmRejectionDelegate::quillStylusTouchMoved,
             currentStylusQuillTouch_);
        first = false;
    }
    // The touch ended before it was paired, so the whole stroke is delivered here and closed at
    // once. Otherwise touchesMoved carries on from the last replayed moment.
    if (ended) {
        send(&QuillPalmRejectionDelegate::quillStylusTouchEnded, currentStylusQuillTouch_);
        endCleanUp();
    }
}

// --- Moments

bool QuillPalmRejector::addTouchMomentForTouch(const std::shared_ptr<pf::Touch>& touch, bool addEndMoment) {
    // Returns true only for the touch's first stored moment, which callers use to start its
    // classification time-out. A touch that is already classified stores nothing and gives false.
    if (QuillTouchIdentification::of(*touch) != QuillTouchUnclassified) return false;
    const auto [at, first] = touchToTouchMomentArray_.try_emplace(touch->identifier());
    Moments& moments = at->second;
    moments.push_back(std::make_shared<const QuillTouchMoment>(touch, windowPosition(*touch), pressure_.load(),
                                                               touch->timestamp()));
    // The end marker always follows a real moment, so the front of a list can be asked for its
    // touch and position.
    if (addEndMoment) moments.push_back(QuillTouchMoment::touchEnd());
    return first;
}

void QuillPalmRejector::removeAllTouchMomentsForTouch(const pf::Touch* touch) {
    if (touch) touchToTouchMomentArray_.erase(touch->identifier());
}

void QuillPalmRejector::classifyTouchAfterTimeout(const std::shared_ptr<pf::Touch>& touch) {
    if (QuillTouchIdentification::of(*touch) != QuillTouchUnclassified) return;
    // The weak reference lets the touch go during the wait. Its class is checked again afterwards
    // because pairing may have settled it by then.
    afterOnMain(kClassifyTimeout, [weak = std::weak_ptr<pf::Touch>(touch)](QuillPalmRejector& self) {
        auto alive = weak.lock();
        if (alive && QuillTouchIdentification::of(*alive) == QuillTouchUnclassified) self.assignTouchAsNotStylusTouch(alive);
    });
}

// Only the search for a continuation passes true, so models 3 and 6 get their own reach there,
// while the rejection of new touches uses the common distance.
double QuillPalmRejector::maxDistanceToReconnectTouchWithTemporalDynamic(bool temporalDynamic) const {
    if (!temporalDynamic) return kReconnectDistance;
    const std::uint32_t model = QuillPenFacts::current().stylusModel();
    return model == 3 || model == 6 ? kScriptPenReconnectDistance : kReconnectDistance;
}

bool QuillPalmRejector::newTouchIsFarEnoughAwayFromStylusTouchToReject(const pf::Touch& touch) const {
    if (!stylusTouch_) return false;
    return distanceBetween(lastLocationOfStylusTouch_, windowPosition(touch)) >
           maxDistanceToReconnectTouchWithTemporalDynamic(false);
}

// --- Touches

void QuillPalmRejector::passThrough(const pf::TouchSet& touches,
                                    void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&)) {
    // No classification takes place here: each touch of the batch gets a pen touch with the
    // current pressure, and the host receives them all in one message.
    batch_.clear();
    for (const auto& touch : touches) {
        auto quillTouch = QuillTouch::quillTouchFor(touch, lineSmoothingEnabled_, lineSmoothingAmount_);
        quillTouch->syncToTouchWithPressure(pressure_, *touch);
        batch_.push_back(std::move(quillTouch));
    }
    if (auto delegate = delegate_.lock()) ((*delegate).*message)(batch_);
}

void QuillPalmRejector::passThroughEnding(const pf::TouchSet& touches,
                                          void (QuillPalmRejectionDelegate::*message)(const QuillTouchSet&)) {
    // The host is told first, while the pen touches are still cached; the bookkeeping below then
    // lets them go.
    passThrough(touches, message);
    // A pen stroke that rejection was turned off under (the pen was lost) ends with its touch.
    // Left standing, it would keep every later stroke from pairing.
    if (stylusTouch_ && contains(touches, stylusTouch_.get())) {
        removeAllTouchMomentsForTouch(stylusTouch_.get());
        stylusTouch_.reset();
        currentStylusQuillTouch_.reset();
    }
    for (const auto& touch : touches) {
        QuillTouch::unCacheQuillTouchForUITouchAfterDelay(*touch, QuillTouch::kUncacheDelay);
        touchBeganTimeStamps_->remove(*touch);
    }
}

// A touch that ends unclassified keeps its moments plus an end marker, so a short tap can still be
// paired when the press is handled after the touch has gone.
void QuillPalmRejector::recordEndings(const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        if (touch != stylusTouch_ && addTouchMomentForTouch(touch, true)) classifyTouchAfterTimeout(touch);
        QuillTouch::unCacheQuillTouchForUITouchAfterDelay(*touch, QuillTouch::kUncacheDelay);
    }
}

void QuillPalmRejector::touchesBegan(const pf::TouchSet& touches) {
    if (!palmRejectionIsEnabled_) {
        passThrough(touches, &QuillPalmRejectionDelegate::quillStylusTouchBegan);
        return;
    }
    if (stylusTouch_) {
        for (const auto& touch : touches) {
            if (touch == stylusTouch_) continue;
            // During a stroke a touch far from the pen's last position is rejected straight away.
            // A near one is left open, since it may be the same stroke picked up again after the
            // screen lost it.
            if (newTouchIsFarEnoughAwayFromStylusTouchToReject(*touch)) {
                assignTouchAsNotStylusTouch(touch);
            } else {
                QuillTouchIdentification::set(touch, QuillTouchUnclassified);
            }
        }
    }
    // Touches rejected above pass through this loop without effect, as both calls ignore a
    // classified touch.
    for (const auto& touch : touches) {
        classifyTouchAfterTimeout(touch);
        if (!hasEnded(*touch) && touch != stylusTouch_) addTouchMomentForTouch(touch, false);
    }
}

void QuillPalmRejector::touchesMoved(const pf::TouchSet& touches) {
    if (!palmRejectionIsEnabled_) {
        passThrough(touches, &QuillPalmRejectionDelegate::quillStylusTouchMoved);
        return;
    }
    if (stylusTouch_ && currentStylusQuillTouch_) {
        if (contains(touches, stylusTouch_.get())) {
            currentStylusQuillTouch_->syncToTouchWithPressure(pressure_, *stylusTouch_);
            send(&QuillPalmRejectionDelegate::quillStylusTouchMoved, currentStylusQuillTouch_);
        }
        updatePalmLocationForFinePointOffsetWithPalmTouches(touches);
    }
    for (const auto& touch : touches) {
        if (hasEnded(*touch)) continue;
        if (touch == stylusTouch_) {
            // This position is what later touches are measured against, both for rejecting them
            // and for bridging a broken stroke.
            lastLocationOfStylusTouch_ = windowPosition(*touch);
        } else if (addTouchMomentForTouch(touch, false)) {
            // Touches seen for the first time in a move get their time-out here; the others
            // already have one running.
            classifyTouchAfterTimeout(touch);
        }
    }
}

// Posts the mean position of the rejected touches in this batch: palms at (100, 400) and (140,
// 440) give (120, 420). Without such touches nothing is posted, so the last report is left to
// expire at its receiver.
void QuillPalmRejector::updatePalmLocationForFinePointOffsetWithPalmTouches(const pf::TouchSet& touches) {
    if (!stylusTouch_) return;
    float sumX = 0, sumY = 0;
    int count = 0;
    for (const auto& touch : touches) {
        if (QuillTouchIdentification::of(*touch) != QuillTouchIsNotStylus || hasEnded(*touch)) continue;
        const pf::Point p = windowPosition(*touch);
        sumX += static_cast<float>(p.x);
        sumY += static_cast<float>(p.y);
        ++count;
    }
    if (count == 0) return;
    pf::NotificationCenter::defaultCenter().post(
        kQuillPalmLocationNotification, this,
        pf::Dictionary{{kQuillPalmLocationKey, pf::Array{static_cast<double>(sumX / static_cast<float>(count)),
                                                         static_cast<double>(sumY / static_cast<float>(count))}}});
}

void QuillPalmRejector::touchesEnded(const pf::TouchSet& touches) {
    if (!palmRejectionIsEnabled_) {
        passThroughEnding(touches, &QuillPalmRejectionDelegate::quillStylusTouchEnded);
        return;
    }
    if (stylusTouch_ && currentStylusQuillTouch_ && stylusTouch_->phase() == pf::TouchPhase::Ended) {
        const std::shared_ptr<pf::Touch> ending = stylusTouch_;
        const std::shared_ptr<QuillTouch> endingQuillTouch = currentStylusQuillTouch_;
        endingQuillTouch->syncToTouchWithPressure(pressure_, *ending);
        // If the tip is still down, the screen has lost the touch in mid-stroke, so a continuation
        // is looked for now and once more after a short delay. With the tip up the stroke ends
        // immediately.
        if (stylusIsDown_) {
            if (!isThereANewStylusTouchContinuation(ending, endingQuillTouch)) {
                // Holding the ended touch by shared pointer keeps its address from being reused,
                // so the identity check inside stays reliable.
                afterOnMain(kContinuationDelay, [ending, endingQuillTouch](QuillPalmRejector& self) {
                    // Another touch's end may have found the same ended pen touch meanwhile:
                    // the stroke ends, or is bridged, once.
                    if (self.stylusTouch_ != ending) return;
                    if (!self.isThereANewStylusTouchContinuation(ending, endingQuillTouch)) self.finishStroke(endingQuillTouch);
                });
            }
        } else {
            finishStroke(endingQuillTouch);
        }
    }
    // finishStroke may have cleared stylusTouch_ by now, but the ended pen touch is still marked
    // as the stylus, so no moment is stored for it.
    recordEndings(touches);
    // Kept until a tip-down that came just before the touch ended has had its chance to pair.
    removeBeginningTimeStampsForTouchesWithDelay(touches, kRemoveBeginTimesDelay);
}

void QuillPalmRejector::touchesCancelled(const pf::TouchSet& touches) {
    removeBeginningTimeStampsForTouchesWithDelay(touches, kRemoveBeginTimesDelay);
    if (!palmRejectionIsEnabled_) {
        passThroughEnding(touches, &QuillPalmRejectionDelegate::quillStylusTouchCancelled);
        return;
    }
    // A cancelled stroke is never bridged and does not wait for the palm timer: the host gets the
    // cancellation, and its gestures are suggested again at once.
    if (stylusTouch_ && stylusTouch_->phase() == pf::TouchPhase::Cancelled) {
        if (currentStylusQuillTouch_) {
            currentStylusQuillTouch_->syncToTouchWithPressure(pressure_, *stylusTouch_);
            send(&QuillPalmRejectionDelegate::quillStylusTouchCancelled, currentStylusQuillTouch_);
        }
        stylusTouch_.reset();
        currentStylusQuillTouch_.reset();
        stylusIsDown_ = false;
        setSuggestToDisable(false);
    }
    recordEndings(touches);
}

void QuillPalmRejector::removeBeginningTimeStampsForTouchesWithDelay(const pf::TouchSet& touches, double seconds) {
    for (const auto& touch : touches) {
        // Only the identifier is captured, so the pending call does not keep the touch alive.
        afterOnMain(seconds, [identifier = touch->identifier()](QuillPalmRejector& self) {
            self.touchBeganTimeStamps_->removeIdentifier(identifier);
        });
    }
}

// --- The end of a stroke and the bridge

void QuillPalmRejector::finishStroke(const std::shared_ptr<QuillTouch>& endingQuillTouch) {
    send(&QuillPalmRejectionDelegate::quillStylusTouchEnded, endingQuillTouch);
    endCleanUp();
}

// Tries to carry the stroke over to a new screen touch and returns false, changing nothing in the
// stroke, when none fits. On success the host sees a move, not an end and a new beginning, and a
// notification names both touches for those who track them by identifier.
bool QuillPalmRejector::isThereANewStylusTouchContinuation(const std::shared_ptr<pf::Touch>& ending,
                                                           const std::shared_ptr<QuillTouch>& endingQuillTouch) {
    const std::shared_ptr<pf::Touch> next = stylusTouchThatBeganNearTheSameTimeThatStylusTouchEnded(*ending);
    if (!next) return false;
    // Done while stylusTouch_ is still the ending touch, as assignTouchAsStylusTouch replaces it.
    removeAllTouchMomentsForTouch(stylusTouch_.get());
    endingQuillTouch->setEmbeddedUITouch(next);
    assignTouchAsStylusTouch(next);
    currentStylusQuillTouch_->syncToTouchWithPressure(pressure_, *next);
    send(&QuillPalmRejectionDelegate::quillStylusTouchMoved, currentStylusQuillTouch_);
    pf::NotificationCenter::defaultCenter().post(
        kQuillRecommendsBridgingNotification, this,
        pf::Dictionary{{kQuillPreviousTouchToBridgeFromKey, static_cast<std::int64_t>(ending->identifier())},
                       {kQuillNewTouchToBridgeToKey, static_cast<std::int64_t>(next->identifier())}});
    return true;
}

std::shared_ptr<pf::Touch> QuillPalmRejector::stylusTouchThatBeganNearTheSameTimeThatStylusTouchEnded(
    const pf::Touch& ending) {
    touchBeganTimeStamps_->liveTouches(liveTouches_);
    const double reach = maxDistanceToReconnectTouchWithTemporalDynamic(true);
    std::shared_ptr<pf::Touch> kept;
    double keptDistance = 0;
    for (const auto& [touch, beganAt] : liveTouches_) {
        if (touch.get() == &ending || hasEnded(*touch)) continue;
        // The new touch may have begun shortly before or after the old one ended, so the gap is
        // taken without its sign.
        if (!(std::fabs(beganAt - ending.timestamp()) < kBridgeWindow)) continue;
        const double distance = distanceBetween(lastLocationOfStylusTouch_, windowPosition(*touch));
        if (!(distance < reach)) continue;
        // The nearest touch wins: of two within reach at distances 12 and 8, the one at 8 is kept.
        // At equal distances the later in the list replaces the earlier.
        if (!kept || distance <= keptDistance) {
            kept = touch;
            keptDistance = distance;
        }
    }
    // Emptied so that the member list does not hold touches alive between searches.
    liveTouches_.clear();
    return kept;
}

// Moments are erased first, since that needs stylusTouch_. Clearing it lets the next press pair,
// and the timer, not this method, gives the gestures back, so they stay off through the short gaps
// between strokes.
void QuillPalmRejector::endCleanUp() {
    removeAllTouchMomentsForTouch(stylusTouch_.get());
    previousStylusTouch_ = stylusTouch_;
    previousStylusQuillTouch_ = currentStylusQuillTouch_;
    stylusTouch_.reset();
    currentStylusQuillTouch_.reset();
    resetPalmTimer();
}

void QuillPalmRejector::resetPalmTimer() {
    const double delay = QuillPenFacts::current().suggestionToEnableGesturesDelay();
    if (palmTimer_ && palmTimer_->isValid()) {
        // A running timer is moved, not doubled: with a delay of 1 s, strokes ending at 10.0 and
        // 10.4 give one firing at 11.4.
        palmTimer_->setFireDate(pf::Clock::uptime() + delay);
        return;
    }
    palmTimer_ = pf::Timer::scheduled(
        delay, false,
        [weak = weak_from_this()](pf::Timer&) {
            if (auto self = weak.lock()) self->palmTimerFired();
        },
        {}, pf::RunLoop::main());
}

void QuillPalmRejector::palmTimerFired() {
    // A new stroke is under way, so the wait starts again and the gestures stay off.
    if (currentStylusQuillTouch_) {
        resetPalmTimer();
    } else {
        setSuggestToDisable(false);
    }
}

}  // namespace quill

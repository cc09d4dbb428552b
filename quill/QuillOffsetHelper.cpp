/*
 * Works out how far to shift a touch point to allow for the pen's lean. positionalOffsetForPoint()
 * first updates the writing angle, from the palm if one is known or else from the writing style,
 * then combines pen and device tilt into a length, and finally turns the result into the menu's
 * orientation. Both angles move at a limited rate, so the offset depends on earlier calls and the
 * time between them. Palm locations arrive by notification and expire through a timer.
 */
#include "quill/QuillOffsetHelper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "quill/ConversionHelper.h"
#include "quill/QuillAngle.h"
#include "quill/QuillWebBasedConfiguration.h"

namespace quill {

namespace {

constexpr double pi = std::numbers::pi;

// Moves by at most step and lands exactly on the target when it is within reach. The step must not
// be negative, or the value would move away from the target.
double stepTowards(double from, double to, double step) {
    if (std::fabs(to - from) <= step) return to;
    return to > from ? from + step : from - step;
}

}  // namespace

QuillOffsetHelper& QuillOffsetHelper::shared() {
    static const auto helper = [] {
        auto made = std::make_shared<QuillOffsetHelper>(
            QuillMotionManager::sharedInstance(),
            QuillWebBasedConfiguration::shared()->pointsPerInchForPlatform(pf::Device::current().machine()));
        // Must follow make_shared: weak_from_this() is still empty inside the constructor.
        made->startObservingPalmLocation();
        return made;
    }();
    return *helper;
}

// Later members are initialised from earlier ones, so the class must declare writingStyle_,
// writingAngle_ and lastWritingAngleUpdate_ ahead of those that read them. Starting at the fixed
// angle leaves the first update no distance to travel when there is no palm.
QuillOffsetHelper::QuillOffsetHelper(QuillMotionManager& motion, double pointsPerInch)
    : motion_(motion),
      pointsPerInch_(pointsPerInch),
      writingAngle_(fallbackFixedWritingAngle(writingStyle_)),
      previousWritingAngle_(writingAngle_),
      lastWritingAngleUpdate_(pf::Clock::timeIntervalSince1970()),
      lastStylusAngleUpdate_(lastWritingAngleUpdate_) {}

QuillOffsetHelper::~QuillOffsetHelper() {
    if (palmObserver_.id != 0) pf::NotificationCenter::defaultCenter().removeObserver(palmObserver_);
    if (palmTimer_) palmTimer_->invalidate();
}

void QuillOffsetHelper::startObservingPalmLocation() {
    palmObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        weak_from_this(), &QuillOffsetHelper::palmLocationReported, kQuillPalmLocationNotification);
}

std::optional<pf::Point> QuillOffsetHelper::palmLocation() const {
    // The origin stands for no palm, so a palm reported at exactly (0, 0) counts as absent.
    if (palm_.x == 0 && palm_.y == 0) return std::nullopt;
    return palm_;
}

void QuillOffsetHelper::palmLocationReported(const pf::Notification& notification) {
    const auto* pair = notification.userInfo[kQuillPalmLocationKey].asArray();
    // A missing or malformed pair leaves the origin in place and so clears the palm.
    pf::Point location{0, 0};
    if (pair && pair->size() == 2) {
        location = {static_cast<float>((*pair)[0].realValue()), static_cast<float>((*pair)[1].realValue())};
    }
    palm_ = location;
    // A cleared palm needs no expiry. Returning here also ends the round trip from
    // handlePalmLocationTimer(), whose own notification arrives at this method.
    if (!palmLocation()) return;
    // A new location restarts the lifetime; otherwise the older timer would clear the newer palm
    // too early.
    if (palmTimer_) palmTimer_->invalidate();
    // A weak reference, so a pending timer does not keep the helper alive.
    std::weak_ptr<QuillOffsetHelper> weak = weak_from_this();
    palmTimer_ = pf::Timer::scheduled(kPalmLocationLifetime, false, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->handlePalmLocationTimer();
    });
}

void QuillOffsetHelper::handlePalmLocationTimer() {
    // Clears by posting rather than by setting palm_, so other observers of the notification hear
    // of it too.
    pf::NotificationCenter::defaultCenter().post(kQuillPalmLocationNotification, nullptr,
                                                 pf::Dictionary{{kQuillPalmLocationKey, pf::Array{0.0, 0.0}}});
}

double QuillOffsetHelper::fallbackFixedWritingAngle(unsigned long writingStyle) {
    static constexpr double kDegrees[] = {-78, -45, -12, -102, -135, -168};
    // A style past the table gives 0 rather than an error; style 1 gives -45 degrees, about
    // -0.785.
    return writingStyle < 6 ? QuillAngle::radianAngleForDegreeAngle(kDegrees[writingStyle]) : 0.0;
}

double QuillOffsetHelper::angleFromOrientation(long orientation) {
    switch (orientation) {
        case 2: return pi;
        case 3: return 3 * pi / 2;
        case 4: return pi / 2;
        default: return 0.0;
    }
}

long QuillOffsetHelper::workingOrientation() const {
    return motion_.calculateAccelerometerOverrideOrientation() ? motion_.accelerometerOverrideScreenOrientation()
                                                                : motion_.screenOrientation();
}

// Call on each point, since the rate limits advance here. Without an accelerometer it returns
// before either angle is touched.
pf::Point QuillOffsetHelper::positionalOffsetForPoint(pf::Point point) {
    if (!hasAccelerometer_) return {0, 0};
    penPoint_ = point;
    updateWritingAngle();
    const long orientation = workingOrientation();
    const bool landscape = orientation == 3 || orientation == 4;
    // Maps the reading to a lean from 0 to a right angle: 0.5 gives pi/4, and 1 or more is capped
    // at pi/2.
    const double stylusAngle =
        dampenedStylusAngleFromNewAngle(std::min(std::fabs(double(motion_.yAxis())) * pi / 2, pi / 2));
    const pf::Attitude attitude = motion_.deviceAttitude();
    const double deviceAngle = std::fabs(landscape ? attitude.roll() : attitude.pitch());
    // The cosine sets how much the device's own tilt counts along the writing direction: all of it
    // at a writing angle of -pi/2, none at 0. A total of pi/2 makes the offset vanish, while 0
    // gives the full distance to the tip.
    const double tilt = std::min(stylusAngle + deviceAngle * std::cos(writingAngle_ + pi / 2), pi / 2);
    const float magnitude = static_cast<float>(pointsPerInch_ * (distanceToTip_ * std::cos(tilt)));
    const pf::Point offset = calculateOffsetForAngle(static_cast<float>(writingAngle_), magnitude);
    return convertOffset(offset, orientation, motion_.screenOrientation());
}

void QuillOffsetHelper::updateWritingAngle() {
    double angle = fallbackFixedWritingAngle(writingStyle_);
    if (palmLocation()) {
        angle = angleBetweenFirstPoint(penPoint_, palm_, workingOrientation(), motion_.statusBarOrientation());
    }
    writingAngle_ = dampenedWritingAngleFromNewAngle(angle);
    previousWritingAngle_ = writingAngle_;
}

double QuillOffsetHelper::angleBetweenFirstPoint(pf::Point pen, pf::Point palm, long screenOrientation,
                                                 long menuOrientation) {
    // Negated, so a palm with a larger y than the pen gives a negative angle: a palm 10 right and
    // 10 down gives -pi/4.
    float angle = static_cast<float>(-std::atan2(palm.y - pen.y, palm.x - pen.x));
    if (menuOrientation != screenOrientation) {
        angle -= ConversionHelper::angleDifferenceBetweenOrientation(menuOrientation, screenOrientation);
    }
    // Subtracting the orientation difference can leave the range, so one full turn brings it back:
    // 3.5 becomes about -2.78.
    double result = angle;
    if (result > pi) result -= 2 * pi;
    if (result < -pi) result += 2 * pi;
    return result;
}

double QuillOffsetHelper::dampenedWritingAngleFromNewAngle(double angle) {
    const double now = pf::Clock::timeIntervalSince1970();
    // A wall clock set back must not turn the step negative and fling the angle away.
    const double elapsed = std::max(0.0, now - lastWritingAngleUpdate_);
    lastWritingAngleUpdate_ = now;
    double previous = previousWritingAngle_;
    // Takes the short way across the ±pi seam. From 3.0 to -3.0, previous becomes about -3.28,
    // leaving 0.28 to travel instead of 6. The result may lie slightly beyond ±pi, which sine and
    // cosine do not mind.
    if (angle < -pi / 2 && previous > pi / 2) {
        previous -= 2 * pi;
    } else if (previous < -pi / 2 && angle > pi / 2) {
        previous += 2 * pi;
    }
    const double rate = palmLocation() ? kWritingAngleRatePalm : kWritingAngleRateNoPalm;
    const float step = static_cast<float>(elapsed * QuillAngle::radianAngleForDegreeAngle(rate));
    return stepTowards(previous, angle, step);
}

double QuillOffsetHelper::dampenedStylusAngleFromNewAngle(double angle) {
    double answer = angle;
    // The first angle is taken whole, as there is nothing to move from.
    if (previousStylusAngle_) {
        const double now = pf::Clock::timeIntervalSince1970();
        const double elapsed = std::max(0.0, now - lastStylusAngleUpdate_);
        lastStylusAngleUpdate_ = now;
        const float step = static_cast<float>(QuillAngle::radianAngleForDegreeAngle(kStylusAngleRate) * elapsed);
        answer = stepTowards(*previousStylusAngle_, angle, step);
    }
    previousStylusAngle_ = static_cast<float>(answer);
    // Returns the stored float, so the caller gets the same rounded value that the next step
    // starts from.
    return *previousStylusAngle_;
}

// Points away from the palm: angle 0, a palm to the right, gives (-magnitude, 0).
pf::Point QuillOffsetHelper::calculateOffsetForAngle(float angle, float magnitude) {
    return {-magnitude * std::cos(angle), magnitude * std::sin(angle)};
}

pf::Point QuillOffsetHelper::convertOffset(pf::Point offset, long fromOrientation, long toMenuOrientation) {
    // Rounded because the angles are multiples of pi/2 in floating point. The count runs from -3
    // to 3, and turns that end alike share a case.
    const long quarterTurns =
        std::lround((angleFromOrientation(toMenuOrientation) - angleFromOrientation(fromOrientation)) / (pi / 2));
    pf::Point turned = offset;
    switch (quarterTurns) {
        case 1:
        case -3: turned = {-offset.y, offset.x}; break;
        case 2:
        case -2: turned = {-offset.x, -offset.y}; break;
        case 3:
        case -1: turned = {offset.y, -offset.x}; break;
        default: break;
    }
    // One axis survives, y for a landscape menu and x otherwise. Offset (3, 4) from orientation 1
    // to 4 is one quarter turn, giving (-4, 3) and then (0, 3); from 1 to 1 it gives (3, 0).
    const bool landscapeMenu = toMenuOrientation == 3 || toMenuOrientation == 4;
    return landscapeMenu ? pf::Point{0, turned.y} : pf::Point{turned.x, 0};
}

}  // namespace quill
